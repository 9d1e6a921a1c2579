/*
 * Runs a table of locale name lists through the converter and compares the whole tag list each
 * time, so order and count matter too.
 */
#include "platform/gtk/web_languages.h"

#include <gtest/gtest.h>

namespace corvane::platform {
namespace {

TEST(WebLanguages, LocaleNamesBecomeWebTags) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> tags;
  };
  // Names that differ only in encoding or modifier give one tag: five names in the first row
  // become two. C and POSIX give none.
  const Case cases[] = {
      // What GLib gives for LANG=fr_CA.UTF-8.
      {{"fr_CA.UTF-8", "fr_CA", "fr.UTF-8", "fr", "C"}, {"fr-CA", "fr"}},
      {{"de_DE@euro", "de_DE", "de@euro", "de", "C"}, {"de-DE", "de"}},
      // LANGUAGE lists several languages in order.
      {{"fr_CA", "fr", "en_US", "en", "C"}, {"fr-CA", "fr", "en-US", "en"}},
      {{"C.UTF-8", "C"}, {}},
      {{"POSIX"}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(web_languages(c.names), c.tags) << (c.names.empty() ? "" : c.names[0]);
}

}  // namespace
}  // namespace corvane::platform
