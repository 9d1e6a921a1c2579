/*
 * Turns the host's callbacks into application behaviour. host_events binds them to one AppContext
 * by reference, so that context must outlive the host's use of them. setup puts up the menu and
 * launcher and queues the background work; later menu choices, session events and second launches
 * arrive as separate callbacks. Whatever concerns the vault page goes through ask_vault_page as a
 * script, while on_exit does the closing work.
 */
#include "app/application.h"

#include "app/app_context.h"
#include "app/commands.h"
#include "app/scripts.h"
#include "app/secret_clipboard.h"
#include "app/update_commands.h"

namespace corvane::app {

// The first string of an entry is the id that on_menu_item compares, so a new entry needs a branch
// there or choosing it does nothing.
platform::Menu application_menu(Language language) {
  auto text = [language](const ShellText& t) { return translate(t, language); };
  return {
      {{"lock", text(texts::lock), "<Primary>l"}, {"settings", text(texts::settings), "<Primary>comma"}},
      {{"shortcuts", text(texts::shortcuts), "<Primary>question"},
       {"about", text(texts::about), ""},
       {"check_updates", text(texts::check_updates), ""}},
      {{"quit", text(texts::quit), "<Primary>q"}},
      {{"close_window", "", "<Primary>w"}},
  };
}

// The key combinations are written out again here, so changing one in application_menu means
// changing it in this list too.
platform::ShortcutsHelp shortcuts_help(Language language) {
  auto text = [language](const ShellText& t) { return translate(t, language); };
  return {text(texts::shortcuts),
          {{text(texts::keys_app),
            {{"<Primary>l", text(texts::keys_lock)},
             {"<Primary>comma", text(texts::keys_settings)},
             {"<Primary>question", text(texts::keys_help)},
             {"F10", text(texts::keys_menu)},
             {"<Primary>w", text(texts::keys_close)},
             {"<Primary>q", text(texts::keys_quit)}}},
           {text(texts::keys_vault), {{"<Primary>f", text(texts::keys_search)}, {"<Primary>n", text(texts::keys_add)}}}}};
}

void ask_vault_page(AppContext& ctx, PageRequest request) {
  const std::string vault(vault_window.label);
  if (!ctx.windows.exists(vault)) return;
  // Only the settings request raises the window; a lock request leaves focus where it is, so
  // locking does not pull the vault in front of other work.
  if (request == PageRequest::settings) ctx.windows.focus(vault);
  (void)ctx.host.evaluate_script(vault, page_request_script(request));
}

void on_session_event(AppContext& ctx, platform::SessionEvent) {
  // Screen lock and sleep alike: the page locks when its setting asks for it.
  ask_vault_page(ctx, PageRequest::session_lock);
}

std::expected<void, std::string> setup(AppContext& ctx) {
  // A failed menu or launcher ends setup with that error before any background task is queued.
  if (auto menu = ctx.host.install_menu(application_menu(ctx.language)); !menu) return menu;
  if (auto launcher = ctx.windows.open_launcher(); !launcher) return launcher;
  // The tasks run on pool threads and hold ctx by reference, so window work inside them has to be
  // posted to the main thread.
  ctx.workers.submit([&ctx] { run_update_staging(ctx); });
  ctx.workers.submit([&ctx] { run_version_gate_check(ctx); });
  if (ctx.session_watch) ctx.session_watch->start([&ctx](platform::SessionEvent e) { on_session_event(ctx, e); });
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
  } else if (id == "lock") {
    ask_vault_page(ctx, PageRequest::lock);
  } else if (id == "settings") {
    ask_vault_page(ctx, PageRequest::settings);
  } else if (id == "shortcuts") {
    (void)ctx.host.show_shortcuts(window_label, shortcuts_help(ctx.language));
  }
}

// An open vault takes precedence over the window labelled main, so a second launch returns the
// user to the vault they were using.
void on_second_launch(AppContext& ctx) {
  if (ctx.windows.exists("vault")) {
    ctx.windows.focus("vault");
  } else {
    ctx.windows.focus("main");
  }
}

// Geometry is handed to the store as each window closes; on_exit asks the store to save, after the
// windows have reported.
void on_window_closed(AppContext& ctx, const std::string& label, const platform::WindowGeometry& geometry) {
  if (ctx.window_state) ctx.window_state->put(label, geometry);
}

// The install comes last, so a slow or failing installer cannot keep a secret on the clipboard or
// lose the window placements.
void on_exit(AppContext& ctx) {
  if (ctx.secret_clipboard) ctx.secret_clipboard->clear_now();
  if (ctx.window_state) (void)ctx.window_state->save();
  if (auto staged = ctx.pending_update.take()) install_staged_update_at_exit(ctx, *staged);
}

platform::HostEvents host_events(AppContext& ctx,
                                 std::function<platform::SchemeResponse(const std::string& path)> scheme) {
  platform::HostEvents events;
  events.scheme = std::move(scheme);
  // The reply is moved on to handle_ipc, which takes over the duty of answering the page.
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
