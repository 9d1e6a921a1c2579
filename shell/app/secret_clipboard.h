#pragma once
// Secrets the vault page copies: on the desktop clipboard for the time the page asks, then
// cleared by the shell, whose timer runs whether or not the window has focus (the page's own
// timers may not touch the clipboard in WebKitGTK).
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/clipboard.h"
#include "platform/webview_host.h"

namespace corvane::app {

// The page's two requests: copy a secret and clear it later, or clear it now (at lock).
struct SecretCopy {
  std::string text;
  std::chrono::milliseconds clear_after;
};
struct SecretClear {};
using SecretClipboardRequest = std::variant<SecretCopy, SecretClear>;

inline constexpr std::chrono::milliseconds shortest_clear_delay{1000};
inline constexpr std::chrono::milliseconds longest_clear_delay{10 * 60 * 1000};
inline constexpr std::size_t longest_secret = 64 * 1024;

// {"op":"copy","text":…,"clear_after_ms":…} or {"op":"clear"}; anything else is an error.
std::expected<SecretClipboardRequest, std::string> parse_secret_clipboard_request(const nlohmann::json& args);

// The script that tells the vault page its copy with that number was cleared.
std::string clipboard_cleared_script(std::uint64_t copy);

// Main thread only.
class SecretClipboard {
 public:
  SecretClipboard(platform::Clipboard& clipboard, platform::WebviewHost& host) : clipboard_(clipboard), host_(host) {}

  // Copies text and returns the copy's number, or nothing when the desktop has no clipboard for
  // us. After clear_after, if the clipboard still holds exactly this copy, it is cleared and the
  // vault page is told.
  std::optional<std::uint64_t> copy(const std::string& text, std::chrono::milliseconds clear_after);
  // Clears at once if the clipboard still holds the last copy (lock, sign-out, quit): true when
  // it did.
  bool clear_now();

 private:
  platform::Clipboard& clipboard_;
  platform::WebviewHost& host_;
  std::uint64_t last_copy_ = 0;  // a timer for an older copy does nothing
};

}  // namespace corvane::app
