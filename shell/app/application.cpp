#include "app/application.h"

#include "app/app_context.h"
#include "app/commands.h"
#include "app/secret_clipboard.h"
#include "app/update_commands.h"

namespace corvane::app {

platform::Menu application_menu() {
  return {
      {{"about", "About Corvane Vault", ""}, {"check_updates", "Check for Updates\u2026", ""}},
      {{"quit", "Quit", "<Primary>q"}},
      {{"close_window", "", "<Primary>w"}},
  };
}

std::expected<void, std::string> setup(AppContext& ctx) {
  if (auto menu = ctx.host.install_menu(application_menu()); !menu) return menu;
  if (auto launcher = ctx.windows.open_launcher(); !launcher) return launcher;
  ctx.workers.submit([&ctx] { run_update_staging(ctx); });
  ctx.workers.submit([&ctx] { run_version_gate_check(ctx); });
  return {};
}

void on_menu_item(AppContext& ctx, const std::string& id, const std::string& window_label) {
  // The About window is where an update check starts, so both items open it.
  if (id == "about" || id == "check_updates") {
    (void)ctx.windows.open_about();
  } else if (id == "quit") {
    ctx.windows.close_all();  // the program ends with its last window
  } else if (id == "close_window") {
    ctx.windows.close(window_label);
  }
}

void on_second_launch(AppContext& ctx) {
  if (ctx.windows.exists("vault")) {
    ctx.windows.focus("vault");
  } else {
    ctx.windows.focus("main");
  }
}

void on_window_closed(AppContext& ctx, const std::string& label, const platform::WindowGeometry& geometry) {
  if (ctx.window_state) ctx.window_state->put(label, geometry);
}

void on_exit(AppContext& ctx) {
  if (ctx.secret_clipboard) ctx.secret_clipboard->clear_now();
  if (ctx.window_state) (void)ctx.window_state->save();
  if (auto staged = ctx.pending_update.take()) install_staged_update_at_exit(ctx, *staged);
}

platform::HostEvents host_events(AppContext& ctx,
                                 std::function<platform::SchemeResponse(const std::string& path)> scheme) {
  platform::HostEvents events;
  events.scheme = std::move(scheme);
  events.ipc = [&ctx](const platform::IpcCall& call, platform::IpcReply reply) {
    handle_ipc(ctx, call, std::move(reply));
  };
  events.setup = [&ctx] { return setup(ctx); };
  events.second_launch = [&ctx] { on_second_launch(ctx); };
  events.menu_item = [&ctx](const std::string& id, const std::string& label) { on_menu_item(ctx, id, label); };
  events.window_closed = [&ctx](const std::string& label, const platform::WindowGeometry& g) {
    on_window_closed(ctx, label, g);
  };
  events.exit = [&ctx] { on_exit(ctx); };
  return events;
}

}  // namespace corvane::app
