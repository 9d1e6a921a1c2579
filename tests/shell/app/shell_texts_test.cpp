/*
 * Checks that each shell text has a French translation that is not empty, and which language is
 * picked from the session's list of language tags.
 */
#include <gtest/gtest.h>

#include "app/shell_texts.h"

namespace corvane::app {
namespace {

TEST(ShellTexts, EveryTextHasItsFrenchInThePagesTable) {
  const auto& french = french_shell_texts();
  for (const ShellText& text : all_shell_texts()) {
    auto it = french.find(text.key);
    ASSERT_NE(it, french.end()) << text.key << " has no French";
    EXPECT_FALSE(it->second.empty()) << text.key;
    EXPECT_EQ(translate(text, Language::french), it->second);
    EXPECT_EQ(translate(text, Language::english), text.english);
  }
  // A key without a translation falls back to its English text.
  EXPECT_EQ(translate({"shell.no.such", "Fallback"}, Language::french), "Fallback");
}

TEST(ShellTexts, TheLanguageIsTheFirstOfTheSessionAsThePagesChooseIt) {
  struct Case {
    std::vector<std::string> tags;
    Language language;
  };
  // Only the first tag counts, in any letter case. "fry" shows that beginning with "fr" is not
  // enough, and an empty list means English.
  const Case cases[] = {
      {{"fr-CA", "en"}, Language::french}, {{"fr"}, Language::french},   {{"FR-fr"}, Language::french},
      {{"en-US", "fr-CA"}, Language::english}, {{}, Language::english},  {{"fry"}, Language::english},
      {{"de-DE"}, Language::english},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_language(c.tags), c.language) << (c.tags.empty() ? "" : c.tags[0]);
}

}  // namespace
}  // namespace corvane::app
