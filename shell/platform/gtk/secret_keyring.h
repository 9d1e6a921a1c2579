#pragma once
#include <string>

#include "platform/keyring.h"

namespace corvane::platform {

// The freedesktop Secret Service (gnome-keyring, KWallet) through libsecret:
// generic items in the default collection, found by service and account.
// Reading and writing ask the keyring to unlock a locked collection, and writing
// asks it to create the default collection when there is none: the desktop shows
// its own prompt, and these calls block until the user answers it, so they belong
// on the blocking pool. Removing never prompts: it runs on the main thread.
class SecretKeyring final : public Keyring {
 public:
  // label: the item's name in the desktop's keyring manager; empty: "<service> <account>".
  explicit SecretKeyring(std::string label = {}) : label_(std::move(label)) {}

  std::expected<std::optional<std::string>, std::string> read(const std::string& service,
                                                               const std::string& account) override;
  std::expected<void, std::string> write(const std::string& service, const std::string& account,
                                         const std::string& secret) override;
  std::expected<void, std::string> remove(const std::string& service, const std::string& account) override;

 private:
  std::string label_;
};

}  // namespace corvane::platform
