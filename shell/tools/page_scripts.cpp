// Test tool: prints the scripts the shell injects into its pages, so page tests in a browser
// inject the shell's own text rather than a copy. Not installed with the program.
// Usage: corvane-page-scripts marker
//        corvane-page-scripts vault PAGE_ORIGIN SESSION_JSON
//        corvane-page-scripts request lock|session-lock|settings
//        corvane-page-scripts theme light|dark
//   SESSION_JSON: {"apiOrigin", "token", "device", "appVersion"}, each a string
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/scripts.h"

namespace {

int usage() {
  std::cerr << "usage: corvane-page-scripts marker | vault PAGE_ORIGIN SESSION_JSON | request NAME | theme NAME\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using corvane::app::SessionValues;
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "marker" && argc == 2) {
    std::cout << corvane::app::desktop_marker_script();
    return 0;
  }
  if ((what == "request" || what == "theme") && argc == 3) {
    using corvane::app::PageRequest;
    using corvane::platform::ColourScheme;
    const std::string name = argv[2];
    if (what == "theme" && (name == "light" || name == "dark")) {
      std::cout << corvane::app::desktop_theme_script(name == "light" ? ColourScheme::light : ColourScheme::dark);
      return 0;
    }
    if (what == "request" && (name == "lock" || name == "session-lock" || name == "settings")) {
      std::cout << corvane::app::page_request_script(name == "lock"           ? PageRequest::lock
                                                     : name == "settings"     ? PageRequest::settings
                                                                              : PageRequest::session_lock);
      return 0;
    }
    return usage();
  }
  if (what != "vault" || argc != 4) return usage();
  nlohmann::json session = nlohmann::json::parse(argv[3], nullptr, false);
  if (!session.is_object()) return usage();
  auto text = [&](const char* name) -> std::string {
    auto it = session.find(name);
    return it != session.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string origin = text("apiOrigin"), token = text("token"), device = text("device"),
                    version = text("appVersion");
  std::cout << corvane::app::vault_window_script(SessionValues{origin, token, device, version}, argv[2]);
  return 0;
}
