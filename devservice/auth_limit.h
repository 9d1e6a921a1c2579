// Wrong master auth keys per account. A session token alone must not become a way to test
// password guesses, so after a run of wrong keys the account refuses every key for a while.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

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

 private:
  struct Failures {
    int count = 0;
    std::int64_t locked_until = 0;
  };
  std::mutex mutex_;
  std::map<std::int64_t, Failures> failures_;
};

}  // namespace devservice
