// The floor for the start-up benchmark: one GTK window with one sandboxed webview that loads
// the launcher page from the same embedded store, and nothing else (no application object,
// no menu, no injected script, no IPC). Prints "load-finished main <ms>" like the program's
// --trace-loads. The idle benchmark sizes it as the vault window, renders it as the program does
// (--no-compositing: the program's acceleration policy) and gives it a bare page of its own.
#include <chrono>
#include <cstdio>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/asset_store.h"

namespace {

const auto started = std::chrono::steady_clock::now();

void serve(WebKitURISchemeRequest* request, gpointer) {
  auto asset = corvane::assets::serve_asset(webkit_uri_scheme_request_get_path(request));
  GBytes* bytes = g_bytes_new(asset.body.data(), asset.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset.body.size()));
  webkit_uri_scheme_response_set_status(response, asset.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  std::printf("load-finished main %lld\n", static_cast<long long>(ms.count()));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_register_uri_scheme(context, "corvane", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "corvane");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "corvane");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  int width = 440, height = 600;
  const char* page = nullptr;
  bool accelerated = true;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--page" && i + 1 < argc) {
      page = argv[++i];
    } else if (arg == "--size" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2) return 2;
    } else if (arg == "--no-compositing") {
      accelerated = false;
    } else {
      std::fprintf(stderr, "usage: %s [--page FILE] [--size WxH] [--no-compositing]\n", argv[0]);
      return 2;
    }
  }
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  if (!accelerated) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  if (page) {
    gchar* html = nullptr;
    if (!g_file_get_contents(page, &html, nullptr, nullptr)) {
      std::fprintf(stderr, "cannot read %s\n", page);
      return 1;
    }
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html, "corvane://localhost/");
    g_free(html);
  } else {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "corvane://localhost/index.html");
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
