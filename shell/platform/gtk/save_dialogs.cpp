#include "platform/gtk/save_dialogs.h"

#include <gtk/gtk.h>

#include <string>

namespace corvane::platform {

namespace {

// Only a file name is proposed; anything path-like the page sent is cut away.
std::string proposed_name(const char* suggested) {
  if (!suggested || !*suggested) return "download";
  gchar* base = g_path_get_basename(suggested);
  std::string name = base ? base : "download";
  g_free(base);
  if (name == "." || name == ".." || name == G_DIR_SEPARATOR_S) return "download";
  return name;
}

GtkWindow* window_of(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  return top && gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
}

// The dialog runs its own loop while it is open; the download keeps what the page handed over,
// so the page may release the data's temporary address meanwhile.
gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
  const auto* texts = static_cast<const SaveDialogTexts*>(data);
  GtkWidget* dialog = gtk_file_chooser_dialog_new(texts->title.c_str(), window_of(download),
                                                  GTK_FILE_CHOOSER_ACTION_SAVE, texts->cancel.c_str(),
                                                  GTK_RESPONSE_CANCEL, texts->accept.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, proposed_name(suggested).c_str());
  if (const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS)) gtk_file_chooser_set_current_folder(chooser, docs);
  gchar* uri = nullptr;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) uri = gtk_file_chooser_get_uri(chooser);
  gtk_widget_destroy(dialog);
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // The user confirmed any overwrite in the dialog.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer texts) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), texts);
}

}  // namespace

void ask_where_to_save(WebKitWebContext* context, const SaveDialogTexts& texts) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started),
                   const_cast<SaveDialogTexts*>(&texts));
}

}  // namespace corvane::platform
