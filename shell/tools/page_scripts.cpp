// Test tool: prints the scripts the shell injects into its pages, so page tests in a browser
// inject the shell's own text rather than a copy. Not installed with the program.
// Usage: corvane-page-scripts marker
//        corvane-page-scripts vault PAGE_ORIGIN SESSION_JSON
//   SESSION_JSON: {"apiOrigin", "token", "device", "appVersion"}, each a string
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/scripts.h"

namespace {

int usage() {
  std::cerr << "usage: corvane-page-scripts marker | vault PAGE_ORIGIN SESSION_JSON\n";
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
