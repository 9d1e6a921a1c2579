// The breach dataset behind the range query: lines "SHA1:COUNT" (40 upper-case hexadecimal
// digits), read once on first use and grouped by the hash's first 5 digits. Only a prefix ever
// reaches the service, so a reply carries every suffix under it, padded with lines of count 0 so
// its length says nothing about how many real entries it holds.
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace devservice {

inline constexpr std::size_t kRangePrefixDigits = 5;
inline constexpr std::size_t kRangeSuffixDigits = 35;
inline constexpr std::size_t kRangeMinLines = 800;
inline constexpr std::size_t kRangeMaxLines = 1000;

// Prefix to its lines "SUFFIX:COUNT". Lines that are not a 40-digit upper-case hash, a colon and
// a decimal count are skipped. Pure.
using RangeTable = std::unordered_map<std::string, std::vector<std::string>>;
RangeTable parse_pwned_dataset(std::istream& in);

// True for exactly 5 upper-case hexadecimal digits.
bool is_range_prefix(const std::string& text);

// The reply text: the real lines and padding lines "SUFFIX:0" from `random_suffix` until there
// are `total` lines (never fewer than the real ones), sorted, joined by CRLF. Pure.
std::string padded_range(const std::vector<std::string>& lines, std::size_t total,
                         const std::function<std::string()>& random_suffix);

class PwnedRanges {
 public:
  explicit PwnedRanges(std::string path) : path_(std::move(path)) {}
  // The padded range of a valid prefix; nothing when the dataset cannot be read.
  std::optional<std::string> range(const std::string& prefix);

 private:
  std::string path_;
  std::once_flag loaded_;
  bool available_ = false;
  RangeTable table_;
};

}  // namespace devservice
