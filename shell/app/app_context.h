#pragma once
// The application handle every command, menu action and background task receives.
// It lives until the process ends. Outside needs that come later (keyring, machine id,
// installer) join as members here, set up by main().
#include <string>

#include "app/pending_update.h"
#include "app/shell_texts.h"
#include "app/task_pool.h"
#include "app/window_state.h"
#include "app/windows.h"
#include "update/updater.h"
#include "platform/installer.h"
#include "platform/url_opener.h"
#include "platform/machine_id.h"
#include "platform/session_watch.h"
#include "platform/webview_host.h"
#include "session/exchange.h"

namespace corvane::session {
class SessionStore;
}

namespace corvane::app {

class SecretClipboard;

struct AppContext {
  AppContext(platform::WebviewHost& host, platform::UrlOpener& opener, Executor& workers, Executor& blocking,
             std::string service_origin, std::string app_version)
      : host(host),
        opener(opener),
        workers(workers),
        blocking(blocking),
        service_origin(std::move(service_origin)),
        app_version(std::move(app_version)),
        windows(*this) {}
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  platform::WebviewHost& host;  // main-thread window work; post_to_main from anywhere
  platform::UrlOpener& opener;
  Executor& workers;   // async commands and background tasks
  Executor& blocking;  // keyring, child processes, loopback listener
  const std::string service_origin;
  const std::string app_version;
  PendingUpdate pending_update;
  WindowStateStore* window_state = nullptr;  // null: placements are not remembered
  WindowManager windows;                     // main thread only
  session::SessionStore* session_store = nullptr;   // null: no session can be kept
  session::RevokeToken revoke_token;                 // called on the worker pool at sign-out
  const platform::MachineId* machine_id = nullptr;  // null: the device id is empty
  update::UpdaterSettings updater_settings;         // feed endpoint and signing key
  update::HttpGet http_get;                         // null: the service counts as unreachable
  platform::Installer* installer = nullptr;         // null: updates cannot be installed
  std::string device_id_app_key;                     // 32 hex digits; the device id is derived with it
  Language language = Language::english;             // of the menu, titles and other shell texts
  platform::SessionWatch* session_watch = nullptr;   // null: the session's lock goes unnoticed
  SecretClipboard* secret_clipboard = nullptr;       // null: the vault cannot copy secrets; main thread only
};

}  // namespace corvane::app
