/*
 * Keeps secrets in a map keyed by the pair of service and account, with one mutex held through
 * each method. A failure text makes read, write or remove return it before the map is touched,
 * while put() and get() ignore these texts, so a test can still prepare and inspect items.
 */
#include "platform/fake/memory_keyring.h"

namespace corvane::platform {

std::expected<std::optional<std::string>, std::string> MemoryKeyring::read(const std::string& service,
                                                                            const std::string& account) {
  std::lock_guard lock(mutex_);
  // Counted before the failure check, so failed reads count too.
  ++reads_;
  if (fail_read) return std::unexpected(*fail_read);
  auto it = items_.find({service, account});
  // A missing item is a successful read of nothing; the error side is kept for a failing keyring.
  if (it == items_.end()) return std::optional<std::string>{};
  return std::optional<std::string>{it->second};
}

std::expected<void, std::string> MemoryKeyring::write(const std::string& service, const std::string& account,
                                                      const std::string& secret) {
  std::lock_guard lock(mutex_);
  if (fail_write) return std::unexpected(*fail_write);
  items_[{service, account}] = secret;
  return {};
}

std::expected<void, std::string> MemoryKeyring::remove(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  if (fail_remove) return std::unexpected(*fail_remove);
  // Erasing an absent key does nothing, so removing twice succeeds.
  items_.erase({service, account});
  return {};
}

void MemoryKeyring::put(const std::string& service, const std::string& account, const std::string& secret) {
  std::lock_guard lock(mutex_);
  items_[{service, account}] = secret;
}

std::optional<std::string> MemoryKeyring::get(const std::string& service, const std::string& account) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find({service, account});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

int MemoryKeyring::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

}  // namespace corvane::platform
