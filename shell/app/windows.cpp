/*
 * Turns rows of the window table into host windows, at most one for each label. The open functions
 * choose a row and a script, leave the focusing or creating to open_or_focus, and then close the
 * windows that the new one replaces. Navigation callbacks installed there lead back into sign_out
 * and open_externally. Replacement windows are opened before old ones are closed, because the
 * program ends with its last window.
 */
#include "app/windows.h"

#include "app/app_context.h"
#include "app/navigation.h"
#include "app/scripts.h"
#include "app/secret_clipboard.h"
#include "app/session_commands.h"
#include "app/window_state.h"

namespace corvane::app {

using platform::NavigationDecision;

std::string WindowManager::page_url(const WindowRow& row) const {
  return std::string(own_origin) + "/" + std::string(row.page);
}

bool WindowManager::exists(const std::string& label) const { return ctx_.host.has_window(label); }

void WindowManager::focus(const std::string& label) {
  if (exists(label)) (void)ctx_.host.focus_window(label);
}

void WindowManager::close(const std::string& label) {
  if (exists(label)) (void)ctx_.host.close_window(label);
}

void WindowManager::close_all() {
  for (const WindowRow* row : {&launcher_window, &vault_window, &about_window, &outdated_window, &update_ready_window}) {
    close(std::string(row->label));
  }
}

// true when the window was created, false when an existing one was focused.
std::expected<bool, std::string> WindowManager::open_or_focus(const WindowRow& row, const std::string& script) {
  const std::string label(row.label);
  // An existing window keeps the script it was created with; the script passed in is not used.
  if (exists(label)) {
    (void)ctx_.host.focus_window(label);
    return false;
  }
  platform::WindowSpec spec;
  spec.label = label;
  spec.url = page_url(row);
  spec.title = translate(row.title, ctx_.language);
  spec.width = row.width;
  spec.height = row.height;
  spec.min_width = row.min_width;
  spec.min_height = row.min_height;
  spec.resizable = row.resizable;
  spec.minimizable = row.minimizable;
  spec.always_on_top = row.always_on_top;
  spec.centred = true;
  spec.user_script = script;
  if (std::string theme = desktop_theme_script(ctx_.host.desktop_colour_scheme()); !theme.empty()) {
    spec.user_script += "\n" + theme;
  }
  // A label with no stored geometry gives nullopt, so the spec then carries only the row's size
  // and the centring.
  if (ctx_.window_state) spec.restore = ctx_.window_state->get(label);
  // The callbacks outlive this call and hold the context by reference, so it must live as long as
  // the windows do.
  AppContext& ctx = ctx_;
  if (row.policy == WindowPolicy::vault) {
    spec.on_navigate = [&ctx](const std::string& url) {
      NavigationOutcome outcome = vault_navigation(ctx.service_origin, url);
      if (outcome.effect == NavigationOutcome::Effect::sign_out) ctx.windows.sign_out();
      if (outcome.effect == NavigationOutcome::Effect::open_externally) ctx.windows.open_externally(outcome.external_url);
      return outcome.decision;
    };
  } else {
    spec.on_navigate = [&ctx](const std::string& url) {
      NavigationOutcome outcome = general_navigation(url);
      if (outcome.effect == NavigationOutcome::Effect::open_externally) ctx.windows.open_externally(outcome.external_url);
      return outcome.decision;
    };
  }
  auto created = ctx_.host.create_window(spec);
  if (!created) return std::unexpected(created.error());
  return true;
}

std::expected<void, std::string> WindowManager::open_launcher() {
  auto r = open_or_focus(launcher_window, desktop_marker_script());
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<void, std::string> WindowManager::open_about() {
  auto r = open_or_focus(about_window, desktop_marker_script());
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<void, std::string> WindowManager::open_update_ready() {
  auto r = open_or_focus(update_ready_window, desktop_marker_script());
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<void, std::string> WindowManager::open_outdated() {
  auto r = open_or_focus(outdated_window, desktop_marker_script());
  if (!r) return std::unexpected(r.error());
  // False means that an existing outdated window was merely focused, and the others are then left
  // alone. The update-ready window is not among those closed.
  if (*r) {
    for (const char* label : {"main", "vault", "about"}) close(label);
  }
  return {};
}

void WindowManager::open_vault(const std::string& token, const std::string& device) {
  const std::string vault(vault_window.label);
  const std::string launcher(launcher_window.label);
  // An open vault is only brought forward: the token and device passed in are dropped, since they
  // reach the page solely through the creation script.
  if (exists(vault)) {
    focus(vault);
    return;
  }
  const std::string script = vault_window_script({ctx_.service_origin, token, device, ctx_.app_version});
  auto created = open_or_focus(vault_window, script);
  if (!created) {
    // The launcher is still open at this point, as it is closed only after the vault exists, so it
    // can show the error. Without a launcher the failure goes unreported.
    if (exists(launcher)) {
      (void)ctx_.host.evaluate_script(launcher, launcher_error_script("Could not open the vault: " + created.error()));
    }
    return;
  }
  close(launcher);
}

void WindowManager::sign_out() {
  // Clears the stored session before the launcher is posted, so the launcher does not open on the
  // old token.
  end_session(ctx_);
  if (ctx_.secret_clipboard) ctx_.secret_clipboard->clear_now();
  // The window changes are posted because sign_out is called from the vault window's own
  // navigation callback, which would otherwise be closing its window while still running.
  AppContext& ctx = ctx_;
  (void)ctx_.host.post_to_main([&ctx] {
    (void)ctx.windows.open_launcher();
    // Comes after the launcher has been opened, so that the vault is not the last window when it
    // closes.
    ctx.windows.close(std::string(vault_window.label));
  });
}

void WindowManager::open_externally(const std::string& url) {
  // The filter sits here so that it covers each caller, whatever the navigation rules decided
  // about the address.
  if (opens_externally(url)) (void)ctx_.opener.open(url);
}

}  // namespace corvane::app
