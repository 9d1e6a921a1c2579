#pragma once
// An installer that remembers what it was asked to install and never ends the process.
#include <vector>

#include "platform/installer.h"

namespace corvane::platform {

class FakeInstaller final : public Installer {
 public:
  std::optional<std::string> installed_version() const override { return installed; }
  std::expected<void, std::string> install(const std::string& archive, const std::string& offered) override {
    installs.push_back(archive);
    if (!fail_install.empty()) return std::unexpected(fail_install);
    installed = offered;
    return {};
  }
  std::string restart() override {
    ++restarts;
    return "restart is not possible here";
  }

  std::optional<std::string> installed;
  std::vector<std::string> installs;  // the archives, in order
  std::string fail_install;           // non-empty: every install fails with this text
  int restarts = 0;
};

}  // namespace corvane::platform
