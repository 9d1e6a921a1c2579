/*
 * Chooses the version an update has to beat, leaves the folder swap to install_archive, and
 * restarts by executing the program at the same path. The version file is read afresh on each
 * call, so after an install it can be ahead of running_.
 */
#include "update/tree_installer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace corvane::update {

std::optional<std::string> TreeInstaller::installed_version() const {
  std::ifstream in(tree_.folder / version_file_name);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  auto version = parse_version(line);
  if (!version) return std::nullopt;
  return to_string(*version);
}

std::expected<void, std::string> TreeInstaller::install(const std::string& archive, const std::string& offered) {
  auto version = parse_version(offered);
  if (!version) return std::unexpected("refusing update: unparseable version " + offered + " (" + version.error() + ")");
  // The higher of the running and on-disk versions counts: with 1.0.0 running and 1.2.0 already
  // installed, an offer of 1.1.0 is measured against 1.2.0.
  Version installed = running_;
  if (auto text = installed_version()) {
    if (auto on_disk = parse_version(*text); on_disk && newer_than(*on_disk, installed)) installed = *on_disk;
  }
  return install_archive(archive, tree_, *version, installed);
}

std::string TreeInstaller::restart() {
  const std::string program = (tree_.folder / tree_.program).string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (size_t i = 1; i < arguments_.size(); ++i) argv.push_back(const_cast<char*>(arguments_[i].c_str()));
  argv.push_back(nullptr);
  // Must come before execv, which does not return on success. If execv fails, the instance has
  // already been released.
  if (release_instance_) release_instance_();
  // Replacing the process (not spawning a child) keeps the activation with the new program.
  execv(program.c_str(), argv.data());
  return "could not start " + program + ": " + std::strerror(errno);
}

}  // namespace corvane::update
