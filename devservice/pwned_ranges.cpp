/*
 * Answers a hash prefix with the dataset's matching suffixes, hidden among random padding. The
 * first query loads the file into a table, and later ones read that table without a lock. Each
 * reply draws a fresh line total, fills up with made-up suffixes and sorts the result.
 */
#include "pwned_ranges.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <random>

#include "codec.h"

namespace devservice {
namespace {

bool upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

std::string random_suffix() {
  // 35 digits is an odd number, so 18 bytes give 36 digits and the last is cut off. Upper case
  // matches the real lines.
  std::string digits = hex(random_bytes((kRangeSuffixDigits + 1) / 2)).substr(0, kRangeSuffixDigits);
  std::transform(digits.begin(), digits.end(), digits.begin(), [](unsigned char c) { return std::toupper(c); });
  return digits;
}

std::size_t random_total() {
  // One generator per thread, because an engine must not be used from several threads at once.
  thread_local std::mt19937 rng{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(kRangeMinLines, kRangeMaxLines)(rng);
}

}  // namespace

bool is_range_prefix(const std::string& text) {
  return text.size() == kRangePrefixDigits && std::all_of(text.begin(), text.end(), upper_hex);
}

RangeTable parse_pwned_dataset(std::istream& in) {
  constexpr std::size_t kHashDigits = kRangePrefixDigits + kRangeSuffixDigits;
  RangeTable table;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The length test guards the index after it and asks for at least one count digit.
    if (line.size() < kHashDigits + 2 || line[kHashDigits] != ':') continue;
    auto count = line.substr(kHashDigits + 1);
    if (!std::all_of(line.begin(), line.begin() + kHashDigits, upper_hex) || count.size() > 18 ||
        !std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    table[line.substr(0, kRangePrefixDigits)].push_back(line.substr(kRangePrefixDigits));
  }
  return table;
}

std::string padded_range(const std::vector<std::string>& lines, std::size_t total,
                         const std::function<std::string()>& random_suffix) {
  std::vector<std::string> out = lines;
  while (out.size() < total) out.push_back(random_suffix() + ":0");
  // Sorting mixes the padding in; left at the end, it would show where the real lines stop.
  std::sort(out.begin(), out.end());
  std::string text;
  for (const auto& line : out) {
    if (!text.empty()) text += "\r\n";
    text += line;
  }
  return text;
}

std::optional<std::string> PwnedRanges::range(const std::string& prefix) {
  std::call_once(loaded_, [this] {
    std::ifstream in(path_);
    if (!in) {
      std::cerr << "devservice: no breach dataset at " << path_ << '\n';
      // Returning normally still uses up the `once_flag`, so a file that could not be opened is
      // not tried again while this object lives.
      return;
    }
    table_ = parse_pwned_dataset(in);
    available_ = true;
  });
  if (!available_) return std::nullopt;
  static const std::vector<std::string> kNone;
  // `find` leaves the shared table unchanged, where `[]` would insert under concurrent readers. An
  // unknown prefix gets a reply made wholly of padding.
  auto it = table_.find(prefix);
  return padded_range(it == table_.end() ? kNone : it->second, random_total(), random_suffix);
}

}  // namespace devservice
