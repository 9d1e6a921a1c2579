/*
 * Holds window geometries in a map by label and converts them to and from a JSON object with one
 * entry per window. load replaces the whole map, get and put touch memory only, and nothing
 * reaches the disk until save. save writes just what the map holds, so an entry that load skipped
 * disappears from the file.
 */
#include "app/window_state.h"

#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

namespace corvane::app {

using nlohmann::json;

namespace {
bool flag(const json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_boolean() && it->get<bool>();
}
}  // namespace

void WindowStateStore::load() {
  windows_.clear();
  std::ifstream in(file_);
  if (!in) return;
  // The false argument turns parse exceptions off: malformed text gives a discarded value, which
  // the is_object test rejects.
  json doc = json::parse(in, nullptr, false);
  if (!doc.is_object()) return;
  for (const auto& [label, entry] : doc.items()) {
    if (!entry.is_object()) continue;
    const auto w = entry.find("width");
    const auto h = entry.find("height");
    // A size such as 440.5 or "440" skips this entry alone; the other windows still load.
    if (w == entry.end() || h == entry.end() || !w->is_number_integer() || !h->is_number_integer()) continue;
    platform::WindowGeometry g;
    g.width = w->get<int>();
    g.height = h->get<int>();
    if (g.width <= 0 || g.height <= 0) continue;
    const auto x = entry.find("x");
    const auto y = entry.find("y");
    // A position counts only as a pair. With x but no y both stay unset, and the size is still
    // used.
    if (x != entry.end() && y != entry.end() && x->is_number_integer() && y->is_number_integer()) {
      g.x = x->get<int>();
      g.y = y->get<int>();
    }
    g.maximized = flag(entry, "maximized");
    g.fullscreen = flag(entry, "fullscreen");
    windows_[label] = g;
  }
}

bool WindowStateStore::save() const {
  json doc = json::object();
  for (const auto& [label, g] : windows_) {
    json entry = {{"width", g.width}, {"height", g.height}, {"maximized", g.maximized}, {"fullscreen", g.fullscreen}};
    if (g.x && g.y) {
      entry["x"] = *g.x;
      entry["y"] = *g.y;
    }
    doc[label] = std::move(entry);
  }
  std::error_code ec;
  // Failure is not tested here, since opening the temporary file then fails too. The rename below
  // sets ec afresh, so the result reflects the rename alone.
  std::filesystem::create_directories(file_.parent_path(), ec);
  std::filesystem::path tmp = file_;
  tmp += ".tmp";
  {
    // The enclosing block closes the stream before the rename.
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return false;
    out << doc.dump(2) << '\n';
    if (!out.flush()) return false;
  }
  std::filesystem::rename(tmp, file_, ec);
  return !ec;
}

std::optional<platform::WindowGeometry> WindowStateStore::get(const std::string& label) const {
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

void WindowStateStore::put(const std::string& label, const platform::WindowGeometry& geometry) {
  windows_[label] = geometry;
}

std::filesystem::path window_state_file(const std::filesystem::path& config_dir, const std::string& app_id) {
  return config_dir / app_id / ".window-state.json";
}

}  // namespace corvane::app
