/*
 * Keeps the session token in the keyring and in a memory slot. The mutex guards the slot, and
 * loaded_ records that the slot is authoritative, whether filled by load, save or clear. Once it
 * is set, load no longer touches the keyring.
 */
#include "session/session_store.h"

#include "build_config.h"
#include "session/utf8.h"

namespace corvane::session {

SessionStore::SessionStore(platform::Keyring& keyring) : SessionStore(keyring, build::app_id, "app-session") {}

SessionStore::SessionStore(platform::Keyring& keyring, std::string service, std::string account)
    : keyring_(keyring), service_(std::move(service)), account_(std::move(account)) {}

// Entry refers to this store's own strings, so it must not outlive the store.
std::expected<SessionStore::Entry, std::string> SessionStore::session_entry() const {
  if (service_.empty()) return std::unexpected(std::string("no keyring service name"));
  return Entry{service_, account_};
}

std::optional<std::string> SessionStore::load() {
  std::lock_guard lock(mutex_);
  // The flag is set before the read, so a failed read also counts and is not retried.
  if (!loaded_.exchange(true, std::memory_order_acq_rel)) {
    // First read in this process, made under the lock so two first reads
    // cannot both go to the keyring.
    std::optional<std::string> found;
    if (auto entry = session_entry()) {
      auto secret = keyring_.read(entry->service, entry->account);
      if (secret && *secret && !(*secret)->empty() && is_valid_utf8(**secret)) found = std::move(**secret);
    }
    token_ = std::move(found);
  }
  return token_;
}

std::expected<void, std::string> SessionStore::save(const std::string& token) {
  auto entry = session_entry();
  if (!entry) return std::unexpected(entry.error());
  // Written before the lock is taken, so a load answered from the slot need not wait for the
  // keyring.
  if (auto written = keyring_.write(entry->service, entry->account, token); !written) {
    return std::unexpected("could not save session securely: " + written.error());
  }
  std::lock_guard lock(mutex_);
  token_ = token;
  loaded_.store(true, std::memory_order_release);
  return {};
}

void SessionStore::clear() {
  {
    std::lock_guard lock(mutex_);
    token_.reset();
    // Keeps a later load from bringing the token back if the removal below fails.
    loaded_.store(true, std::memory_order_release);
  }
  if (auto entry = session_entry()) (void)keyring_.remove(entry->service, entry->account);
}

}  // namespace corvane::session
