#pragma once
// The scripts the shell injects into its pages or evaluates in them. Pure text builders.
#include <string>
#include <string_view>

#include "platform/webview_host.h"

namespace corvane::app {

// The own asset origin, exactly: commands and the session go to no other origin. WebKitGTK
// resolves every *.localhost name to loopback itself, so a look-alike host must not count.
inline constexpr std::string_view asset_scheme = "corvane";
inline constexpr std::string_view asset_host = "localhost";
inline constexpr std::string_view own_origin = "corvane://localhost";

// Writes the value as a JSON string literal (non-ASCII kept as is) into out; false when the
// text is not valid UTF-8 and cannot be encoded.
bool json_string_literal(std::string_view value, std::string& out);

const std::string& desktop_marker_script();

struct SessionValues {
  std::string_view service_origin;
  std::string_view token;
  std::string_view device;
  std::string_view app_version;
};

// Defines the session only on a page whose origin is exactly page_origin. The program passes
// its own origin; the page tests serve the same files over http and pass theirs.
std::string session_script(const SessionValues& session, std::string_view page_origin = own_origin);

// The vault window's script: the session script, a line feed, the desktop marker script.
std::string vault_window_script(const SessionValues& session, std::string_view page_origin = own_origin);

std::string launcher_error_script(std::string_view message);

// What the shell asks of the vault page: lock now (the menu), lock if the user wants that when
// the desktop session locks, or show the settings. The page listens for "corvane-shell".
enum class PageRequest { lock, session_lock, settings };
std::string page_request_script(PageRequest request);

// Tells the pages the desktop's colour scheme, which they follow until the user picks a theme.
// Empty when the desktop states none: the pages keep their own default.
std::string desktop_theme_script(platform::ColourScheme scheme);

}  // namespace corvane::app
