#pragma once
// The keyboard shortcuts window GNOME programs show for Ctrl+?.
#include <gtk/gtk.h>

#include "platform/webview_host.h"

namespace corvane::platform {

// Main thread. A new window over parent (may be null), shown; it closes with Escape.
GtkWidget* show_shortcuts_window(const ShortcutsHelp& help, GtkWindow* parent);

}  // namespace corvane::platform
