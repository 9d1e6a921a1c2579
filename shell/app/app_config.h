#pragma once
// The application's fixed configuration, resolved once at start.
#include <expected>
#include <filesystem>
#include <string>

namespace corvane::app {

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string app_id;
  std::string service_origin;
  std::filesystem::path window_state_file;
  std::filesystem::path data_dir;   // the pages' storage
  std::filesystem::path cache_dir;
};

// From the build settings and the user's base directories. Fails when a setting is unusable.
std::expected<AppConfig, std::string> build_app_config(const std::filesystem::path& config_home,
                                                       const std::filesystem::path& data_home,
                                                       const std::filesystem::path& cache_home);

// An origin is a scheme (http or https), a host and an optional port, nothing else.
bool is_origin(std::string_view text);

}  // namespace corvane::app
