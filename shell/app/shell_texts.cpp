/*
 * Picks French or English from the first language tag alone, then looks texts up by key.
 */
#include "app/shell_texts.h"

namespace corvane::app {

Language shell_language(const std::vector<std::string>& tags) {
  if (tags.empty()) return Language::english;
  const std::string& first = tags.front();
  // The language part must end after two letters: "fr", "FR-ca" and "fr_FR" match, "fro" does not.
  // The size test comes before first[2] is read.
  const bool french = first.size() >= 2 && (first[0] == 'f' || first[0] == 'F') && (first[1] == 'r' || first[1] == 'R') &&
                      (first.size() == 2 || first[2] == '-' || first[2] == '_');
  return french ? Language::french : Language::english;
}

std::string translate(const ShellText& text, Language language) {
  if (language == Language::french) {
    const auto& table = french_shell_texts();
    if (auto it = table.find(text.key); it != table.end()) return std::string(it->second);
  }
  return std::string(text.english);
}

// Kept by hand: a text added to the namespace but not here escapes any check that walks this list.
std::vector<ShellText> all_shell_texts() {
  using namespace texts;
  return {product,  about,     check_updates, quit,          lock,      settings,   shortcuts,  main_menu,
          update_required, update_ready, keys_app, keys_vault, keys_lock, keys_settings, keys_help, keys_menu,
          keys_close, keys_quit, keys_search, keys_add, save_title, save_cancel, save_accept};
}

}  // namespace corvane::app
