#pragma once
#include <map>
#include <mutex>
#include <utility>

#include "platform/keyring.h"

namespace corvane::platform {

// In-memory keyring for tests: counts calls and can be told to fail.
class MemoryKeyring final : public Keyring {
 public:
  std::expected<std::optional<std::string>, std::string> read(const std::string& service,
                                                               const std::string& account) override;
  std::expected<void, std::string> write(const std::string& service, const std::string& account,
                                         const std::string& secret) override;
  std::expected<void, std::string> remove(const std::string& service, const std::string& account) override;

  // Test controls; each failure text is returned as the keyring layer's error.
  void put(const std::string& service, const std::string& account, const std::string& secret);
  std::optional<std::string> get(const std::string& service, const std::string& account) const;
  std::optional<std::string> fail_read, fail_write, fail_remove;
  int reads() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  int reads_ = 0;
};

}  // namespace corvane::platform
