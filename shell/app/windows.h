#pragma once
// Opening, focusing and closing the program's windows by label. Main thread only.
#include <expected>
#include <string>

#include "app/window_table.h"

namespace corvane::app {

struct AppContext;

class WindowManager {
 public:
  explicit WindowManager(AppContext& ctx) : ctx_(ctx) {}

  // Each focuses the window when it exists, otherwise creates it; the error is the creation error.
  std::expected<void, std::string> open_launcher();
  std::expected<void, std::string> open_about();
  std::expected<void, std::string> open_update_ready();
  // A newly created outdated window closes the launcher, vault and About windows.
  std::expected<void, std::string> open_outdated();
  // Failures are shown in the launcher, not returned.
  void open_vault(const std::string& token, const std::string& device);

  bool exists(const std::string& label) const;
  void focus(const std::string& label);  // errors ignored
  void close(const std::string& label);  // errors ignored
  void close_all();                      // every open window; the program ends with the last

  // The vault page reached the sign-out sentinel or the service's sign-in page.
  void sign_out();
  // http, https and mailto go to the desktop's handler; anything else is ignored.
  void open_externally(const std::string& url);

 private:
  std::expected<bool, std::string> open_or_focus(const WindowRow& row, const std::string& script);
  std::string page_url(const WindowRow& row) const;

  AppContext& ctx_;
};

}  // namespace corvane::app
