#pragma once
// Downloads of the program's pages (backups, exports, the recovery key file) go to a place the
// user picks in a GTK save dialog: never silently into the downloads folder.
#include <webkit2/webkit2.h>

namespace corvane::platform {

// Main thread. Every download of the context asks for its destination with a save dialog
// proposing the page's file name over the download's own window; cancelling cancels the download.
void ask_where_to_save(WebKitWebContext* context);

}  // namespace corvane::platform
