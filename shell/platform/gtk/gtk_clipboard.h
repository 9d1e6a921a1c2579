#pragma once
#include <memory>

#include "platform/clipboard.h"

namespace corvane::platform {

// The CLIPBOARD selection through GTK. Needs GTK initialised; main thread only.
std::unique_ptr<Clipboard> make_gtk_clipboard();

}  // namespace corvane::platform
