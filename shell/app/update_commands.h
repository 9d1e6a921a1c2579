#pragma once
// Update bodies: version gate, feed check, background staging, install and restart.
#include "app/command_result.h"
#include "app/pending_update.h"
#include "update/version_gate.h"

namespace corvane::app {

struct AppContext;

CommandResult check_for_updates_command(AppContext& ctx);  // async task
CommandResult install_update_command(AppContext& ctx);     // async task
CommandResult version_status_command(AppContext& ctx);     // async task
CommandResult pending_update_command(AppContext& ctx);     // main thread
CommandResult restart_to_update_command(AppContext& ctx);  // main thread
CommandResult update_later_command(AppContext& ctx);       // main thread

// The service's verdict on the running version. Never fails: an unreachable service counts as
// current. Called off the main thread.
update::VersionGate version_gate(AppContext& ctx);
bool version_gate_outdated(AppContext& ctx);

// The two start-up tasks; each runs on the worker pool and ignores its failures.
void run_update_staging(AppContext& ctx);
void run_version_gate_check(AppContext& ctx);

// At the final exit, with the update taken out of PendingUpdate; failures are ignored.
void install_staged_update_at_exit(AppContext& ctx, const StagedUpdate& update);

}  // namespace corvane::app
