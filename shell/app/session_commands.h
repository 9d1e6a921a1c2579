#pragma once
// Sign-in and session bodies: device id, keyring session, browser sign-in and code exchange.
#include <expected>
#include <string>

#include "app/command_result.h"

namespace corvane::app {

struct AppContext;

CommandResult login_command(AppContext& ctx);         // async task
CommandResult cancel_login_command(AppContext& ctx);  // main thread
CommandResult has_session_command(AppContext& ctx);   // async task

// The stored session token, or the failure open_vault reports ("no saved session").
// Called off the main thread.
std::expected<std::string, std::string> load_session_token(AppContext& ctx);
// The device id, empty when it cannot be read. Called off the main thread.
std::string read_device_id(AppContext& ctx);
// Signs out: forgets the session here at once, whatever the service will answer, then asks the
// service to revoke the token on the worker pool. Never fails. Main thread.
void end_session(AppContext& ctx);

}  // namespace corvane::app
