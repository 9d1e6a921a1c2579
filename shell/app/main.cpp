// The program entry: builds the application context on a large-stack thread, then hands the
// main thread to the GTK event loop until the last window closes.
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include <glib.h>

#include "app/app_config.h"
#include "app/app_context.h"
#include "app/application.h"
#include "app/asset_store.h"
#include "app/commands.h"
#include "app/scripts.h"
#include "app/secret_clipboard.h"
#include "app/shell_texts.h"
#include "build_config.h"
#include "platform/gtk/dbus_session_watch.h"
#include "platform/gtk/gtk_clipboard.h"
#include "platform/gtk/gtk_webview_host.h"
#include "platform/gtk/machine_id_file.h"
#include "platform/gtk/secret_keyring.h"
#include "platform/gtk/single_instance.h"
#include "platform/gtk/web_languages.h"
#include "platform/gtk/xdg_url_opener.h"
#include "session/exchange.h"
#include "session/session_store.h"
#include "update/http_get.h"
#include "update/tree_installer.h"

namespace {

using namespace corvane;

struct ContextBuild {
  std::optional<app::AppConfig> config;
  std::string error;
};

void* build_context(void* data) {
  auto* build = static_cast<ContextBuild*>(data);
  try {
    auto config = app::build_app_config(g_get_user_config_dir(), g_get_user_data_dir(), g_get_user_cache_dir());
    if (config) {
      build->config = std::move(*config);
    } else {
      build->error = config.error();
    }
  } catch (const std::exception& e) {
    build->error = e.what();
  }
  return nullptr;
}

platform::SchemeResponse serve(const std::string& path) {
  assets::AssetResponse asset = assets::serve_asset(path);
  platform::SchemeResponse response{asset.status, std::move(asset.content_type), {}, std::move(asset.body)};
  if (!asset.content_security_policy.empty()) {
    response.headers.emplace_back("Content-Security-Policy", std::move(asset.content_security_policy));
  }
  return response;
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before any window or bus work, so scripts and the updater's checks can ask it.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s %s\n", build::product_name, build::version);
    return 0;
  }
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf(
        "Usage: corvane-vault [--help | --version]\n"
        "\n"
        "%s, the desktop client of your password vault. Run without options to open it;\n"
        "a second launch brings the open window to the front.\n"
        "\n"
        "  -h, --help   show this help and exit\n"
        "  --version    show the version and exit\n",
        build::product_name);
    return 0;
  }
  platform::GtkHostOptions options;
#if CV_TEST_HOOKS
  // Test builds only: a release build ignores these switches like any other argument.
  options.console_to_stdout = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
    if (std::strcmp(argv[i], "--trace-loads") == 0) options.trace_loads = true;
  }
#else
  (void)argc;
  (void)argv;
#endif

  ContextBuild build;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 8 * 1024 * 1024) != 0 ||
      pthread_create(&thread, &attr, build_context, &build) != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    return 1;
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!build.config) {
    std::fprintf(stderr, "the generated application context failed during creation: %s\n", build.error.c_str());
    return 1;
  }
  const app::AppConfig& config = *build.config;

  // The shell speaks the language the pages pick from the same session languages.
  const app::Language language = app::shell_language(platform::session_language_tags());
  options.menu_button_label = app::translate(app::texts::main_menu, language);
  options.save_texts = {app::translate(app::texts::save_title, language),
                        app::translate(app::texts::save_cancel, language),
                        app::translate(app::texts::save_accept, language)};

  options.app_id = config.app_id;
  options.product_name = config.product_name;
  options.scheme = std::string(app::asset_scheme);
  options.ipc_handler = app::ipc_handler_name;
  options.data_dir = config.data_dir;
  options.cache_dir = config.cache_dir;
  // The icons travel inside the program's own folder, so an update brings them along.
  if (auto tree = update::running_install_tree(); tree) {
    for (const char* size : {"32x32", "128x128", "256x256"}) {
      options.icon_files.push_back(tree->folder / "icons" / (std::string(size) + ".png"));
    }
  }

  // Pool tasks may outlive the event loop (a sign-in still waiting for the browser), so the
  // context they reach lives until the process ends.
  auto* host = platform::make_gtk_webview_host(options).release();
  auto* opener = platform::make_xdg_url_opener().release();
  auto* workers = new app::ThreadPool(4);
  auto* blocking = new app::ThreadPool(4);
  auto* ctx = new app::AppContext(*host, *opener, *workers, *blocking, config.service_origin, config.version);
  auto* window_state = new app::WindowStateStore(config.window_state_file);
  window_state->load();
  ctx->window_state = window_state;
  // People find the item in their keyring manager by this name; service and account find it here.
  auto* keyring = new platform::SecretKeyring(config.product_name + " sign-in");
  ctx->session_store = new session::SessionStore(*keyring, config.app_id, "app-session");
  if (auto origin = session::parse_service_origin(config.service_origin); origin) {
    ctx->revoke_token = [origin = *origin](const std::string& token) { return session::revoke_token(origin, token); };
  }
  ctx->machine_id = new platform::MachineIdFile();
  ctx->updater_settings.endpoint = build::feed_endpoint;
  ctx->updater_settings.public_key = build::minisign_pubkey;
  ctx->http_get = update::curl_get;
  if (auto tree = update::running_install_tree(); tree) {
    if (auto running = update::parse_version(config.version); running) {
      ctx->installer = new update::TreeInstaller(*tree, *running, std::vector<std::string>(argv, argv + argc),
                                                 [app_id = config.app_id] { platform::release_single_instance(app_id); });
    }
  }
  ctx->device_id_app_key = build::device_id_app_key;
  ctx->language = language;
  ctx->session_watch = platform::make_dbus_session_watch().release();
  ctx->secret_clipboard = new app::SecretClipboard(*platform::make_gtk_clipboard().release(), *host);

  auto status = host->run(app::host_events(*ctx, serve));
  if (!status) {
    std::fprintf(stderr, "failed to launch %s: %s\n", config.product_name.c_str(), status.error().c_str());
    return 1;
  }
  return *status;
}
