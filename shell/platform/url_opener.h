#pragma once
#include <expected>
#include <string>

namespace corvane::platform {

// Hands a URL to the desktop's default handler (browser, mail client). Never waits for it.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual std::expected<void, std::string> open(const std::string& url) = 0;
};

}  // namespace corvane::platform
