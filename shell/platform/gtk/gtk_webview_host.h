#pragma once
// The webview host on GTK 3 and WebKitGTK 4.1, with GtkApplication for the single instance.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/save_dialogs.h"
#include "platform/webview_host.h"

namespace corvane::platform {

struct GtkHostOptions {
  std::string app_id;        // also the single-instance name on the session bus
  std::string product_name;  // titles of the standard menu items
  std::string scheme;        // the own asset scheme, served by HostEvents::scheme
  std::string ipc_handler;   // window.webkit.messageHandlers.<ipc_handler>
  std::filesystem::path data_dir;   // the pages' storage (local storage, IndexedDB)
  std::filesystem::path cache_dir;
  std::vector<std::filesystem::path> icon_files;  // the program's icon in its sizes, for every window
  bool automation = false;         // may be driven by WebDriver; test builds only
  bool console_to_stdout = false;  // page console and policy violations; test builds only
  bool trace_loads = false;        // prints "load-finished <label> <ms>" per finished page load
  std::string menu_button_label = "Main Menu";  // the primary menu button's name for screen readers
  SaveDialogTexts save_texts;
};

// run() fails with this host's own sentence when no display can be opened.
std::unique_ptr<WebviewHost> make_gtk_webview_host(GtkHostOptions options);

}  // namespace corvane::platform
