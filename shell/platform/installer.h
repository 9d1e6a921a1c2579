#pragma once
// Replacing the installed program with a verified update, and starting it in place of this process.
#include <expected>
#include <optional>
#include <string>

namespace corvane::platform {

class Installer {
 public:
  virtual ~Installer() = default;

  // The version in the installed folder now: after an install it is newer than the running one.
  // Absent when the folder does not say (a build tree).
  virtual std::optional<std::string> installed_version() const = 0;

  // Puts the archive's tree in place; the caller has verified its signature. The tree must hold
  // version `offered`, newer than installed_version() (or the running version when that is absent).
  virtual std::expected<void, std::string> install(const std::string& archive, const std::string& offered) = 0;

  // Ends this process and starts the installed program with the original arguments.
  // Returns only when that failed, with the reason.
  virtual std::string restart() = 0;
};

}  // namespace corvane::platform
