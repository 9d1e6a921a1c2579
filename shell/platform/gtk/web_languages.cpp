/*
 * Turns the locale names GLib reports into web language tags and hands them to WebKit. The order
 * of the names is kept throughout, since it expresses preference.
 */
#include "platform/gtk/web_languages.h"

#include <algorithm>

#include <glib.h>
#include <webkit2/webkit2.h>

namespace corvane::platform {

std::vector<std::string> web_languages(const std::vector<std::string>& locale_names) {
  std::vector<std::string> tags;
  for (const std::string& name : locale_names) {
    // Cuts at the first dot or at sign; with neither, find_first_of gives npos and the whole name
    // stays.
    std::string tag = name.substr(0, name.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;
    std::replace(tag.begin(), tag.end(), '_', '-');
    // GLib also lists the variants of a locale: fr_CA.UTF-8, fr_CA, fr.UTF-8, fr give just fr-CA,
    // fr.
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  }
  return tags;
}

std::vector<std::string> session_language_tags() {
  std::vector<std::string> names;
  for (const gchar* const* name = g_get_language_names(); name && *name; ++name) names.emplace_back(*name);
  return web_languages(names);
}

void use_session_languages(WebKitWebContext* context) {
  std::vector<std::string> tags = session_language_tags();
  if (tags.empty()) return;  // WebKit's own default stands
  // Borrows the characters of tags, which must stay alive and unchanged until the call below; the
  // list ends with a null pointer.
  std::vector<const gchar*> list;
  for (const std::string& tag : tags) list.push_back(tag.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());
}

}  // namespace corvane::platform
