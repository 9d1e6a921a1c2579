#pragma once
// The shell's own visible texts (menu, window titles, the shortcuts window, the save dialog) in
// the language the pages use. The French comes from the pages' translation table at build time,
// so both halves of the program say the same thing.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {

enum class Language { english, french };

struct ShellText {
  std::string_view key;      // key in the pages' translation table
  std::string_view english;  // the text itself, and the fallback of every look-up
};

// The pages take the first of the session's languages (navigator.language): French when it is
// French, English otherwise. tags are BCP 47 tags such as "fr-CA", in order of preference.
Language shell_language(const std::vector<std::string>& tags);

// The text in that language; English when the table has no entry for it.
std::string translate(const ShellText& text, Language language);

// Every key of the table that starts with "shell.", with its French text (generated).
const std::map<std::string_view, std::string_view>& french_shell_texts();

namespace texts {
inline constexpr ShellText product{"shell.product", "Corvane Vault"};
inline constexpr ShellText about{"shell.menu.about", "About Corvane Vault"};
inline constexpr ShellText check_updates{"shell.menu.updates", "Check for Updates\u2026"};
inline constexpr ShellText quit{"shell.menu.quit", "Quit"};
inline constexpr ShellText lock{"shell.menu.lock", "Lock"};
inline constexpr ShellText settings{"shell.menu.settings", "Settings"};
inline constexpr ShellText shortcuts{"shell.menu.shortcuts", "Keyboard Shortcuts"};
inline constexpr ShellText main_menu{"shell.menu.button", "Main Menu"};
inline constexpr ShellText update_required{"shell.title.outdated", "Update required"};
inline constexpr ShellText update_ready{"shell.title.ready", "Update ready"};
inline constexpr ShellText keys_app{"shell.keys.app", "Application"};
inline constexpr ShellText keys_vault{"shell.keys.vault", "Vault"};
inline constexpr ShellText keys_lock{"shell.keys.lock", "Lock the vault"};
inline constexpr ShellText keys_settings{"shell.keys.settings", "Open the settings"};
inline constexpr ShellText keys_help{"shell.keys.help", "Show the keyboard shortcuts"};
inline constexpr ShellText keys_menu{"shell.keys.menu", "Open the main menu"};
inline constexpr ShellText keys_close{"shell.keys.close", "Close the window"};
inline constexpr ShellText keys_quit{"shell.keys.quit", "Quit the program"};
inline constexpr ShellText keys_search{"shell.keys.search", "Search the vault"};
inline constexpr ShellText keys_add{"shell.keys.add", "Add an entry"};
inline constexpr ShellText save_title{"shell.save.title", "Save file"};
inline constexpr ShellText save_cancel{"shell.save.cancel", "_Cancel"};
inline constexpr ShellText save_accept{"shell.save.accept", "_Save"};
}  // namespace texts

// Every text above, for the check that each has its French.
std::vector<ShellText> all_shell_texts();

}  // namespace corvane::app
