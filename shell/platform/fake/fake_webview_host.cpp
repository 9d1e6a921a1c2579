/*
 * Plays the webview host in memory: requests change a map of windows and add lines to a log, while
 * the test acts as the user, the page and the clock. run() stores the callbacks that later calls
 * report to, and returns at once instead of looping. Immediate posts wait in a mutex-guarded queue
 * until run_posted(), and delayed ones wait in a map sorted by due time until advance() moves the
 * fake clock.
 */
#include "platform/fake/fake_webview_host.h"

namespace corvane::platform {

std::expected<int, std::string> FakeWebviewHost::run(HostEvents e) {
  events = std::move(e);
  if (events.setup) {
    if (auto ok = events.setup(); !ok) return std::unexpected(ok.error());
  }
  return 0;
}

std::expected<void, std::string> FakeWebviewHost::create_window(const WindowSpec& spec) {
  // Checked before the log and the map are touched, so a refused window leaves no trace in either.
  if (failing_windows.contains(spec.label)) return std::unexpected(std::string("cannot create window"));
  log.push_back("create " + spec.label);
  windows[spec.label] = Window{spec, {}};
  return {};
}

bool FakeWebviewHost::has_window(const std::string& label) const { return windows.contains(label); }

std::expected<void, std::string> FakeWebviewHost::focus_window(const std::string& label) {
  if (!windows.contains(label)) return std::unexpected(std::string("no window " + label));
  log.push_back("focus " + label);
  return {};
}

std::expected<void, std::string> FakeWebviewHost::close_window(const std::string& label) {
  if (!windows.contains(label)) return std::unexpected(std::string("no window " + label));
  log.push_back("close " + label);
  windows.erase(label);
  // The window is already out of the map, so a callback that asks has_window() gets false. Unlike
  // user_closes(), closing the last window this way does not raise exit.
  if (events.window_closed) events.window_closed(label, {});
  return {};
}

std::expected<void, std::string> FakeWebviewHost::evaluate_script(const std::string& label, const std::string& script) {
  auto it = windows.find(label);
  if (it == windows.end()) return std::unexpected(std::string("no window " + label));
  log.push_back("eval " + label);
  it->second.evaluated.push_back(script);
  return {};
}

std::expected<void, std::string> FakeWebviewHost::install_menu(const Menu& m) {
  if (fail_menu) return std::unexpected(std::string("cannot install menu"));
  log.push_back("menu");
  menu = m;
  return {};
}

std::expected<void, std::string> FakeWebviewHost::show_shortcuts(const std::string& label, const ShortcutsHelp& help) {
  log.push_back("shortcuts " + label);
  shortcuts = help;
  return {};
}

namespace {

// Returns the first match in menu order, so of two equal entries the earlier one wins. An empty
// value matches nothing; otherwise it would pick the first entry that has no shortcut.
const MenuEntry* find_entry(const std::optional<Menu>& menu, const std::string MenuEntry::*field,
                            const std::string& value) {
  if (!menu || value.empty()) return nullptr;
  for (const auto& entries : *menu) {
    for (const MenuEntry& entry : entries) {
      if (entry.*field == value) return &entry;
    }
  }
  return nullptr;
}

}  // namespace

bool FakeWebviewHost::choose(const std::string& text, const std::string& label) {
  const MenuEntry* entry = find_entry(menu, &MenuEntry::text, text);
  if (!entry || !events.menu_item) return false;
  events.menu_item(entry->id, label);
  return true;
}

bool FakeWebviewHost::press(const std::string& shortcut, const std::string& label) {
  const MenuEntry* entry = find_entry(menu, &MenuEntry::shortcut, shortcut);
  if (!entry || !events.menu_item) return false;
  events.menu_item(entry->id, label);
  return true;
}

std::expected<void, std::string> FakeWebviewHost::post_to_main(std::function<void()> fn) {
  if (refuse_posts) return std::unexpected(std::string("main loop is not running"));
  std::lock_guard lock(posted_mutex_);
  posted_.push_back(std::move(fn));
  return {};
}

void FakeWebviewHost::post_to_main_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  // Stored under an absolute time: with the clock at 100 ms, a delay of 50 is due at 150. Closures
  // with equal due times keep the order they were posted in.
  delayed_.emplace(now_ + delay, std::move(fn));
}

void FakeWebviewHost::advance(std::chrono::milliseconds elapsed) {
  const auto until = now_ + elapsed;
  while (!delayed_.empty() && delayed_.begin()->first <= until) {
    auto due = delayed_.begin();
    // The clock stands at the closure's own due time while it runs. In advance(100) from 0, a
    // closure due at 30 that posts another with a delay of 50 gets that one run at 80, in the same
    // call.
    now_ = due->first;
    auto fn = std::move(due->second);
    // Erased before the call, so a closure that schedules more work finds the map in order and is
    // not run twice.
    delayed_.erase(due);
    fn();
  }
  now_ = until;
}

void FakeWebviewHost::run_posted() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(posted_mutex_);
      if (posted_.empty()) return;
      // Taken out under the lock but run without it, as the closure may post again and std::mutex
      // is not recursive.
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn();
  }
}

NavigationDecision FakeWebviewHost::navigate(const std::string& label, const std::string& url) {
  // at() throws for a label with no window. The policy is copied because it may close its own
  // window, which destroys the spec that holds it.
  auto policy = windows.at(label).spec.on_navigate;
  return policy ? policy(url) : NavigationDecision::allow;
}

void FakeWebviewHost::user_closes(const std::string& label, const WindowGeometry& geometry) {
  windows.erase(label);
  log.push_back("closed by user " + label);
  if (events.window_closed) events.window_closed(label, geometry);
  // Checked after the closing is reported, so a callback that opens another window prevents the
  // exit.
  if (windows.empty() && events.exit) events.exit();
}

std::expected<void, std::string> FakeUrlOpener::open(const std::string& url) {
  if (fail) return std::unexpected(std::string("cannot start opener"));
  opened.push_back(url);
  return {};
}

}  // namespace corvane::platform
