/*
 * Turns plain shortcut data into GTK's shortcuts window: one section holds a group per
 * ShortcutGroup, and each group holds a row per accelerator and description. The tree is filled
 * from the inside out and shown last.
 */
#include "platform/gtk/shortcuts_window.h"

namespace corvane::platform {

GtkWidget* show_shortcuts_window(const ShortcutsHelp& help, GtkWindow* parent) {
  GtkWidget* window = GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_WINDOW, "modal", TRUE, "title", help.title.c_str(), nullptr));
  GtkWidget* section = GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_SECTION, "section-name", "shortcuts", "visible", TRUE, nullptr));
  for (const ShortcutGroup& group : help.groups) {
    GtkWidget* box = GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_GROUP, "title", group.title.c_str(), "visible", TRUE, nullptr));
    for (const auto& [accelerator, text] : group.shortcuts) {
      GtkWidget* row = GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_SHORTCUT, "accelerator", accelerator.c_str(), "title",
                                               text.c_str(), "visible", TRUE, nullptr));
      gtk_container_add(GTK_CONTAINER(box), row);
    }
    gtk_container_add(GTK_CONTAINER(section), box);
  }
  gtk_container_add(GTK_CONTAINER(window), section);
  // Without a parent the window stands alone; with one it stays above the parent and is destroyed
  // along with it.
  if (parent) {
    gtk_window_set_transient_for(GTK_WINDOW(window), parent);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
  }
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  // GTK holds the reference to a top-level window, so the caller gets a borrowed pointer.
  return window;
}

}  // namespace corvane::platform
