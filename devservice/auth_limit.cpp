/*
 * Slows down guessing with failure counts kept in memory, which a restart clears. MasterAuthLimit
 * tests and records in one call, while FailureThrottle relies on its caller to ask wait_ms first
 * and then report failed or succeeded. Each object guards its map with its own mutex and takes the
 * current time as an argument.
 */
#include "auth_limit.h"

#include <algorithm>

namespace devservice {

MasterAuthLimit::Outcome MasterAuthLimit::check(std::int64_t account_id, std::int64_t now_ms,
                                                const std::function<bool()>& matches, std::int64_t& retry_after_ms) {
  std::lock_guard lock(mutex_);
  Failures& failures = failures_[account_id];
  if (failures.locked_until > now_ms) {
    retry_after_ms = failures.locked_until - now_ms;
    return Outcome::locked;
  }
  if (failures.locked_until != 0) failures = Failures{};  // the lock has run out: a fresh run
  // Runs with mutex_ held, so matches must not call back into this object. If it throws, the count
  // stays as it was.
  if (matches()) {
    failures_.erase(account_id);
    return Outcome::matched;
  }
  // The tenth wrong key is still answered with wrong; locked appears from the next call on.
  if (++failures.count >= kMaxFailures) failures.locked_until = now_ms + kLockMs;
  return Outcome::wrong;
}

void MasterAuthLimit::reset() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

std::int64_t FailureThrottle::wait_ms(const std::string& key, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  auto it = failures_.find(key);
  return it == failures_.end() || it->second.blocked_until <= now_ms ? 0 : it->second.blocked_until - now_ms;
}

void FailureThrottle::failed(const std::string& key, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  // Keys come from outside (addresses, typed e-mails): the map must not grow without end.
  if (failures_.size() >= kMaxKeys) forget_stale(now_ms);
  Failures& f = failures_[key];
  if (now_ms - f.last > policy_.forget_after_ms) f = Failures{};
  f.last = now_ms;
  if (++f.count <= policy_.free_failures) return;
  std::int64_t wait = policy_.first_wait_ms;
  // With the default policy the sixth failure waits 1 s, the seventh 2 s and the eighth 4 s; the
  // sixteenth would reach 1024 s and is cut to 900. Stopping at the cap also keeps the doubling
  // from overflowing.
  for (int i = policy_.free_failures + 1; i < f.count && wait < policy_.longest_wait_ms; ++i) wait *= 2;
  f.blocked_until = now_ms + std::min(wait, policy_.longest_wait_ms);
}

void FailureThrottle::succeeded(const std::string& key) {
  std::lock_guard lock(mutex_);
  failures_.erase(key);
}

void FailureThrottle::reset() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

// The caller must hold mutex_. On return there is room for the one key that failed() is about to
// add.
void FailureThrottle::forget_stale(std::int64_t now_ms) {
  std::erase_if(failures_, [&](const auto& entry) {
    return now_ms - entry.second.last > policy_.forget_after_ms && entry.second.blocked_until <= now_ms;
  });
  // Still full: the oldest failures go first.
  while (failures_.size() >= kMaxKeys) {
    auto oldest = std::min_element(failures_.begin(), failures_.end(),
                                   [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
    failures_.erase(oldest);
  }
}

// Rounds up so that nobody is told to return too early: 1001 ms gives 2 seconds, 60001 ms gives 2
// minutes, and 0 still gives 1 second.
std::string try_again_in(std::int64_t wait_ms) {
  if (wait_ms <= 60 * 1000) {
    std::int64_t seconds = std::max<std::int64_t>(1, (wait_ms + 999) / 1000);
    return "Try again in " + std::to_string(seconds) + (seconds == 1 ? " second." : " seconds.");
  }
  std::int64_t minutes = (wait_ms + 59999) / 60000;
  return "Try again in " + std::to_string(minutes) + (minutes == 1 ? " minute." : " minutes.");
}

}  // namespace devservice
