/*
 * Turns the argument list into an `Options` value or a short error text. One loop reads the flags,
 * with helpers that check addresses, mail domains and counts, and it stops at the first bad
 * argument. Rules that involve several flags wait until the loop is done, so flags can come in any
 * order. A repeated flag overrides its earlier value, except `--allow-origin`, which adds to the
 * list.
 */
#include "options.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "service_config.h"

namespace devservice {
namespace {

// Splits HOST:PORT and writes to `out` once both parts have passed. An IPv6 address needs
// brackets: for "[::1]:8080" `close` is 4, the colon sits at 5, the host is the 3 characters from
// 1 and the port starts at 6.
std::expected<void, std::string> parse_listen(const std::string& value, Options& out) {
  std::string host;
  std::string port;
  if (value.starts_with('[')) {
    auto close = value.find(']');
    if (close == std::string::npos || close + 1 >= value.size() || value[close + 1] != ':')
      return std::unexpected("bad --listen value: " + value);
    host = value.substr(1, close - 1);
    port = value.substr(close + 2);
  } else {
    auto colon = value.rfind(':');
    // Exactly one colon is allowed here; with more, as in "::1:80", it would be unclear where the
    // address ends.
    if (colon == std::string::npos || value.find(':') != colon) return std::unexpected("bad --listen value: " + value);
    host = value.substr(0, colon);
    port = value.substr(colon + 1);
  }
  int number = -1;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  // `from_chars` stops at the first character that is not a digit, so the `end` test is what
  // refuses "80x". Port 0 passes and makes the server bind to any free port.
  if (host.empty() || port.empty() || ec != std::errc() || end != port.data() + port.size() || number < 0 ||
      number > 65535)
    return std::unexpected("bad --listen value: " + value);
  out.host = host;
  out.port = number;
  return {};
}

// Lower-case DNS labels of letters, digits and inner hyphens, at least two of them.
bool is_mail_domain(const std::string& domain) {
  if (domain.empty() || domain.size() > 253 || domain.find('.') == std::string::npos) return false;
  std::size_t start = 0;
  // `<=` gives a trailing dot one more round: in "a.b." `start` reaches 4, the size, and the empty
  // label is refused. For "a.b" `start` also becomes 4, past the size of 3, and the loop ends.
  while (start <= domain.size()) {
    std::size_t end = std::min(domain.find('.', start), domain.size());
    std::string_view label(domain.data() + start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    start = end + 1;
  }
  return true;
}

// A whole number from 1 to `max`.
std::expected<std::int64_t, std::string> parse_count(const std::string& flag, const std::string& value, std::int64_t max) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // A number too large for 64 bits sets `ec`. "-5" parses and fails the range test, while "+5"
  // fails to parse.
  if (value.empty() || ec != std::errc() || end != value.data() + value.size() || n < 1 || n > max)
    return std::unexpected("bad " + flag + " value: " + value);
  return n;
}

}  // namespace

bool is_loopback_host(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  // Names are not resolved, so any other name counts as not loopback even if it points to this
  // machine.
  return host == "localhost";
}

std::expected<Options, std::string> parse_options(const std::vector<std::string>& args) {
  Options out;
  // The default origin stays allowed, since `--allow-origin` appends after it.
  out.allowed_origins.push_back(kDefaultOrigin);
  out.alias_domain = kDefaultAliasDomain;
  out.ui_dir = kDefaultUiDir;
  bool have_listen = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&]() -> std::expected<std::string, std::string> {
      if (i + 1 >= args.size()) return std::unexpected(arg + " needs a value");
      // Moves the loop's own index, so the value is not read again as a flag. The next argument is
      // taken as it is, even when it starts with "--".
      return args[++i];
    };
    if (arg == "--test-mode") {
      out.test_mode = true;
    } else if (arg == "--public") {
      out.is_public = true;
    } else if (arg == "--listen" || arg == "--db" || arg == "--release-dir" || arg == "--allow-origin" ||
               arg == "--pwned-data" || arg == "--alias-domain" || arg == "--ui-dir" || arg == "--session-idle-days" ||
               arg == "--session-lifetime-days" || arg == "--attachments-per-entry" || arg == "--attachment-mib-per-account") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      if (arg == "--listen") {
        if (auto ok = parse_listen(*v, out); !ok) return std::unexpected(ok.error());
        have_listen = true;
      } else if (arg == "--db") {
        out.db_path = *v;
      } else if (arg == "--release-dir") {
        out.release_dir = *v;
      } else if (arg == "--pwned-data") {
        out.pwned_data = *v;
      } else if (arg == "--alias-domain") {
        if (!is_mail_domain(*v)) return std::unexpected("bad --alias-domain value: " + *v);
        out.alias_domain = *v;
      } else if (arg == "--ui-dir") {
        out.ui_dir = *v;
      } else if (arg == "--session-idle-days" || arg == "--session-lifetime-days") {
        // The upper limits keep the products below within 64 bits: 3650 days are 315,360,000,000
        // ms, and 1024 * 1024 MiB are 2^40 bytes.
        auto days = parse_count(arg, *v, 3650);
        if (!days) return std::unexpected(days.error());
        (arg == "--session-idle-days" ? out.session_idle_ms : out.session_lifetime_ms) = *days * kMsPerDay;
      } else if (arg == "--attachments-per-entry") {
        auto n = parse_count(arg, *v, 10000);
        if (!n) return std::unexpected(n.error());
        out.attachments_per_entry = *n;
      } else if (arg == "--attachment-mib-per-account") {
        auto mib = parse_count(arg, *v, 1024 * 1024);
        if (!mib) return std::unexpected(mib.error());
        out.attachment_bytes_per_account = *mib * 1024 * 1024;
      } else {
        out.allowed_origins.push_back(*v);
      }
    } else {
      return std::unexpected("unknown argument: " + arg);
    }
  }
  if (!have_listen) return std::unexpected("--listen is required");
  if (out.db_path.empty()) return std::unexpected("--db is required");
  if (!out.is_public && !is_loopback_host(out.host))
    return std::unexpected("refusing to listen on " + out.host + " (not loopback) without --public");
  return out;
}

}  // namespace devservice
