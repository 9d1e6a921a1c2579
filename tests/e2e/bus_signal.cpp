// Test tool: a stand-in login manager or screen saver on the test desktop's session bus. Takes
// the service's well-known name, gives listeners a moment to learn its owner, sends one signal,
// and keeps the name a moment longer so the signal is read while the name is still held.
//   bus-signal NAME PATH INTERFACE MEMBER [true|false]
// NAME "-" sends the signal without owning any name (a sender that must be ignored).
#include <cstdio>
#include <cstring>
#include <string>

#include <gio/gio.h>

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fputs("usage: bus-signal NAME PATH INTERFACE MEMBER [true|false]\n", stderr);
    return 2;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "bus-signal: %s\n", error->message);
    return 1;
  }
  if (std::strcmp(argv[1], "-") != 0) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", argv[1], 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    guint32 result = 0;
    if (reply) g_variant_get(reply, "(u)", &result);
    if (!reply || result != 1) {
      std::fprintf(stderr, "bus-signal: could not own %s\n", argv[1]);
      return 1;
    }
    g_variant_unref(reply);
    g_usleep(1000 * 1000);
  }
  GVariant* args = argc == 6 ? g_variant_new("(b)", std::string(argv[5]) == "true") : nullptr;
  if (!g_dbus_connection_emit_signal(bus, nullptr, argv[2], argv[3], argv[4], args, &error) ||
      !g_dbus_connection_flush_sync(bus, nullptr, &error)) {
    std::fprintf(stderr, "bus-signal: %s\n", error->message);
    return 1;
  }
  g_usleep(1000 * 1000);
  g_object_unref(bus);
  return 0;
}
