#pragma once
#include <string>

namespace corvane::platform {

// Gives up the application's name on the session bus, so a program started in place of this
// process owns it at once instead of finding this one still registered. Main thread.
void release_single_instance(const std::string& app_id);

}  // namespace corvane::platform
