#include "auth_limit.h"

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
  if (matches()) {
    failures_.erase(account_id);
    return Outcome::matched;
  }
  if (++failures.count >= kMaxFailures) failures.locked_until = now_ms + kLockMs;
  return Outcome::wrong;
}

}  // namespace devservice
