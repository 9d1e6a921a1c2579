/*
 * Decides what happens when a page tries to load an address, by splitting the URL into parts and
 * comparing scheme, host, port and path. A vault request is tested for own blobs, then own-origin
 * paths, then the sign-out address, and what remains gets the general rule used for the other
 * windows. The result pairs a decision for the web view with an effect the caller carries out.
 * Nothing is kept between calls, but the order of the tests matters.
 */
#include "app/navigation.h"

#include <algorithm>

#include <glib.h>

#include "app/scripts.h"

namespace corvane::app {

namespace {

constexpr std::string_view signout_path = "/__desktop/signout";
constexpr std::string_view login_path = "/account/login";

// Folds ASCII letters only, so the result does not depend on the session's locale.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
  return out;
}

NavigationOutcome allow() { return {platform::NavigationDecision::allow, NavigationOutcome::Effect::none, {}}; }
NavigationOutcome cancel() { return {platform::NavigationDecision::cancel, NavigationOutcome::Effect::none, {}}; }
NavigationOutcome cancel_and_open(std::string url) {
  return {platform::NavigationDecision::cancel, NavigationOutcome::Effect::open_externally, std::move(url)};
}
NavigationOutcome download() { return {platform::NavigationDecision::download, NavigationOutcome::Effect::none, {}}; }
NavigationOutcome cancel_and_sign_out() {
  return {platform::NavigationDecision::cancel, NavigationOutcome::Effect::sign_out, {}};
}

// With service host vault.example, app.vault.example passes because it ends in .vault.example,
// while myvault.example lacks the dot and fails. An empty service host leaves just the own origin
// and http on localhost, whatever its port.
bool signout_allowed_on(const ParsedUrl& url, std::string_view service_host) {
  if (is_own_asset_origin(url)) return true;
  if (url.scheme == "http" && url.host == "localhost") return true;
  if (url.scheme != "https" || service_host.empty()) return false;
  if (url.host == service_host) return true;
  const std::string suffix = "." + std::string(service_host);
  return url.host.size() > suffix.size() && url.host.ends_with(suffix);
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view url) {
  GError* error = nullptr;
  // Percent escapes stay as written, so /%61pp.html does not compare equal to /app.html.
  GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_ENCODED, &error);
  if (!uri) {
    g_clear_error(&error);
    return std::nullopt;
  }
  ParsedUrl out;
  out.scheme = lower(g_uri_get_scheme(uri));
  if (const char* host = g_uri_get_host(uri)) out.host = host;
  out.port = g_uri_get_port(uri);
  out.path = g_uri_get_path(uri);
  // An absent query stays nullopt while a bare ? gives an empty string, so service_page_url can
  // rebuild either form.
  if (const char* q = g_uri_get_query(uri)) out.query = q;
  if (const char* f = g_uri_get_fragment(uri)) out.fragment = f;
  g_uri_unref(uri);
  return out;
}

bool is_own_asset_origin(const ParsedUrl& url) {
  return url.scheme == asset_scheme && url.host == asset_host && url.port == -1;
}

std::optional<std::string> service_page_url(std::string_view service_origin, const ParsedUrl& own_url) {
  auto service = parse_url(service_origin);
  // Without a leading slash, the path text could run on into the host name when the parts are
  // joined.
  if (!service || service->host.empty() || !own_url.path.starts_with('/')) return std::nullopt;
  // Any path in the service origin is dropped: host vault.example with port 8443 and the own path
  // /items?id=7 give vault.example:8443/items?id=7.
  GUri* built = g_uri_build(G_URI_FLAGS_ENCODED, service->scheme.c_str(), nullptr, service->host.c_str(), service->port,
                            own_url.path.c_str(), own_url.query ? own_url.query->c_str() : nullptr,
                            own_url.fragment ? own_url.fragment->c_str() : nullptr);
  char* text = g_uri_to_string(built);
  std::string url = text ? text : "";
  g_free(text);
  g_uri_unref(built);
  // Read back what another program will read, in case the path changed where the host ends.
  auto check = parse_url(url);
  if (!check || check->scheme != service->scheme || check->host != service->host || check->port != service->port) {
    return std::nullopt;
  }
  return url;
}

bool opens_externally(std::string_view url) {
  auto parsed = parse_url(url);
  return parsed && (parsed->scheme == "http" || parsed->scheme == "https" || parsed->scheme == "mailto");
}

NavigationOutcome general_navigation(std::string_view url) {
  auto parsed = parse_url(url);
  if (parsed && is_own_asset_origin(*parsed)) return allow();
  if (opens_externally(url)) return cancel_and_open(std::string(url));
  return cancel();
}

// An in-memory file of the vault page itself (a blob: address minted on the own origin).
bool is_own_blob(std::string_view url) {
  constexpr std::string_view blob = "blob:";
  if (url.size() <= blob.size() || lower(url.substr(0, blob.size())) != blob) return false;
  // The text after the prefix is a URL itself, and its origin is the one that minted the blob.
  auto inner = parse_url(url.substr(blob.size()));
  return inner && is_own_asset_origin(*inner);
}

// The blob test comes first because general_navigation would cancel such an address: its scheme is
// blob, not the own one or one that may open externally.
NavigationOutcome vault_navigation(std::string_view service_origin, std::string_view url) {
  // The page's files (backups, exports, the recovery key) reach the user as downloads.
  if (is_own_blob(url)) return download();
  auto parsed = parse_url(url);
  if (!parsed) return general_navigation(url);
  bool login = false;
  if (is_own_asset_origin(*parsed)) {
    const std::string& path = parsed->path;
    // The added slash lets /account/login/step match but not /account/loginhelp.
    if (path == login_path || path.starts_with(std::string(login_path) + "/")) {
      login = true;
    } else if (path != "/app.html" && path != signout_path) {
      if (auto target = service_page_url(service_origin, *parsed)) return cancel_and_open(std::move(*target));
    }
  }
  auto service = parse_url(service_origin);
  if (parsed->path == signout_path && signout_allowed_on(*parsed, service ? service->host : "")) {
    return cancel_and_sign_out();
  }
  // Only an own-origin login path sets this flag; the same path on an https service goes on to
  // general_navigation and opens externally.
  if (login) return cancel_and_sign_out();
  return general_navigation(url);
}

}  // namespace corvane::app
