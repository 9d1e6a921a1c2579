#pragma once
// Where a page may navigate. Pure decisions; the window layer carries out the effect.
#include <optional>
#include <string>
#include <string_view>

#include "platform/webview_host.h"

namespace corvane::app {

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string host;
  int port = -1;  // -1: none written
  std::string path;  // as written (still percent-encoded)
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

std::optional<ParsedUrl> parse_url(std::string_view url);

// Exactly corvane://localhost, nothing that merely resembles it.
bool is_own_asset_origin(const ParsedUrl& url);

// The service's page of the given path, query and fragment: the service origin with its path
// replaced, or nullopt unless the path begins with "/" and the result stays on the service's host.
std::optional<std::string> service_page_url(std::string_view service_origin, const ParsedUrl& own_url);

// The schemes that may leave the program: http, https, mailto.
bool opens_externally(std::string_view url);

struct NavigationOutcome {
  enum class Effect { none, open_externally, sign_out };
  platform::NavigationDecision decision = platform::NavigationDecision::cancel;
  Effect effect = Effect::none;
  std::string external_url;  // for open_externally

  bool operator==(const NavigationOutcome&) const = default;
};

// Launcher, About, outdated and update-ready windows.
NavigationOutcome general_navigation(std::string_view url);

// The vault window: its own blob: files are downloaded; only app.html stays inside; the sign-out sentinel and the service's
// sign-in page end the session; other own paths open the service's page of that path.
NavigationOutcome vault_navigation(std::string_view service_origin, std::string_view url);

}  // namespace corvane::app
