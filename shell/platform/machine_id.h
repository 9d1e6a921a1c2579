#pragma once
#include <optional>
#include <string>

namespace corvane::platform {

// The identifier the operating system keeps for this machine, as raw text
// (on Linux the 32 hexadecimal digits of the machine id file).
class MachineId {
 public:
  virtual ~MachineId() = default;
  // nullopt when no source can be read; read afresh on every call.
  virtual std::optional<std::string> read() const = 0;
};

}  // namespace corvane::platform
