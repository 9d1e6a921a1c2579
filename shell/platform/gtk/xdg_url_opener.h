#pragma once
#include <memory>

#include "platform/url_opener.h"

namespace corvane::platform {

// Starts xdg-open with the URL as its only argument: no shell, no waiting, output not read.
std::unique_ptr<UrlOpener> make_xdg_url_opener();

}  // namespace corvane::platform
