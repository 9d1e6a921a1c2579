#pragma once
#include <string>
#include <string_view>

#include "platform/machine_id.h"

namespace corvane::session {

// The platform UUID in the output of `ioreg -rd1 -c IOPlatformExpertDevice`
// (the macOS source of the device id), or "" when no line carries one.
std::string parse_ioreg_platform_uuid(std::string_view output);

// The machine id must not leave the machine (machine-id(5)), so the device id is derived from
// it the way sd_id128_get_machine_app_specific() does: HMAC-SHA256 keyed with the 128-bit
// machine id over the 128-bit application key, the first half made a version 4 UUID. Written
// upper-case 8-4-4-4-12; "" unless both are 32 hexadecimal digits.
std::string app_specific_id(std::string_view machine_id, std::string_view app_key);

// The device id sent with the session: read afresh each call, "" when unreadable.
std::string device_id(const platform::MachineId& source, std::string_view app_key);

}  // namespace corvane::session
