/*
 * Turns version text into a Version, writes it back and orders two of them. parse_version first
 * cuts the text at its separators, then passes the three numbers to parse_number and the dotted
 * lists to parse_identifiers, returning the first error it meets. compare walks the fields from
 * the weightiest down and stops at the first difference. The functions share no state.
 */
#include "update/semver.h"

#include <algorithm>
#include <charconv>

namespace corvane::update {
namespace {

bool is_digits(std::string_view s) {
  // The empty check matters because all_of is true for an empty range.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view s, const char* what) {
  if (s.empty()) return std::unexpected(std::string("empty ") + what + " version number");
  if (!is_digits(s)) return std::unexpected(std::string("invalid character in ") + what + " version number");
  if (s.size() > 1 && s.front() == '0') return std::unexpected(std::string("leading zero in ") + what + " version number");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The text is known to be digits, so only overflow can fail here: 18446744073709551615 passes
  // and 18446744073709551616 does not.
  if (ec != std::errc() || end != s.data() + s.size()) {
    return std::unexpected(std::string(what) + " version number is too large");
  }
  return value;
}

std::expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view s, bool pre) {
  const char* what = pre ? "pre-release" : "build metadata";
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches an empty list as well as a doubled or trailing dot: "1.0.0-", "1.0.0-a..b" and
    // "1.0.0-a." all end here.
    if (id.empty()) return std::unexpected(std::string("empty identifier in ") + what);
    if (!std::all_of(id.begin(), id.end(), is_identifier_char)) {
      return std::unexpected(std::string("invalid character in ") + what);
    }
    // Only purely numeric pre-release identifiers are held to this: "01" fails, while "0" and
    // "01a" pass, and build metadata may be "001".
    if (pre && id.size() > 1 && id.front() == '0' && is_digits(id)) {
      return std::unexpected(std::string("leading zero in numeric ") + what + " identifier");
    }
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// Numeric identifiers compare as numbers (any length), below alphanumeric ones; others in ASCII order.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool na = is_digits(a), nb = is_digits(b);
  if (na && nb) {
    // For a string of zeros find_first_not_of gives npos, which substr would throw on; min turns
    // it into the size, so zero becomes an empty view.
    auto strip = [](const std::string& s) { return std::string_view(s).substr(std::min(s.find_first_not_of('0'), s.size())); };
    auto sa = strip(a), sb = strip(b);
    // With leading zeros gone, more digits means a larger number, so "9" is below "10". At equal
    // length text order is numeric order, and nothing is converted that could overflow.
    if (auto c = sa.size() <=> sb.size(); c != 0) return c;
    if (auto c = sa <=> sb; c != 0) return c;
    return a.size() <=> b.size();  // build metadata may carry leading zeros: keep the order total
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  // When one list begins with the whole of the other, the longer is higher: alpha is below
  // alpha.1.
  return a.size() <=> b.size();
}

}  // namespace

std::expected<Version, std::string> parse_version(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("empty version"));
  Version v;
  std::string_view core = text;
  std::string_view pre, build;
  bool has_pre = false, has_build = false;
  // The plus is cut off first because build metadata may contain a hyphen: "1.0.0+a-b" has no
  // pre-release. The first hyphen left then starts the pre-release, so "1.0.0-rc-1" yields "rc-1".
  if (size_t plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  if (size_t dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  size_t d1 = core.find('.');
  if (d1 == std::string_view::npos) return std::unexpected(std::string("expected major.minor.patch"));
  size_t d2 = core.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::unexpected(std::string("expected major.minor.patch"));
  auto major = parse_number(core.substr(0, d1), "major");
  if (!major) return std::unexpected(major.error());
  auto minor = parse_number(core.substr(d1 + 1, d2 - d1 - 1), "minor");
  if (!minor) return std::unexpected(minor.error());
  auto patch = parse_number(core.substr(d2 + 1), "patch");
  if (!patch) return std::unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  // The flag, not an empty pre, decides: "1.0.0-" must be an error and not pass as the release
  // 1.0.0.
  if (has_pre) {
    auto ids = parse_identifiers(pre, true);
    if (!ids) return std::unexpected(ids.error());
    v.pre = std::move(*ids);
  }
  if (has_build) {
    auto ids = parse_identifiers(build, false);
    if (!ids) return std::unexpected(ids.error());
    v.build = std::move(*ids);
  }
  return v;
}

std::string to_string(const Version& v) {
  std::string s = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  auto join = [&s](char lead, const std::vector<std::string>& ids) {
    for (size_t i = 0; i < ids.size(); ++i) {
      // The lead goes before the first identifier only, so {"rc", "1"} becomes "-rc.1" and an
      // empty list writes nothing.
      s += i == 0 ? lead : '.';
      s += ids[i];
    }
  };
  join('-', v.pre);
  join('+', v.build);
  return s;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // Needed before the list comparison, which would put the empty list lowest and so rank 1.0.0
  // below 1.0.0-rc.1.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  // SemVer gives build metadata no precedence, but here it breaks the tie: 1.0.0+2 is newer than
  // 1.0.0+1, and both are newer than 1.0.0.
  return compare_identifiers(a.build, b.build);
}

}  // namespace corvane::update
