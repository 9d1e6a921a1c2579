// Wrong master auth keys per account. A session token alone must not become a way to test
// password guesses, so after a run of wrong keys the account refuses every key for a while.
#pragma once

#include <cstdint>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace devservice {

class MasterAuthLimit {
 public:
  static constexpr int kMaxFailures = 10;                        // wrong keys in a row
  static constexpr std::int64_t kLockMs = 15 * 60 * 1000;       // then every key is refused this long

  enum class Outcome { matched, wrong, locked };

  // Unless the account is locked at now_ms, runs `matches` and records its answer; a match
  // clears the count. One account's checks run one at a time, so a burst of concurrent
  // guesses gets no more answers than a sequence would. retry_after_ms is set when locked.
  Outcome check(std::int64_t account_id, std::int64_t now_ms, const std::function<bool()>& matches,
                std::int64_t& retry_after_ms);
  void reset();

 private:
  struct Failures {
    int count = 0;
    std::int64_t locked_until = 0;
  };
  std::mutex mutex_;
  std::map<std::int64_t, Failures> failures_;
};

// Failures per key (an account, a client address) with a growing wait: the first `free_failures`
// cost nothing; each further one makes the key wait twice as long as the one before, from
// `first_wait_ms` up to `longest_wait_ms`. A key with no failure for `forget_after_ms` starts afresh.
class FailureThrottle {
 public:
  struct Policy {
    int free_failures = 5;
    std::int64_t first_wait_ms = 1000;
    std::int64_t longest_wait_ms = 15 * 60 * 1000;
    std::int64_t forget_after_ms = 60 * 60 * 1000;
  };
  explicit FailureThrottle(Policy policy) : policy_(policy) {}

  // How long the key must still wait at now_ms before it may try again; 0 when it may now.
  std::int64_t wait_ms(const std::string& key, std::int64_t now_ms);
  void failed(const std::string& key, std::int64_t now_ms);
  void succeeded(const std::string& key);
  void reset();

 private:
  struct Failures {
    int count = 0;
    std::int64_t last = 0;
    std::int64_t blocked_until = 0;
  };
  static constexpr std::size_t kMaxKeys = 100000;
  void forget_stale(std::int64_t now_ms);

  Policy policy_;
  std::mutex mutex_;
  std::map<std::string, Failures> failures_;
};

// The text of a 429 for a wait: "Try again in N seconds." or in minutes.
std::string try_again_in(std::int64_t wait_ms);

}  // namespace devservice
