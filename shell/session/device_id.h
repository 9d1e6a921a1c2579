#pragma once
#include <string>
#include <string_view>

#include "platform/machine_id.h"

namespace corvane::session {

// The platform UUID in the output of `ioreg -rd1 -c IOPlatformExpertDevice`
// (the macOS source of the device id), or "" when no line carries one.
std::string parse_ioreg_platform_uuid(std::string_view output);

// A 32-digit machine id as an upper-case 8-4-4-4-12 UUID, or "" when it is not one.
std::string machine_id_as_uuid(std::string_view machine_id);

// The device id sent with the session: read afresh each call, "" when unreadable.
std::string device_id(const platform::MachineId& source);

}  // namespace corvane::session
