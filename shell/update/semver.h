#pragma once
// Semantic versions as SemVer 2.0.0 writes them, and the order updates are judged by.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers
  std::vector<std::string> build;  // dot-separated build metadata
};

// Strict MAJOR.MINOR.PATCH[-pre][+build]: no leading zeros, no "v", no spaces, no missing part.
// The error says what was wrong, in lower case.
std::expected<Version, std::string> parse_version(std::string_view text);

std::string to_string(const Version& v);

// Major, minor, patch; then a release above its pre-releases, pre-release identifiers as
// SemVer orders them; build metadata last, only when everything else is equal.
std::strong_ordering compare(const Version& a, const Version& b);

inline bool newer_than(const Version& a, const Version& b) { return compare(a, b) > 0; }

}  // namespace corvane::update
