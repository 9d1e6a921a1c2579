#include "app/update_commands.h"

#include "app/app_context.h"

namespace corvane::app {

CommandResult check_for_updates_command(AppContext&) { return std::unexpected(not_available); }
CommandResult install_update_command(AppContext&) { return std::unexpected(not_available); }
CommandResult version_status_command(AppContext&) { return std::unexpected(not_available); }
CommandResult pending_update_command(AppContext&) { return std::unexpected(not_available); }
CommandResult restart_to_update_command(AppContext&) { return std::unexpected(not_available); }
CommandResult update_later_command(AppContext&) { return std::unexpected(not_available); }

// Without a gate the running version counts as current, as when the service is unreachable.
bool version_gate_outdated(AppContext&) { return false; }

void run_update_staging(AppContext&) {}
void run_version_gate_check(AppContext&) {}

void install_staged_update_at_exit(AppContext&, const StagedUpdate&) {}

}  // namespace corvane::app
