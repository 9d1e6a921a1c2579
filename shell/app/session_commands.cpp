#include "app/session_commands.h"

#include "app/app_context.h"

namespace corvane::app {

CommandResult login_command(AppContext&) { return std::unexpected(not_available); }

CommandResult cancel_login_command(AppContext&) { return std::unexpected(not_available); }

CommandResult has_session_command(AppContext&) { return std::unexpected(not_available); }

std::expected<std::string, std::string> load_session_token(AppContext&) { return std::unexpected(not_available); }

std::string read_device_id(AppContext&) { return {}; }

// Nothing is stored yet, so there is nothing to clear.
void clear_session(AppContext&) {}

}  // namespace corvane::app
