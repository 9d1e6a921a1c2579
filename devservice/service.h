// What every route can reach: settings, the database, the clock and (test mode only) the test controls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "auth_limit.h"
#include "database.h"
#include "options.h"
#include "pwned_ranges.h"

namespace devservice {

class TestControls;

// How long a breach-check pass lets range queries through.
inline constexpr std::int64_t kBreachPassTtlMs = 10 * 60 * 1000;

// Milliseconds since the epoch; tests may move it forward to expire things.
class Clock {
 public:
  std::int64_t now_ms() const {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since).count() + offset_ms_.load();
  }
  void advance(std::int64_t ms) { offset_ms_ += ms; }

 private:
  std::atomic<std::int64_t> offset_ms_{0};
};

struct Service {
  Service(Options opts);
  ~Service();

  Options options;
  Database db;
  Clock clock;
  PwnedRanges pwned;
  MasterAuthLimit master_auth_limit;
  // Wrong sign-in passwords, per account and per client address: a password guessed online has
  // to wait longer after every miss.
  FailureThrottle sign_in_by_account{{.free_failures = 5}};
  FailureThrottle sign_in_by_address{{.free_failures = 20}};
  // Mission codes that match nothing, per client address: codes cannot be probed at speed.
  FailureThrottle mission_probes{{.free_failures = 20}};
  // Null unless --test-mode was given: nothing can tamper with replies otherwise.
  std::unique_ptr<TestControls> test;
};

}  // namespace devservice
