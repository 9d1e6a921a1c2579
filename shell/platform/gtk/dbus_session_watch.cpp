/*
 * Turns D-Bus signals into going_to_sleep and screen_locked events. start() stores the callback
 * and asks for both buses without waiting; each bus arrives in its own handler on the main loop,
 * which then subscribes. The sleep signal is subscribed at once, while the lock signal first needs
 * this session's object path, from the environment or from logind. The pending calls and the
 * subscriptions carry a plain pointer to the watch, so it must live as long as they can fire.
 */
#include "platform/gtk/dbus_session_watch.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include <gio/gio.h>

namespace corvane::platform {

// Letters stay, and so do digits after the first place; any other byte becomes an underscore and
// two hex digits. "c2" stays "c2" and "a-b" becomes "a_2db". The underscore itself becomes "_5f",
// so two different ids never share a path.
std::string login_session_path(std::string_view session_id) {
  std::string path = "/org/freedesktop/login1/session/";
  // A D-Bus path may not end in a slash, so an empty id still needs one character.
  if (session_id.empty()) return path + "_";
  for (std::size_t i = 0; i < session_id.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(session_id[i]);
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (alpha || (digit && i > 0)) {
      path += static_cast<char>(c);
    } else {
      // Exactly enough for the underscore, two digits and the terminating zero.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "_%02x", c);
      path += escaped;
    }
  }
  return path;
}

namespace {

constexpr const char* login_name = "org.freedesktop.login1";

class DbusSessionWatch final : public SessionWatch {
 public:
  void start(std::function<void(SessionEvent)> on_event) override {
    // Stored before the buses are requested, because on_signal() calls it without checking that it
    // is set.
    on_event_ = std::move(on_event);
    g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, on_system_bus, this);
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, this);
  }

 private:
  // Signals with one boolean argument count only when it is true (the screen saver turned
  // on, sleep is coming rather than over); Lock has none.
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                        GVariant* parameters, gpointer data) {
    auto* self = static_cast<DbusSessionWatch*>(data);
    const std::string_view name(member);
    if (name != "Lock") {
      // Checked first, as g_variant_get needs a value that matches its format string.
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
      gboolean on = FALSE;
      g_variant_get(parameters, "(b)", &on);
      if (!on) return;
    }
    self->on_event_(name == "PrepareForSleep" ? SessionEvent::going_to_sleep : SessionEvent::screen_locked);
  }

  void subscribe(GDBusConnection* bus, const char* sender, const char* iface, const char* member, const char* path) {
    g_dbus_connection_signal_subscribe(bus, sender, iface, member, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal,
                                       this, nullptr);
  }

  static void on_system_bus(GObject*, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<DbusSessionWatch*>(data);
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (!bus) return;  // no system bus: no logind to listen to
    self->system_ = bus;
    self->subscribe(bus, login_name, "org.freedesktop.login1.Manager", "PrepareForSleep", "/org/freedesktop/login1");
    const char* id = std::getenv("XDG_SESSION_ID");
    if (id && *id) {
      self->watch_session(login_session_path(id));
      return;
    }
    // Asked without blocking, and given up after five seconds; the path arrives in
    // on_session_found().
    g_dbus_connection_call(bus, login_name, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           "GetSessionByPID", g_variant_new("(u)", static_cast<guint32>(getpid())),
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, on_session_found,
                           self);
  }

  static void on_session_found(GObject* bus, GAsyncResult* result, gpointer data) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    if (!reply) return;  // not in a logind session
    const gchar* path = nullptr;
    // The & lends a pointer into the reply, so the reply is released only after the path has been
    // used.
    g_variant_get(reply, "(&o)", &path);
    static_cast<DbusSessionWatch*>(data)->watch_session(path);
    g_variant_unref(reply);
  }

  void watch_session(const std::string& path) {
    // Needs system_, which on_system_bus() sets before either way of finding the path leads here.
    subscribe(system_, login_name, "org.freedesktop.login1.Session", "Lock", path.c_str());
  }

  static void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<DbusSessionWatch*>(data);
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (!bus) return;
    // Two names are watched because desktops differ in which one they provide; a name nobody owns
    // just stays silent.
    self->subscribe(bus, "org.freedesktop.ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged",
                    "/org/freedesktop/ScreenSaver");
    self->subscribe(bus, "org.gnome.ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", "/org/gnome/ScreenSaver");
    self->session_ = bus;
  }

  std::function<void(SessionEvent)> on_event_;
  GDBusConnection* system_ = nullptr;  // kept for the life of the watch, as the subscriptions are
  GDBusConnection* session_ = nullptr;
};

}  // namespace

std::unique_ptr<SessionWatch> make_dbus_session_watch() { return std::make_unique<DbusSessionWatch>(); }

}  // namespace corvane::platform
