#include "platform/gtk/gtk_clipboard.h"

#include <string>

#include <gtk/gtk.h>

namespace corvane::platform {

namespace {

// The hint KDE's Klipper and other clipboard managers honour: a password, not to be kept.
constexpr const char* password_hint_target = "x-kde-passwordManagerHint";

enum TargetInfo : guint { text_target, hint_target };

class SelectionClipboard final : public Clipboard {
 public:
  bool copy_secret(const std::string& text) override {
    // A Wayland compositor without a seat (a headless one) has no clipboard, and GTK 3 crashes
    // when asked to set it there.
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !gdk_display_get_default_seat(display)) return false;
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, text_target);
    gtk_target_list_add(list, gdk_atom_intern_static_string(password_hint_target), 0, hint_target);
    int count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    // Setting new data first drops the old, which runs on_clear for it.
    auto* copy = new Copy{this, text};
    const bool taken =
        gtk_clipboard_set_with_data(selection(), targets, static_cast<guint>(count), on_get, on_clear, copy);
    if (taken) {
      current_ = copy;
    } else {
      delete copy;
    }
    gtk_target_table_free(targets, count);
    // No gtk_clipboard_set_can_store: that would offer SAVE_TARGETS and let a manager keep the
    // secret after the program exits.
    return taken;
  }

  bool holds_secret() const override { return current_ != nullptr; }

  void clear_secret() override {
    if (current_) gtk_clipboard_clear(selection());  // on_clear resets current_
  }

 private:
  struct Copy {
    SelectionClipboard* owner;
    std::string text;
  };

  static GtkClipboard* selection() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

  static void on_get(GtkClipboard*, GtkSelectionData* data, guint info, gpointer user) {
    auto* copy = static_cast<Copy*>(user);
    if (info == hint_target) {
      static const char secret[] = "secret";
      gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar*>(secret),
                             sizeof secret - 1);
    } else {
      gtk_selection_data_set_text(data, copy->text.data(), static_cast<gint>(copy->text.size()));
    }
  }

  // GTK is done with this copy: cleared, or another owner took the clipboard.
  static void on_clear(GtkClipboard*, gpointer user) {
    auto* copy = static_cast<Copy*>(user);
    if (copy->owner->current_ == copy) copy->owner->current_ = nullptr;
    delete copy;
  }

  Copy* current_ = nullptr;
};

}  // namespace

std::unique_ptr<Clipboard> make_gtk_clipboard() { return std::make_unique<SelectionClipboard>(); }

}  // namespace corvane::platform
