/*
 * Decides which page may run which shell command, and runs it. A call enters at handle_ipc, which
 * checks the message's shape, has check_access weigh window, page origin and command name, and
 * then hands over to dispatch. Dispatch runs the body at once or on the worker pool and passes its
 * result to the reply. Both capabilities draw their command permissions from the one table, so a
 * row's Callers value settles which group of windows can use it.
 */
#include "app/commands.h"

#include <algorithm>
#include <array>

#include "app/app_context.h"
#include "app/navigation.h"
#include "app/secret_clipboard.h"
#include "app/session_commands.h"
#include "app/update_commands.h"

namespace corvane::app {

namespace {

// A body that takes no arguments: whatever the page sends is ignored.
template <CommandResult (*Body)(AppContext&)>
CommandResult without_args(AppContext& ctx, const nlohmann::json&) {
  // Body is a template argument, so each command gets its own plain function with the
  // two-parameter signature the table stores.
  return Body(ctx);
}

// Bodies that touch windows directly, such as logout, must run synchronously because WindowManager
// is main thread only. The array size has to match the rows: a larger number would leave an entry
// without name or body.
constexpr std::array<Command, 14> table{{
    {"login", Runs::async_task, without_args<login_command>},
    {"cancel_login", Runs::synchronously, without_args<cancel_login_command>},
    {"has_session", Runs::async_task, without_args<has_session_command>},
    {"open_vault", Runs::async_task, without_args<open_vault_command>},
    {"logout", Runs::synchronously, without_args<logout_command>},
    {"open_about", Runs::synchronously, without_args<open_about_command>},
    {"app_version", Runs::synchronously, without_args<app_version_command>},
    {"check_for_updates", Runs::async_task, without_args<check_for_updates_command>},
    {"install_update", Runs::async_task, without_args<install_update_command>},
    {"version_status", Runs::async_task, without_args<version_status_command>},
    {"pending_update", Runs::synchronously, without_args<pending_update_command>},
    {"restart_to_update", Runs::synchronously, without_args<restart_to_update_command>},
    {"update_later", Runs::synchronously, without_args<update_later_command>},
    // The clipboard belongs to the main thread.
    {"secret_clipboard", Runs::synchronously, secret_clipboard_command, Callers::vault},
}};

void add_permissions(Capability& c, Callers callers) {
  for (const Command& command : table) {
    if (command.callers == callers) c.permissions.push_back(permission_identifier("allow-", command.name));
  }
}

Capability make_default_capability() {
  Capability c;
  c.identifier = "default";
  c.windows = {"main", "about", "outdated", "update-ready"};
  c.own_origin_only = true;
  add_permissions(c, Callers::shell_pages);
  // check_access only asks for identifiers starting with "allow-", so these core entries never
  // open a command of the table.
  for (const char* core : {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                           "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                           "core:tray:default"}) {
    c.permissions.emplace_back(core);
  }
  return c;
}

// The vault window receives its own commands and nothing else, so a call to login from it is
// refused although the command exists.
Capability make_vault_capability() {
  Capability c;
  c.identifier = "vault";
  c.windows = {std::string(vault_window.label)};
  c.own_origin_only = true;
  add_permissions(c, Callers::vault);
  return c;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// A label in neither list has no capability, which makes check_access refuse every command from
// that window. A new window therefore has to be added to one of the lists.
const Capability* capability_of(std::string_view window_label) {
  for (const Capability* c : {&default_capability(), &vault_capability()}) {
    if (!window_label.empty() && contains(c->windows, window_label)) return c;
  }
  return nullptr;
}

}  // namespace

std::span<const Command> command_table() { return table; }

const Command* find_command(std::string_view name) {
  for (const Command& command : table) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// The prefix stays as given and only the command's underscores change: "allow-" with
// check_for_updates gives allow-check-for-updates.
std::string permission_identifier(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  for (char c : command) id += c == '_' ? '-' : c;
  return id;
}

// The local static is built once, on first use, and C++ makes that initialisation thread-safe; the
// returned reference stays valid for later calls.
const Capability& default_capability() {
  static const Capability capability = make_default_capability();
  return capability;
}

const Capability& vault_capability() {
  static const Capability capability = make_vault_capability();
  return capability;
}

// Window and origin come before the name lookup, so a page without rights gets not_allowed for any
// name and cannot find out which commands exist. The lookup uses the exact name, so "open-vault"
// is not found even though it would map to the same permission as open_vault.
Access check_access(std::string_view window_label, std::string_view page_url, std::string_view command) {
  const Capability* capability = capability_of(window_label);
  if (!capability) return Access::not_allowed;
  if (capability->own_origin_only) {
    auto url = parse_url(page_url);
    if (!url || !is_own_asset_origin(*url)) return Access::not_allowed;
  }
  if (!find_command(command)) return Access::not_found;
  if (!contains(capability->permissions, permission_identifier("allow-", command))) return Access::not_allowed;
  return Access::allowed;
}

// False means the name is unknown and the reply was not called, so the caller still has to answer.
bool dispatch(AppContext& ctx, std::string_view name, const nlohmann::json& args, platform::IpcReply reply) {
  const Command* command = find_command(name);
  if (!command) return false;
  if (command->runs == Runs::synchronously) {
    reply(command->body(ctx, args));
  } else {
    // The task takes its own copy of args because the caller's object may be gone before a worker
    // starts. The reply is then called on the worker thread.
    ctx.workers.submit([&ctx, body = command->body, args, reply = std::move(reply)] { reply(body(ctx, args)); });
  }
  return true;
}

void handle_ipc(AppContext& ctx, const platform::IpcCall& call, platform::IpcReply reply) {
  const auto& message = call.message;
  auto cmd = message.is_object() ? message.find("cmd") : message.end();
  // The object test comes first, so an array, a bare string and an object without a text cmd all
  // get the same answer.
  if (!message.is_object() || cmd == message.end() || !cmd->is_string()) {
    reply(std::unexpected(std::string("invalid command call")));
    return;
  }
  const std::string name = cmd->get<std::string>();
  switch (check_access(call.window_label, call.page_url, name)) {
    case Access::not_allowed:
      reply(std::unexpected("command " + name + " not allowed"));
      return;
    case Access::not_found:
      reply(std::unexpected("command " + name + " not found"));
      return;
    case Access::allowed:
      break;
  }
  auto args = message.find("args");
  const nlohmann::json no_args = nlohmann::json::object();
  // The reply is passed as a copy so it can still be used if dispatch returns false. check_access
  // has already found the name, so this branch is only a guard.
  if (!dispatch(ctx, name, args == message.end() ? no_args : *args, reply)) {
    reply(std::unexpected("command " + name + " not found"));
  }
}

// The version gate is asked before the token is loaded, so an outdated build fails without
// touching the session. This body runs on a worker, hence both windows are opened through
// post_to_main.
CommandResult open_vault_command(AppContext& ctx) {
  if (version_gate_outdated(ctx)) {
    (void)ctx.host.post_to_main([&ctx] { (void)ctx.windows.open_outdated(); });
    return std::unexpected(std::string("This version is no longer supported."));
  }
  auto token = load_session_token(ctx);
  if (!token) return std::unexpected(token.error());
  std::string device = read_device_id(ctx);
  // Token and device id move into the closure because it runs after this function may have
  // returned. Success tells the page only that the opening was queued, not that the window
  // appeared.
  auto posted = ctx.host.post_to_main(
      [&ctx, token = std::move(*token), device = std::move(device)] { ctx.windows.open_vault(token, device); });
  if (!posted) return std::unexpected(posted.error());
  return nullptr;
}

// The session ends and the clipboard is cleared before any window work, so a launcher that fails
// to open is reported but still leaves the user signed out.
CommandResult logout_command(AppContext& ctx) {
  end_session(ctx);
  if (ctx.secret_clipboard) ctx.secret_clipboard->clear_now();
  ctx.windows.close("vault");
  auto shown = ctx.windows.open_launcher();
  if (!shown) return std::unexpected(shown.error());
  return nullptr;
}

CommandResult open_about_command(AppContext& ctx) {
  auto opened = ctx.windows.open_about();
  if (!opened) return std::unexpected(opened.error());
  return nullptr;
}

CommandResult app_version_command(AppContext& ctx) { return ctx.app_version; }

CommandResult secret_clipboard_command(AppContext& ctx, const nlohmann::json& args) {
  // Parsing precedes the clipboard test, so a malformed request is reported as such even where no
  // clipboard is available.
  auto request = parse_secret_clipboard_request(args);
  if (!request) return std::unexpected(request.error());
  if (!ctx.secret_clipboard) return std::unexpected(std::string(not_available));
  if (auto* copy = std::get_if<SecretCopy>(&*request)) {
    auto copied = ctx.secret_clipboard->copy(copy->text, copy->clear_after);
    if (!copied) return std::unexpected(std::string("the desktop offers no clipboard"));
    return nlohmann::json{{"copy", *copied}};
  }
  // Whatever parsed as something other than SecretCopy lands here and clears, so a new kind of
  // request needs its own branch above.
  return nlohmann::json{{"cleared", ctx.secret_clipboard->clear_now()}};
}

}  // namespace corvane::app
