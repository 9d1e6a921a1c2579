#pragma once
// A webview host without a display: records every request so wiring can be tested.
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "platform/url_opener.h"
#include "platform/webview_host.h"

namespace corvane::platform {

class FakeWebviewHost final : public WebviewHost {
 public:
  struct Window {
    WindowSpec spec;
    std::vector<std::string> evaluated;
  };

  // run() stores the events and runs setup, as the real host does on its first activation.
  std::expected<int, std::string> run(HostEvents events) override;

  std::expected<void, std::string> create_window(const WindowSpec& spec) override;
  bool has_window(const std::string& label) const override;
  std::expected<void, std::string> focus_window(const std::string& label) override;
  std::expected<void, std::string> close_window(const std::string& label) override;
  std::expected<void, std::string> evaluate_script(const std::string& label, const std::string& script) override;
  std::expected<void, std::string> install_menu(const Menu& menu) override;
  std::expected<void, std::string> show_shortcuts(const std::string& label, const ShortcutsHelp& help) override;
  ColourScheme desktop_colour_scheme() const override { return colour_scheme; }
  std::expected<void, std::string> post_to_main(std::function<void()> fn) override;
  void post_to_main_after(std::chrono::milliseconds delay, std::function<void()> fn) override;

  // Runs posted closures, including those they post, until none is left.
  void run_posted();
  // Lets the time pass: runs the delayed closures that fall due by then, in due order.
  void advance(std::chrono::milliseconds elapsed);
  // Asks the window's navigation policy, as its webview would.
  NavigationDecision navigate(const std::string& label, const std::string& url);
  // The user closes the window (reports window_closed like the real host).
  void user_closes(const std::string& label, const WindowGeometry& geometry = {});
  // The user picks the visible menu entry with that text, or presses that shortcut, in the
  // window with that label: the installed menu's id goes to menu_item. False when none matches.
  bool choose(const std::string& text, const std::string& label);
  bool press(const std::string& shortcut, const std::string& label);

  HostEvents events;
  std::map<std::string, Window> windows;
  std::vector<std::string> log;  // "create main", "focus main", "close main", "eval main", "menu", "shortcuts main"
  std::optional<Menu> menu;
  std::optional<ShortcutsHelp> shortcuts;  // the last shortcuts window shown
  ColourScheme colour_scheme = ColourScheme::none;
  std::set<std::string> failing_windows;  // creating these fails with "cannot create window"
  bool fail_menu = false;
  bool refuse_posts = false;

 private:
  std::mutex posted_mutex_;
  std::deque<std::function<void()>> posted_;
  std::chrono::milliseconds now_{0};
  std::multimap<std::chrono::milliseconds, std::function<void()>> delayed_;  // by due time
};

class FakeUrlOpener final : public UrlOpener {
 public:
  std::expected<void, std::string> open(const std::string& url) override;

  std::vector<std::string> opened;
  bool fail = false;
};

}  // namespace corvane::platform
