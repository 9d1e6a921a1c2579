#pragma once
// The installer for a program that lives in one folder of its own (found from /proc/self/exe).
#include <functional>
#include <vector>

#include "platform/installer.h"
#include "update/install.h"

namespace corvane::update {

class TreeInstaller final : public platform::Installer {
 public:
  // release_instance runs just before the process is replaced, so the new program can take the
  // single-instance name at once.
  TreeInstaller(InstallTree tree, Version running, std::vector<std::string> arguments,
                std::function<void()> release_instance)
      : tree_(std::move(tree)),
        running_(std::move(running)),
        arguments_(std::move(arguments)),
        release_instance_(std::move(release_instance)) {}

  std::optional<std::string> installed_version() const override;
  std::expected<void, std::string> install(const std::string& archive, const std::string& offered) override;
  std::string restart() override;

 private:
  InstallTree tree_;
  Version running_;
  std::vector<std::string> arguments_;
  std::function<void()> release_instance_;
};

}  // namespace corvane::update
