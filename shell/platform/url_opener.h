#pragma once
#include <expected>
#include <string>

namespace corvane::platform {

// Hands a URL to the desktop's default handler (browser, mail client). Never waits for it.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual std::expected<void, std::string> open(const std::string& url) = 0;
  // Opens the URL and waits for the handler to report back: an error when it cannot be
  // started or exits with a failure. A handler that only returns once the browser closes
  // (a generic xdg-open starting a new browser) counts as started after a short grace.
  virtual std::expected<void, std::string> open_and_wait(const std::string& url) { return open(url); }
};

}  // namespace corvane::platform
