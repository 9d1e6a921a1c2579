/*
 * Opens URLs through xdg-open in two ways. open returns as soon as the process is started and
 * reports only a failure to start; open_and_wait goes through run_xdg_open_and_wait and also
 * learns of a failing exit. Callers see just the UrlOpener interface.
 */
#include "platform/gtk/xdg_url_opener.h"

#include <glib.h>

#include "platform/gtk/wait_for_opener.h"

namespace corvane::platform {

namespace {

class XdgUrlOpener final : public UrlOpener {
 public:
  std::expected<void, std::string> open(const std::string& url) override {
    // GLib reaps the child itself (it double-forks when we do not ask to reap).
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                       &error)) {
      // The text is copied before g_clear_error frees it.
      std::string message = error ? error->message : "could not start xdg-open";
      g_clear_error(&error);
      return std::unexpected(message);
    }
    return {};
  }
  std::expected<void, std::string> open_and_wait(const std::string& url) override {
    // Uses the default grace, so the calling thread can block for about five seconds.
    return run_xdg_open_and_wait(url);
  }
};

}  // namespace

std::unique_ptr<UrlOpener> make_xdg_url_opener() { return std::make_unique<XdgUrlOpener>(); }

}  // namespace corvane::platform
