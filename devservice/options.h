// The command line of the service.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace devservice {

inline constexpr std::int64_t kMsPerDay = 24 * 3600 * 1000;
inline constexpr std::int64_t kDefaultSessionIdleDays = 30;
inline constexpr std::int64_t kDefaultSessionLifetimeDays = 90;

struct Options {
  std::string host;
  int port = 0;
  std::string db_path;
  bool test_mode = false;
  bool is_public = false;
  std::string release_dir;  // empty: no version documents
  std::string pwned_data;   // the breach dataset; empty: pwned-passwords.txt beside the program
  std::vector<std::string> allowed_origins;
  std::string alias_domain;  // mail domain of the aliases
  std::string ui_dir;        // the built pages, whose scripts the mission page loads
  // A session ends after this long without a signed-in call, and this long after sign-in anyway.
  std::int64_t session_idle_ms = kDefaultSessionIdleDays * kMsPerDay;
  std::int64_t session_lifetime_ms = kDefaultSessionLifetimeDays * kMsPerDay;
  // Attachments an entry may carry, and their plain bytes an account may store in all.
  std::int64_t attachments_per_entry = 20;
  std::int64_t attachment_bytes_per_account = std::int64_t(64) * 1024 * 1024;
};

inline constexpr const char* kDefaultOrigin = "corvane://localhost";
inline constexpr const char* kDefaultAliasDomain = "alias.corvane.test";

inline constexpr const char* kUsage =
    "usage: devservice --listen HOST:PORT --db PATH [--test-mode] [--release-dir DIR] "
    "[--allow-origin ORIGIN]... [--pwned-data FILE] [--public] [--alias-domain DOMAIN] [--ui-dir DIR] "
    "[--session-idle-days N] [--session-lifetime-days N] [--attachments-per-entry N] [--attachment-mib-per-account N]";

// Parses argv (without the program name). Fails with a short text.
std::expected<Options, std::string> parse_options(const std::vector<std::string>& args);

bool is_loopback_host(const std::string& host);

}  // namespace devservice
