/*
 * Asks the session bus daemon to take back a name owned by this process's connection, and returns
 * once the daemon has answered or the wait is over.
 */
#include "platform/gtk/single_instance.h"

#include <gio/gio.h>

namespace corvane::platform {

void release_single_instance(const std::string& app_id) {
  GApplication* app = g_application_get_default();
  GDBusConnection* bus = app ? g_application_get_dbus_connection(app) : nullptr;
  if (!bus) return;
  // Blocks for at most 2000 ms; a failed call gives a null reply and is ignored.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", app_id.c_str()),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

}  // namespace corvane::platform
