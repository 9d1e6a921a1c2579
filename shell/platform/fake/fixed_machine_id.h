#pragma once
#include "platform/machine_id.h"

namespace corvane::platform {

// A machine id given by the test; nullopt stands for an unreadable source.
class FixedMachineId final : public MachineId {
 public:
  explicit FixedMachineId(std::optional<std::string> value) : value_(std::move(value)) {}
  std::optional<std::string> read() const override { return value_; }

 private:
  std::optional<std::string> value_;
};

}  // namespace corvane::platform
