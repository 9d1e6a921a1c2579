#pragma once
// What the shell needs from the windowing toolkit and the system webview: windows by label,
// the own asset scheme, scripts injected at document start, navigation decisions, script
// evaluation, IPC with reply, the windows' primary menu, posting to the main thread, run and exit.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::platform {

// download: the navigation's target is saved as a file instead of shown.
enum class NavigationDecision { allow, cancel, download };

// Saved or restored placement of one window (logical pixels).
struct WindowGeometry {
  int width = 0;
  int height = 0;
  std::optional<int> x;  // absent: let the window be placed (centred) as created
  std::optional<int> y;
  bool maximized = false;
  bool fullscreen = false;
};

struct WindowSpec {
  std::string label;
  std::string url;  // full URL of the page, e.g. corvane://localhost/index.html
  std::string title;
  int width = 0;  // inner (page) size
  int height = 0;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  bool resizable = true;
  bool minimizable = true;
  bool always_on_top = false;
  bool centred = true;
  // Runs in the top frame before any page script, on every document load.
  std::string user_script;
  // Asked on the main thread for every navigation of the window's webview, and for every
  // request of its page to open a new window: that answer is ignored, no window is created.
  std::function<NavigationDecision(const std::string& url)> on_navigate;
  // Saved placement that takes precedence over the sizes and centring above.
  std::optional<WindowGeometry> restore;
};

// One entry of the primary menu that every window shows in its header bar, or a keyboard
// shortcut alone. Using either reports its id to HostEvents::menu_item.
struct MenuEntry {
  std::string id;
  std::string text;      // empty: a shortcut with no visible item
  std::string shortcut;  // GTK accelerator syntax ("<Primary>q"); empty: none
};

// Sections of the primary menu, shown with separators between them.
using Menu = std::vector<std::vector<MenuEntry>>;

// The keyboard shortcuts window: groups of shortcuts, each with its accelerator (GTK syntax)
// and what it does.
struct ShortcutGroup {
  std::string title;
  std::vector<std::pair<std::string, std::string>> shortcuts;  // accelerator, description
};
struct ShortcutsHelp {
  std::string title;
  std::vector<ShortcutGroup> groups;
};

// The colour scheme the desktop asks applications to use; none: it states no preference.
enum class ColourScheme { none, dark, light };

// One IPC message of a page: the calling window (empty when the webview belongs to no
// labelled window), the URL of the page that sent it, and the message as JSON.
struct IpcCall {
  std::string window_label;
  std::string page_url;
  nlohmann::json message;
};

// Answers the page's promise: a value resolves it, an error text rejects it.
// Safe to call from any thread, at most once.
using IpcReply = std::function<void(std::expected<nlohmann::json, std::string>)>;

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct HostEvents {
  // Answers every request of the own asset scheme; called on the main thread.
  std::function<SchemeResponse(const std::string& path)> scheme;
  std::function<void(const IpcCall&, IpcReply)> ipc;
  // Once, on the main thread, when the primary instance starts. An error aborts start-up.
  std::function<std::expected<void, std::string>()> setup;
  // The running copy learns that the program was launched again.
  std::function<void()> second_launch;
  // A menu entry or its shortcut was used in the window with that label.
  std::function<void(const std::string& id, const std::string& window_label)> menu_item;
  // A window is gone (closed by the user, by the program or at quit), with its last placement.
  std::function<void(const std::string& label, const WindowGeometry&)> window_closed;
  // The final exit: the last window closed or Quit was chosen.
  std::function<void()> exit;
};

// Every method except post_to_main must be called on the main thread.
class WebviewHost {
 public:
  virtual ~WebviewHost() = default;

  // Runs the event loop until the application exits: the exit status, or the setup error.
  virtual std::expected<int, std::string> run(HostEvents events) = 0;

  virtual std::expected<void, std::string> create_window(const WindowSpec& spec) = 0;
  virtual bool has_window(const std::string& label) const = 0;
  virtual std::expected<void, std::string> focus_window(const std::string& label) = 0;
  virtual std::expected<void, std::string> close_window(const std::string& label) = 0;
  virtual std::expected<void, std::string> evaluate_script(const std::string& label,
                                                           const std::string& script) = 0;
  // Shown by every window created afterwards; the shortcuts work in every window.
  virtual std::expected<void, std::string> install_menu(const Menu& menu) = 0;
  // Shows the shortcuts window over the window with that label (or alone when it is gone).
  virtual std::expected<void, std::string> show_shortcuts(const std::string& label, const ShortcutsHelp& help) = 0;
  // The desktop's preference as read at start-up (the settings portal, else GTK's setting).
  virtual ColourScheme desktop_colour_scheme() const = 0;

  // Any thread: runs fn on the main thread, in posting order.
  virtual std::expected<void, std::string> post_to_main(std::function<void()> fn) = 0;
  // Runs fn on the main thread once delay has passed, whichever window has focus, if the
  // event loop still runs then.
  virtual void post_to_main_after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
};

}  // namespace corvane::platform
