#pragma once
// The update feed document and the choice of this installation's download in it.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::update {

// One offered release for this installation.
struct Release {
  std::string version;  // as the feed wrote it
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // base64 of the minisign signature file
};

// Looks up target + "-" + bundle_type, then target, in `platforms`; without `platforms`, the
// top-level `url` and `signature`. Errors name the field that was missing or malformed.
std::expected<Release, std::string> read_feed(std::string_view body, std::string_view target,
                                              std::string_view bundle_type);

}  // namespace corvane::update
