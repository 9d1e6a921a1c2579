/*
 * Assembles the start-up configuration from build constants and the user's base directories,
 * returning an error text when the origin, the application id or the command permissions do not
 * hold together.
 */
#include "app/app_config.h"

#include <algorithm>

#include "app/commands.h"
#include "app/navigation.h"
#include "app/window_state.h"
#include "build_config.h"

namespace corvane::app {

bool is_origin(std::string_view text) {
  auto url = parse_url(text);
  return url && (url->scheme == "http" || url->scheme == "https") && !url->host.empty() && url->path.empty() &&
         !url->query && !url->fragment && text.find('@') == std::string_view::npos;
}

std::expected<AppConfig, std::string> build_app_config(const std::filesystem::path& config_home,
                                                       const std::filesystem::path& data_home,
                                                       const std::filesystem::path& cache_home) {
  AppConfig config;
  config.product_name = build::product_name;
  config.version = build::version;
  config.app_id = build::app_id;
  config.service_origin = build::service_origin;
  if (!is_origin(config.service_origin)) return std::unexpected("invalid service origin " + config.service_origin);
  // With an empty id, data_dir and cache_dir would be the shared base directories themselves.
  if (config.app_id.empty()) return std::unexpected(std::string("empty application identifier"));
  // Each command must be granted to the group that calls it, as open_vault needs allow-open-vault;
  // a mismatch stops here instead of surfacing later as a refused call.
  for (const Command& command : command_table()) {
    const auto& granted =
        (command.callers == Callers::vault ? vault_capability() : default_capability()).permissions;
    if (std::find(granted.begin(), granted.end(), permission_identifier("allow-", command.name)) == granted.end()) {
      return std::unexpected("no permission for command " + std::string(command.name));
    }
  }
  config.window_state_file = window_state_file(config_home, config.app_id);
  config.data_dir = data_home / config.app_id;
  config.cache_dir = cache_home / config.app_id;
  return config;
}

}  // namespace corvane::app
