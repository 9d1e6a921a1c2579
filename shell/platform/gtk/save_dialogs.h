#pragma once
// Downloads of the program's pages (backups, exports, the recovery key file) go to a place the
// user picks in a GTK save dialog: never silently into the downloads folder.
#include <string>

#include <webkit2/webkit2.h>

namespace corvane::platform {

// The dialog's title and buttons (with GTK mnemonics), in the program's language.
struct SaveDialogTexts {
  std::string title = "Save file";
  std::string cancel = "_Cancel";
  std::string accept = "_Save";
};

// Main thread. Every download of the context asks for its destination with a save dialog
// proposing the page's file name over the download's own window; cancelling cancels the download.
// texts must outlive the context.
void ask_where_to_save(WebKitWebContext* context, const SaveDialogTexts& texts);

}  // namespace corvane::platform
