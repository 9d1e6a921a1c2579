#pragma once
// The scripts the shell injects into its pages or evaluates in them. Pure text builders.
#include <string>
#include <string_view>

namespace corvane::app {

// Own asset origin: corvane://localhost; where assets are served over plain HTTP
// (page tests in a browser) the host is corvane.localhost.
inline constexpr std::string_view asset_scheme = "corvane";
inline constexpr std::string_view asset_http_host = "corvane.localhost";

// Writes the value as a JSON string literal (non-ASCII kept as is) into out; false when the
// text is not valid UTF-8 and cannot be encoded.
bool json_string_literal(std::string_view value, std::string& out);

const std::string& desktop_marker_script();

std::string session_script(std::string_view service_origin, std::string_view token,
                           std::string_view device, std::string_view app_version);

std::string launcher_error_script(std::string_view message);

}  // namespace corvane::app
