#pragma once
// The commands the shell's own pages may call, who may call them, and how a call runs.
//
// Pages call window.webkit.messageHandlers.corvane.postMessage({cmd, args}); the promise
// resolves with the command's JSON result or rejects with its error text.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_result.h"
#include "platform/webview_host.h"

namespace corvane::app {

struct AppContext;

// The name of the script message handler the pages post to.
inline constexpr const char* ipc_handler_name = "corvane";

enum class Runs { synchronously, async_task };

// Which windows may call a command: the shell's own small pages, or the vault window alone.
enum class Callers { shell_pages, vault };

struct Command {
  std::string_view name;
  Runs runs;
  CommandResult (*body)(AppContext&, const nlohmann::json& args);
  Callers callers = Callers::shell_pages;
};

// In dispatch order.
std::span<const Command> command_table();
const Command* find_command(std::string_view name);

// "allow-" or "deny-" + the name with "_" replaced by "-".
std::string permission_identifier(std::string_view prefix, std::string_view command);

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  bool own_origin_only;
  std::vector<std::string> permissions;
};

// The launcher, About, outdated and update-ready windows, own pages only: every shell_pages command.
const Capability& default_capability();
// The vault window, its own page only: the vault commands.
const Capability& vault_capability();

enum class Access { allowed, not_allowed, not_found };

// Decided from the calling window's label and its page's URL, before any body runs.
Access check_access(std::string_view window_label, std::string_view page_url, std::string_view command);

// Runs a call that passed the check: synchronous bodies now, async ones on the worker pool.
// Returns false for a name outside the table.
bool dispatch(AppContext& ctx, std::string_view command, const nlohmann::json& args, platform::IpcReply reply);

// The whole path of one IPC message: shape, access check, dispatch.
void handle_ipc(AppContext& ctx, const platform::IpcCall& call, platform::IpcReply reply);

// Bodies owned by the window layer.
CommandResult open_vault_command(AppContext& ctx);
CommandResult logout_command(AppContext& ctx);
CommandResult open_about_command(AppContext& ctx);
CommandResult app_version_command(AppContext& ctx);
// The vault's secret copies: {"op":"copy","text","clear_after_ms"} answers {"copy": number};
// {"op":"clear"} answers {"cleared": bool}.
CommandResult secret_clipboard_command(AppContext& ctx, const nlohmann::json& args);

}  // namespace corvane::app
