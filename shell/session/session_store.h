#pragma once
#include <atomic>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "platform/keyring.h"

namespace corvane::session {

// The signed-in session token: one keyring item mirrored by an in-memory slot.
// The keyring is read at most once per process; later answers come from the
// slot, which save and clear keep current.
class SessionStore {
 public:
  explicit SessionStore(platform::Keyring& keyring);
  SessionStore(platform::Keyring& keyring, std::string service, std::string account);

  // Blocking on first use. Any keyring failure, a missing item, an empty or
  // non-UTF-8 secret all mean no session.
  std::optional<std::string> load();
  // Writes the keyring first; only a written token becomes the session.
  std::expected<void, std::string> save(const std::string& token);
  // Empties the slot first, then deletes the item; deletion errors are ignored.
  void clear();

 private:
  struct Entry {
    const std::string& service;
    const std::string& account;
  };
  std::expected<Entry, std::string> session_entry() const;

  platform::Keyring& keyring_;
  const std::string service_;
  const std::string account_;
  std::mutex mutex_;
  std::optional<std::string> token_;
  std::atomic<bool> loaded_{false};
};

}  // namespace corvane::session
