#pragma once
#include "platform/keyring.h"

namespace corvane::platform {

// The freedesktop Secret Service (gnome-keyring, KWallet) through libsecret:
// generic items in the default collection, found by service and account.
// It never prompts: a missing or locked default collection is an error, so a
// headless caller cannot hang on an unlock dialog nobody can answer.
class SecretKeyring final : public Keyring {
 public:
  std::expected<std::optional<std::string>, std::string> read(const std::string& service,
                                                               const std::string& account) override;
  std::expected<void, std::string> write(const std::string& service, const std::string& account,
                                         const std::string& secret) override;
  std::expected<void, std::string> remove(const std::string& service, const std::string& account) override;
};

}  // namespace corvane::platform
