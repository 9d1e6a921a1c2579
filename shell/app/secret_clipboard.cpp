/*
 * Checks the vault page's clipboard requests and keeps a copied secret on the clipboard for a
 * limited time. Each successful copy gets a number and a timer, and the timer acts only while its
 * number is still the latest.
 */
#include "app/secret_clipboard.h"

#include "app/window_table.h"

namespace corvane::app {

std::expected<SecretClipboardRequest, std::string> parse_secret_clipboard_request(const nlohmann::json& args) {
  const std::unexpected<std::string> invalid(std::string("invalid clipboard request"));
  if (!args.is_object()) return invalid;
  auto op = args.find("op");
  if (op == args.end() || !op->is_string()) return invalid;
  if (*op == "clear") return SecretClear{};
  if (*op != "copy") return invalid;
  auto text = args.find("text");
  auto delay = args.find("clear_after_ms");
  if (text == args.end() || !text->is_string() || delay == args.end() || !delay->is_number_integer()) return invalid;
  const auto& value = text->get_ref<const std::string&>();
  if (value.empty() || value.size() > longest_secret) return invalid;
  // Both limits are inclusive, 1000 to 600000 ms. An unsigned number too large for int64 turns
  // negative here and fails the lower limit.
  const std::chrono::milliseconds after{delay->get<std::int64_t>()};
  if (after < shortest_clear_delay || after > longest_clear_delay) return invalid;
  return SecretCopy{value, after};
}

std::string clipboard_cleared_script(std::uint64_t copy) {
  return "document.dispatchEvent(new CustomEvent('corvane-clipboard-cleared', { detail: " + std::to_string(copy) +
         " }));";
}

std::optional<std::uint64_t> SecretClipboard::copy(const std::string& text, std::chrono::milliseconds clear_after) {
  if (!clipboard_.copy_secret(text)) return std::nullopt;
  const std::uint64_t copy = ++last_copy_;
  // The timer is not cancelled, so this object must outlive it. If copy 1 is made at 0 s and copy
  // 2 at 10 s, both for 30 s, the first timer does nothing and the second clears at 40 s.
  host_.post_to_main_after(clear_after, [this, copy] {
    if (copy != last_copy_ || !clear_now()) return;
    const std::string vault(vault_window.label);
    if (host_.has_window(vault)) (void)host_.evaluate_script(vault, clipboard_cleared_script(copy));
  });
  return copy;
}

bool SecretClipboard::clear_now() {
  if (!clipboard_.holds_secret()) return false;
  clipboard_.clear_secret();
  return true;
}

}  // namespace corvane::app
