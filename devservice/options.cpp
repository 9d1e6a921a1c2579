#include "options.h"

#include <arpa/inet.h>

#include <charconv>

namespace devservice {
namespace {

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
    if (colon == std::string::npos || value.find(':') != colon) return std::unexpected("bad --listen value: " + value);
    host = value.substr(0, colon);
    port = value.substr(colon + 1);
  }
  int number = -1;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (host.empty() || port.empty() || ec != std::errc() || end != port.data() + port.size() || number < 0 ||
      number > 65535)
    return std::unexpected("bad --listen value: " + value);
  out.host = host;
  out.port = number;
  return {};
}

}  // namespace

bool is_loopback_host(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return host == "localhost";
}

std::expected<Options, std::string> parse_options(const std::vector<std::string>& args) {
  Options out;
  out.allowed_origins.push_back(kDefaultOrigin);
  bool have_listen = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&]() -> std::expected<std::string, std::string> {
      if (i + 1 >= args.size()) return std::unexpected(arg + " needs a value");
      return args[++i];
    };
    if (arg == "--test-mode") {
      out.test_mode = true;
    } else if (arg == "--public") {
      out.is_public = true;
    } else if (arg == "--listen" || arg == "--db" || arg == "--release-dir" || arg == "--allow-origin" ||
               arg == "--pwned-data") {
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
