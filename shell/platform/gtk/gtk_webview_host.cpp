/*
 * Runs the program's windows as GTK windows with one WebKit view each, and passes what happens in
 * them to the HostEvents callbacks. run() starts GTK and the application; the first activation
 * creates the web context and calls setup, and windows can be created only from then on. Page
 * messages, menu choices and replies go through post_to_main(), so they run outside the callback
 * that raised them. Each window's record is handed to its signal handlers and is deleted in
 * on_destroy(), whichever way the window closes.
 */
#include "platform/gtk/gtk_webview_host.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/colour_scheme.h"
#include "platform/gtk/desktop_session.h"
#include "platform/gtk/save_dialogs.h"
#include "platform/gtk/shortcuts_window.h"
#include "platform/gtk/web_languages.h"
#include "platform/gtk/window_frame.h"
#include "platform/gtk/work_area.h"

namespace corvane::platform {

namespace {

class GtkWebviewHost;

// Allocated in create_window() and deleted in on_destroy(); the map and the signal handlers hold
// plain pointers to it. It owns a reference to content, while window and view belong to GTK.
struct HostWindow {
  GtkWebviewHost* host = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // Stays null when the window is created before a menu is installed.
  GtkWidget* menu_button = nullptr;
  gulong ipc_signal = 0;
  std::function<NavigationDecision(const std::string&)> on_navigate;
  WindowGeometry geometry;  // last normal (not maximized, not fullscreen) placement and the flags
};

// Carries a closure through GLib's untyped user data. The source's destroy function deletes it.
struct Posted {
  std::function<void()> fn;
};

// Both pointers own a reference, taken in on_ipc() and dropped in answer().
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
};

class GtkWebviewHost final : public WebviewHost {
 public:
  explicit GtkWebviewHost(GtkHostOptions options) : options_(std::move(options)) {}
  // These pointers stay null until run() gets far enough to set them, so a host that never ran has
  // nothing to release.
  ~GtkWebviewHost() override {
    if (menu_model_) g_object_unref(menu_model_);
    if (context_) g_object_unref(context_);
    if (app_) g_object_unref(app_);
  }

  std::expected<int, std::string> run(HostEvents events) override;
  std::expected<void, std::string> create_window(const WindowSpec& spec) override;
  bool has_window(const std::string& label) const override { return windows_.contains(label); }
  std::expected<void, std::string> focus_window(const std::string& label) override;
  std::expected<void, std::string> close_window(const std::string& label) override;
  std::expected<void, std::string> evaluate_script(const std::string& label, const std::string& script) override;
  std::expected<void, std::string> install_menu(const Menu& menu) override;
  std::expected<void, std::string> show_shortcuts(const std::string& label, const ShortcutsHelp& help) override {
    auto it = windows_.find(label);
    // An unknown label is no error here, unlike in focus_window(): the shortcuts are shown with a
    // null window.
    show_shortcuts_window(help, it == windows_.end() ? nullptr : GTK_WINDOW(it->second->window));
    return {};
  }
  ColourScheme desktop_colour_scheme() const override { return desktop_scheme_; }
  std::expected<void, std::string> post_to_main(std::function<void()> fn) override;
  void post_to_main_after(std::chrono::milliseconds delay, std::function<void()> fn) override;

 private:
  static void on_activate(GApplication*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static gboolean on_ipc(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer);
  static void on_realize(GtkWidget*, gpointer);
  static void on_destroy(GtkWidget*, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
  static void on_scheme_request(WebKitURISchemeRequest*, gpointer);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer);
  static void on_menu_action(GSimpleAction*, GVariant*, gpointer);
  static void on_show_menu(GSimpleAction*, GVariant*, gpointer);

  void create_context();
  void answer(std::uint64_t id, const std::expected<nlohmann::json, std::string>& result);
  GtkWidget* header_bar(HostWindow* w, const WindowSpec& spec);
  void destroy_all_windows();

  GtkHostOptions options_;
  HostEvents events_;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  // An entry leaves the map only in on_destroy(), so a label found here belongs to a window that
  // has not been destroyed.
  std::map<std::string, HostWindow*> windows_;
  std::map<std::uint64_t, PendingReply> pending_replies_;  // main thread only
  GMenuModel* menu_model_ = nullptr;
  std::uint64_t last_reply_id_ = 0;
  // Tells the first activation from a later launch, and tells run() whether exit is due.
  bool activated_ = false;
  ColourScheme desktop_scheme_ = ColourScheme::none;
  // Carries a setup failure out of on_activate(), which cannot return one, to run().
  std::optional<std::string> setup_error_;
  // Atomic because post_to_main() reads it on whatever thread calls, while run() changes it on the
  // main one.
  std::atomic<bool> accepting_posts_{false};
  // Load times are counted from the construction of the host.
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

std::expected<int, std::string> GtkWebviewHost::run(HostEvents events) {
  // The window class is the application id, as the launcher's StartupWMClass says, so docks
  // match windows to their launcher. GTK derives the class from the name at init.
  g_set_prgname(options_.app_id.c_str());
  // GTK would end the process with its own warning; say why in the program's words instead.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(no_display_reason());
  // Set after GTK's start, because the default class is the program name with its first letter
  // capitalised, and this one has to equal the id exactly.
  gdk_set_program_class(options_.app_id.c_str());
  set_window_icons(options_.icon_files, options_.app_id);
  desktop_scheme_ = read_desktop_scheme();
  set_frames_dark(desktop_scheme_ != ColourScheme::light);
  // In place before the application can activate, as on_activate() reads them.
  events_ = std::move(events);
  app_ = gtk_application_new(options_.app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
  // Set before the loop is entered, because setup runs inside it and may already post.
  accepting_posts_ = true;
  // The command line is not ours to parse here; a second launch only activates the first.
  int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
  // Nothing runs posted closures once the loop has ended, so later posts are refused rather than
  // queued in vain.
  accepting_posts_ = false;
  // A failed setup returns its error and skips the exit callback.
  if (setup_error_) return std::unexpected(*setup_error_);
  // A second process hands its activation to the first one, so activated_ stays false there and
  // exit is not called.
  if (activated_ && events_.exit) events_.exit();
  return status;
}

void GtkWebviewHost::on_activate(GApplication*, gpointer data) {
  auto* self = static_cast<GtkWebviewHost*>(data);
  if (self->activated_) {
    if (self->events_.second_launch) self->events_.second_launch();
    return;
  }
  self->activated_ = true;
  self->create_context();
  // No setup callback counts as success.
  auto ok = self->events_.setup ? self->events_.setup() : std::expected<void, std::string>{};
  if (!ok) {
    self->setup_error_ = ok.error();
    // Setup may have opened windows before it failed. Destroying them runs on_destroy() for each,
    // which frees their records.
    self->destroy_all_windows();
    g_application_quit(G_APPLICATION(self->app_));
  }
}

// Builds the one context all views share, so the pages have storage, cache, languages and the
// custom scheme in common. It runs once, before the first view, because the sandbox must be
// switched on before a web process starts.
void GtkWebviewHost::create_context() {
  std::string data = options_.data_dir.string();
  std::string cache = options_.cache_dir.string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  // The context keeps its own reference to the manager.
  g_object_unref(manager);
  // The web processes handle decrypted secrets: keep them in the sandbox.
  webkit_web_context_set_sandbox_enabled(context_, TRUE);
  // This model keeps the least in memory of those WebKit offers.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  use_session_languages(context_);
  webkit_web_context_register_uri_scheme(context_, options_.scheme.c_str(), on_scheme_request, this, nullptr);
  ask_where_to_save(context_, options_.save_texts);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Secure and CORS-enabled, never local: local breaks same-origin fetch, workers and import().
  webkit_security_manager_register_uri_scheme_as_secure(security, options_.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, options_.scheme.c_str());
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

// Answers a page's request for the custom scheme within the call: the path goes to the scheme
// callback, and the body comes back to WebKit as a memory stream. With no callback the page gets
// an empty 404.
void GtkWebviewHost::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkWebviewHost*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  SchemeResponse answer;
  if (self->events_.scheme) {
    answer = self->events_.scheme(path ? path : "/");
  } else {
    answer.status = 404;
  }
  // g_bytes_new copies the body, so the stream stays valid when WebKit reads it after the local
  // answer is gone.
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, answer.status, nullptr);
  if (!answer.content_type.empty()) webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  // The type also as a header, so that a page's fetch of its own files sees it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!answer.content_type.empty()) soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The order of the steps matters. The content manager gets its script and message handler before
// the view is built around it, and the window gets its sizes, saved placement and handlers before
// it is shown. Loading and showing come last, so no page event arrives before its handler. Both
// errors return before anything is allocated.
std::expected<void, std::string> GtkWebviewHost::create_window(const WindowSpec& spec) {
  if (!context_) return std::unexpected(std::string("the application is not running"));
  // The label is the only key the other methods have, so a second window with the same one would
  // hide the first.
  if (windows_.contains(spec.label)) return std::unexpected("window " + spec.label + " already exists");

  auto* w = new HostWindow;
  w->host = this;
  w->label = spec.label;
  w->on_navigate = spec.on_navigate;

  w->content = webkit_user_content_manager_new();
  if (!spec.user_script.empty()) {
    // Runs in the top frame only and before the page's own scripts, which can therefore rely on
    // what it sets up. Embedded frames do not get it.
    WebKitUserScript* script =
        webkit_user_script_new(spec.user_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->content, script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content, options_.ipc_handler.c_str(),
                                                                         nullptr);
  // The handler name is the signal's detail, so on_ipc() receives only messages sent to that
  // handler.
  std::string signal = "script-message-with-reply-received::" + options_.ipc_handler;
  w->ipc_signal = g_signal_connect(w->content, signal.c_str(), G_CALLBACK(on_ipc), w);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.console_to_stdout);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Our pages are documents, not animations: composited through GL (software GL on machines without
  // a GPU), every caret blink and every ticking countdown re-composited the whole window, about
  // three times the idle cost of painting just the changed area.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // The context, the content manager and the automation flag can be given only at construction,
  // hence g_object_new with properties.
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                         w->content, "settings", settings, "is-controlled-by-automation",
                                         options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  follow_page_theme(w->view);
  if (options_.trace_loads) g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);

  w->window = gtk_application_window_new(app_);
  GtkWindow* window = GTK_WINDOW(w->window);
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_resizable(window, spec.resizable);
  // Comes after the window is created, because header_bar() adds its actions to w->window.
  GtkWidget* titlebar = header_bar(w, spec);
  gtk_window_set_titlebar(window, titlebar);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  // At a high scale the table's sizes may exceed the screen: shrink them to the work area.
  // The header bar is measured shown; the client-side frame adds a few pixels around it all.
  std::optional<WorkArea> area = primary_work_area();
  constexpr int frame_border = 12;
  int header_height = 0;
  gtk_widget_show_all(titlebar);
  gtk_widget_get_preferred_height(titlebar, nullptr, &header_height);
  // Takes the frame off both sides of the work area: 1920 by 1040 leaves 1908 by 1028, and the
  // header height is passed separately. With no known work area the asked size stands.
  auto fit = [&](PageSize asked) {
    if (!area) return asked;
    return fit_to_work_area(asked, area->width - frame_border, area->height - frame_border, header_height);
  };
  const PageSize size = fit({spec.width, spec.height, spec.min_width, spec.min_height});
  // With a header bar the default size is the content's: the page gets exactly the table's size.
  if (spec.resizable) {
    gtk_window_set_default_size(window, size.width, size.height);
    // The minimum is set on the view rather than the window, so it is the page that cannot get
    // smaller. Zero for both means no minimum.
    if (size.min_width > 0 || size.min_height > 0) {
      gtk_widget_set_size_request(GTK_WIDGET(w->view), size.min_width, size.min_height);
    }
  } else {
    // A fixed window is exactly as large as its page.
    gtk_widget_set_size_request(GTK_WIDGET(w->view), size.width, size.height);
  }
  if (spec.always_on_top) gtk_window_set_keep_above(window, TRUE);
  // Left for on_realize(), which does not see the spec. The pointer value itself holds the 1 or 0,
  // so there is nothing to free.
  g_object_set_data(G_OBJECT(w->window), "cv-minimizable", GINT_TO_POINTER(spec.minimizable ? 1 : 0));

  bool placed = false;
  if (spec.restore) {
    const WindowGeometry& g = *spec.restore;
    // A saved size counts only for a resizable window and only when both sides are positive. It is
    // fitted again, as the screen may be smaller than when it was saved; the minimum has been set
    // above, hence the zeros.
    if (spec.resizable && g.width > 0 && g.height > 0) {
      const PageSize restored = fit({g.width, g.height, 0, 0});
      gtk_window_set_default_size(window, restored.width, restored.height);
    }
    // A position needs both coordinates. With only one, the window is treated as having no saved
    // place and can still be centred.
    if (g.x && g.y) {
      gtk_window_move(window, *g.x, *g.y);
      placed = true;
    }
    // Comes after the normal size is set, so the window has a size to return to when it leaves
    // this state.
    if (g.maximized) gtk_window_maximize(window);
    if (g.fullscreen) gtk_window_fullscreen(window);
  }
  if (spec.centred && !placed) gtk_window_set_position(window, GTK_WIN_POS_CENTER);

  // Showing the window below realizes it and sends the first configure event, so these handlers
  // have to be connected by then.
  g_signal_connect(w->window, "realize", G_CALLBACK(on_realize), w);
  g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), w);
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_window_state), w);
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w);
  // A close request of the page or of a WebDriver client closes the window as the user would.
  g_signal_connect_swapped(w->view, "close", G_CALLBACK(gtk_widget_destroy), w->window);

  // Entered before the load starts, so callbacks that look the window up by its label find it.
  windows_[spec.label] = w;
  webkit_web_view_load_uri(w->view, spec.url.c_str());
  gtk_widget_show_all(w->window);
  gtk_window_present(window);
  return {};
}

// Tells the window manager which functions a window that may not be minimized still has: move and
// close, plus resize and maximize if it is resizable. This waits for realize because there is no
// GdkWindow earlier.
void GtkWebviewHost::on_realize(GtkWidget* widget, gpointer) {
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk || GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "cv-minimizable"))) return;
  int functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
  if (gtk_window_get_resizable(GTK_WINDOW(widget))) functions |= GDK_FUNC_RESIZE | GDK_FUNC_MAXIMIZE;
  gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
}

// Records the placement only in the normal state, so the one to restore survives: once the
// maximized flag is set on a 900 by 600 window, larger sizes are ignored and it still reports 900
// by 600.
gboolean GtkWebviewHost::on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* w = static_cast<HostWindow*>(data);
  if (!w->geometry.maximized && !w->geometry.fullscreen) {
    GtkWindow* window = GTK_WINDOW(widget);
    int x = 0, y = 0;
    // These getters pair with gtk_window_move and gtk_window_set_default_size, through which
    // create_window() puts the values back.
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &w->geometry.width, &w->geometry.height);
    w->geometry.x = x;
    w->geometry.y = y;
  }
  // FALSE lets GTK go on with its own handling of the event.
  return FALSE;
}

gboolean GtkWebviewHost::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* w = static_cast<HostWindow*>(data);
  // The new state lists all flags in force, so leaving the maximized state clears the flag as
  // well.
  w->geometry.maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  w->geometry.fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  return FALSE;
}

// The single end of a window's record, reached from close_window(), from the user's or the page's
// close, and from destroy_all_windows().
void GtkWebviewHost::on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<HostWindow*>(data);
  GtkWebviewHost* self = w->host;
  // The content manager can outlive this record, as the view refers to it too. A later message
  // must not reach on_ipc() with a deleted pointer.
  if (w->ipc_signal) g_signal_handler_disconnect(w->content, w->ipc_signal);
  g_object_unref(w->content);
  auto it = self->windows_.find(w->label);
  // Removed before the closing is reported, so the callback sees the window gone and may reuse its
  // label. The comparison makes sure that only this window's own entry is erased.
  if (it != self->windows_.end() && it->second == w) self->windows_.erase(it);
  // The width stays 0 until on_configure() has recorded a normal placement; without one there is
  // no geometry to report.
  if (self->events_.window_closed && w->geometry.width > 0) self->events_.window_closed(w->label, w->geometry);
  delete w;
}

void GtkWebviewHost::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* w = static_cast<HostWindow*>(data);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - w->host->started_);
  // Prints the label and the milliseconds since the host was made, for example "load-finished main
  // 412".
  std::printf("load-finished %s %lld\n", w->label.c_str(), static_cast<long long>(ms.count()));
  // Output into a pipe is buffered in blocks, so without the flush a waiting reader would not see
  // the line yet.
  std::fflush(stdout);
}

// A request for a new window (a link with a target, window.open) never gets one: the window's
// navigation policy sees its URL, so a web link reaches the system browser, and the request
// itself is refused. Left to WebKit, it would be dropped without a word.
gboolean route_new_window(HostWindow* w, WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The decision is dropped on purpose: whatever the policy answers, no new window opens.
  if (w->on_navigate && uri) (void)w->on_navigate(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Returning TRUE tells WebKit that the decision has been made here; FALSE leaves it to WebKit.
gboolean GtkWebviewHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<HostWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return route_new_window(w, decision);
  // Responses (downloads) keep WebKit's defaults.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  if (!w->on_navigate) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A missing address is put to the policy as empty text, because a std::string cannot be built
  // from a null pointer.
  switch (w->on_navigate(uri ? uri : "")) {
    case NavigationDecision::allow: webkit_policy_decision_use(decision); break;
    case NavigationDecision::download: webkit_policy_decision_download(decision); break;
    case NavigationDecision::cancel: webkit_policy_decision_ignore(decision); break;
  }
  return TRUE;
}

// Turns a page's message into a call with a delayed answer. The message becomes JSON, the reply
// object is kept under a number, and the call is queued for the ipc callback. That callback
// answers through respond, which queues answer() to settle the page's promise.
gboolean GtkWebviewHost::on_ipc(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer data) {
  auto* w = static_cast<HostWindow*>(data);
  GtkWebviewHost* self = w->host;
  IpcCall call;
  call.window_label = w->label;
  // The address is read as the message arrives, since the view may have moved to another page by
  // the time the queued call runs.
  const char* uri = webkit_web_view_get_uri(w->view);
  call.page_url = uri ? uri : "";
  char* json_text = jsc_value_to_json(value, 0);
  // The last argument turns exceptions off, so text that does not parse gives a discarded value,
  // which becomes null below. An exception must not travel through WebKit's C code.
  call.message = nlohmann::json::parse(json_text ? json_text : "null", nullptr, false);
  g_free(json_text);
  if (call.message.is_discarded()) call.message = nullptr;

  // The page's promise stays pending until the reply is used, possibly from a worker thread.
  // The WebKit objects stay on the main thread, keyed by a number the reply carries.
  const std::uint64_t id = ++self->last_reply_id_;
  // WebKit lends both objects for the length of this callback, so each needs a reference to last
  // until the answer.
  self->pending_replies_.emplace(id, PendingReply{webkit_script_message_reply_ref(reply),
                                                  JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
  // Shared by all copies of respond, so the first answer counts whichever copy gives it.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  IpcReply respond = [self, id, answered](std::expected<nlohmann::json, std::string> result) {
    // exchange sets the flag and returns its old value in one step, so when two threads answer at
    // once only one goes on.
    if (answered->exchange(true)) return;
    (void)self->post_to_main([self, id, result = std::move(result)] { self->answer(id, result); });
  };
  // Handled from the main loop, in arrival order, outside WebKit's callback: a command may
  // close the very window that sent it.
  (void)self->post_to_main([self, call = std::move(call), respond] {
    if (self->events_.ipc) {
      self->events_.ipc(call, respond);
    } else {
      // Rejects the page's promise, which would otherwise stay pending.
      respond(std::unexpected(std::string("no command handler")));
    }
  });
  // TRUE tells WebKit that the reply is being handled, even though it comes later.
  return TRUE;
}

// Settles the promise kept under this number: a result resolves it and an error text rejects it.
// It must run on the main thread, which respond ensures by posting it.
void GtkWebviewHost::answer(std::uint64_t id, const std::expected<nlohmann::json, std::string>& result) {
  auto it = pending_replies_.find(id);
  if (it == pending_replies_.end()) return;
  // The entry is taken out first, so each number is answered at most once.
  PendingReply pending = it->second;
  pending_replies_.erase(it);
  if (result) {
    std::string text = result->dump();
    // A JavaScript value belongs to a context, which is why the page's own was kept along with the
    // reply.
    JSCValue* value = jsc_value_new_from_json(pending.js, text.c_str());
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(pending.reply, result.error().c_str());
  }
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.js);
}

std::expected<void, std::string> GtkWebviewHost::focus_window(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected("no window " + label);
  // Presenting also brings back a minimized window.
  gtk_window_present_with_time(GTK_WINDOW(it->second->window), GDK_CURRENT_TIME);
  return {};
}

std::expected<void, std::string> GtkWebviewHost::close_window(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected("no window " + label);
  // on_destroy() runs inside this call, erases the entry and deletes the record, so the iterator
  // must not be used afterwards.
  gtk_widget_destroy(it->second->window);
  return {};
}

std::expected<void, std::string> GtkWebviewHost::evaluate_script(const std::string& label, const std::string& script) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected("no window " + label);
  // No callback is given, so the script's result and its errors go unreported. Success means only
  // that the window exists and the script was handed over.
  webkit_web_view_evaluate_javascript(it->second->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

void GtkWebviewHost::destroy_all_windows() {
  // Collected first, because each destroy erases an entry of windows_ through on_destroy(), which
  // would invalidate the iterator of a loop over the map.
  std::vector<GtkWidget*> all;
  for (const auto& [label, w] : windows_) all.push_back(w->window);
  for (GtkWidget* window : all) gtk_widget_destroy(window);
}

// The title, the desktop's own window buttons, and the primary menu behind a menu button, whose
// entries and shortcuts are window actions: the program learns which window they were used in.
GtkWidget* GtkWebviewHost::header_bar(HostWindow* w, const WindowSpec& spec) {
  GtkWidget* bar = make_header_bar(spec.title, spec.minimizable);
  // One action serves all entries: the entry's id travels as its string parameter.
  GSimpleAction* chosen = g_simple_action_new(menu_action, G_VARIANT_TYPE_STRING);
  g_signal_connect(chosen, "activate", G_CALLBACK(on_menu_action), w);
  g_action_map_add_action(G_ACTION_MAP(w->window), G_ACTION(chosen));
  g_object_unref(chosen);
  // Decided once per window, so a menu has to be installed before the window is created for it to
  // get the button and the F10 action.
  if (menu_model_) {
    w->menu_button = make_menu_button(menu_model_, options_.menu_button_label);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), w->menu_button);
    // F10 opens the primary menu, as in other GNOME programs.
    GSimpleAction* show = g_simple_action_new("show-menu", nullptr);
    g_signal_connect(show, "activate", G_CALLBACK(on_show_menu), w);
    g_action_map_add_action(G_ACTION_MAP(w->window), G_ACTION(show));
    g_object_unref(show);
  }
  return bar;
}

// Handled from the main loop, outside the key or menu callback: the entry may close the very
// window it was used in.
void GtkWebviewHost::on_menu_action(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto* w = static_cast<HostWindow*>(data);
  GtkWebviewHost* self = w->host;
  if (!parameter || !self->events_.menu_item) return;
  // Copied, because the text belongs to the variant, which may be gone when the closure runs. The
  // label is copied too, as the record may have been deleted by then.
  std::string id = g_variant_get_string(parameter, nullptr);
  (void)self->post_to_main([self, id, label = w->label] { self->events_.menu_item(id, label); });
}

void GtkWebviewHost::on_show_menu(GSimpleAction*, GVariant*, gpointer data) {
  auto* w = static_cast<HostWindow*>(data);
  if (w->menu_button) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w->menu_button), TRUE);
}

std::expected<void, std::string> GtkWebviewHost::install_menu(const Menu& menu) {
  if (!app_) return std::unexpected(std::string("the application is not running"));
  for (const auto& entries : menu) {
    for (const MenuEntry& entry : entries) {
      if (entry.shortcut.empty()) continue;
      // In a detailed action name the parameter follows two colons, so an entry with the id "lock"
      // gives a name ending in "::lock", and its shortcut fires the shared action with that id.
      std::string detailed = std::string("win.") + menu_action + "::" + entry.id;
      // GTK takes a list that ends in a null pointer, here with a single shortcut.
      const char* accels[] = {entry.shortcut.c_str(), nullptr};
      gtk_application_set_accels_for_action(app_, detailed.c_str(), accels);
    }
  }
  const char* show_menu[] = {"F10", nullptr};
  gtk_application_set_accels_for_action(app_, "win.show-menu", show_menu);
  if (menu_model_) g_object_unref(menu_model_);
  menu_model_ = build_menu_model(menu);  // shown by every window created from now on
  return {};
}

// May be called from any thread, as GLib locks the main context while adding a source. Closures of
// equal priority run in the order they were posted.
std::expected<void, std::string> GtkWebviewHost::post_to_main(std::function<void()> fn) {
  if (!accepting_posts_) return std::unexpected(std::string("the main loop is not running"));
  // An idle source, not g_main_context_invoke: posting from the main thread must not run the
  // closure before the caller returns.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        static_cast<Posted*>(data)->fn();
        // Makes the closure run once; GLib then calls the destroy function, which deletes it.
        return G_SOURCE_REMOVE;
      },
      new Posted{std::move(fn)}, [](gpointer data) { delete static_cast<Posted*>(data); });
  return {};
}

// Works like post_to_main() but does not check whether the loop runs, and reports nothing back.
// The delay is converted to an unsigned number, so it must not be negative.
void GtkWebviewHost::post_to_main_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        static_cast<Posted*>(data)->fn();
        return G_SOURCE_REMOVE;
      },
      new Posted{std::move(fn)}, [](gpointer data) { delete static_cast<Posted*>(data); });
}

// Runs when a WebDriver client opens a session. It gives the session the program's name and
// connects the handler that supplies its first view.
void GtkWebviewHost::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* self = static_cast<GtkWebviewHost*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->options_.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

// The driver asks for a browsing context to start with: hand it the program's own front
// window; every other window is reachable through the driver's window handles.
WebKitWebView* GtkWebviewHost::on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* self = static_cast<GtkWebviewHost*>(data);
  // The "vault" window is preferred to "main". With neither open, the first label in alphabetical
  // order is used, and with no window at all the driver gets null.
  for (const char* label : {"vault", "main"}) {
    auto it = self->windows_.find(label);
    if (it != self->windows_.end()) return it->second->view;
  }
  return self->windows_.empty() ? nullptr : self->windows_.begin()->second->view;
}

}  // namespace

// Only stores the options and starts the clock for load times; GTK is not touched until run().
std::unique_ptr<WebviewHost> make_gtk_webview_host(GtkHostOptions options) {
  return std::make_unique<GtkWebviewHost>(std::move(options));
}

}  // namespace corvane::platform
