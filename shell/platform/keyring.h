#pragma once
#include <expected>
#include <optional>
#include <string>

namespace corvane::platform {

// The desktop keyring as the session store needs it: one generic secret per
// (service, account) pair. Error texts come from the keyring layer itself and
// carry its own description after a short lead, so callers can pass them on.
// read and write may show the desktop's prompt to unlock (or create) the keyring and
// block until the user answers it; remove never prompts.
class Keyring {
 public:
  virtual ~Keyring() = default;

  // The stored secret, or nullopt when no item exists.
  virtual std::expected<std::optional<std::string>, std::string> read(const std::string& service,
                                                                       const std::string& account) = 0;
  // Creates the item or replaces its secret.
  virtual std::expected<void, std::string> write(const std::string& service, const std::string& account,
                                                 const std::string& secret) = 0;
  // Deleting a missing item is not an error.
  virtual std::expected<void, std::string> remove(const std::string& service, const std::string& account) = 0;
};

}  // namespace corvane::platform
