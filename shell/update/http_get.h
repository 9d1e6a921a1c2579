#pragma once
// The updater's one kind of request: a GET with an Accept header, a time limit and a cap on
// the body, so a hostile service cannot fill memory.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace corvane::update {

struct HttpRequest {
  std::string url;
  std::string accept;                     // empty: no Accept header
  std::chrono::milliseconds time_limit{};  // zero: none
  std::size_t max_body = 0;                // zero: none
};

struct HttpReply {
  long status = 0;
  std::string body;
};

// Fails only when no reply arrived (or its body broke the cap); any status is a reply.
using HttpGet = std::function<std::expected<HttpReply, std::string>(const HttpRequest&)>;

// libcurl, http and https only, redirects followed within those.
std::expected<HttpReply, std::string> curl_get(const HttpRequest& request);

}  // namespace corvane::update
