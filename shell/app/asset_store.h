#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace corvane::assets {

// One answer of the embedded asset store: what both the custom scheme and the
// loopback test server send for a request path.
struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string content_security_policy;  // empty: no policy header
  std::string body;
};

// request_path: the URL path without query and fragment, e.g. "/", "/app", "/dom.js".
AssetResponse serve_asset(std::string_view request_path);

// The policy header every HTML page carries: the build's setting with the script hashes.
std::string content_security_policy();

// The keys ("/" + file name) of every embedded file, sorted.
std::vector<std::string> asset_keys();

}  // namespace corvane::assets
