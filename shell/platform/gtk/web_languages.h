#pragma once
#include <string>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;

namespace corvane::platform {

// The desktop session's languages as web language tags, most wanted first: locale names such as
// "fr_CA.UTF-8" or "de_DE@euro" become "fr-CA" and "de-DE"; "C" and "POSIX" name no language and
// repeats are dropped. Empty when the session names no language.
std::vector<std::string> web_languages(const std::vector<std::string>& locale_names);

// Gives the web context the session's languages (from LANGUAGE, LC_ALL, LC_MESSAGES and LANG, as
// GLib reads them), so pages see them in navigator.language and Accept-Language. Main thread only.
void use_session_languages(WebKitWebContext* context);

// The tags above for this process's session (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
std::vector<std::string> session_language_tags();

}  // namespace corvane::platform
