#pragma once
// Remembers each window's placement by label across runs, in one JSON file.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/webview_host.h"

namespace corvane::app {

class WindowStateStore {
 public:
  explicit WindowStateStore(std::filesystem::path file) : file_(std::move(file)) {}

  // A missing or unreadable file leaves the store empty: windows open with their defaults.
  void load();
  // Writes atomically (temporary file, then rename); returns false when it could not.
  bool save() const;

  std::optional<platform::WindowGeometry> get(const std::string& label) const;
  void put(const std::string& label, const platform::WindowGeometry& geometry);

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::map<std::string, platform::WindowGeometry> windows_;
};

// <config dir>/<app id>/.window-state.json
std::filesystem::path window_state_file(const std::filesystem::path& config_dir, const std::string& app_id);

}  // namespace corvane::app
