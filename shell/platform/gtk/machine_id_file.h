#pragma once
#include <string>
#include <vector>

#include "platform/machine_id.h"

namespace corvane::platform {

// Reads the first of the given files that holds a machine id.
class MachineIdFile final : public MachineId {
 public:
  MachineIdFile();  // /etc/machine-id, then /var/lib/dbus/machine-id
  explicit MachineIdFile(std::vector<std::string> paths);
  std::optional<std::string> read() const override;

 private:
  std::vector<std::string> paths_;
};

}  // namespace corvane::platform
