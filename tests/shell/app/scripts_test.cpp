/*
 * Compares the JavaScript that the shell puts into its pages as exact text. The session script
 * sets the session object only on a page of the expected origin, and the launcher script shows an
 * error and enables the sign-in button again. Values reach both scripts as JSON string literals,
 * so quotes or control characters cannot end a literal early.
 */
#include <gtest/gtest.h>

#include "app/scripts.h"

namespace corvane::app {
namespace {

TEST(SessionScript, ExactTextForTheExactOrigin) {
  const SessionValues session{"https://vault.example.com", "tok", "dev-1", "1.2.3"};
  const std::string body =
      "{ window.__CORVANE_SESSION__ = Object.freeze({ apiOrigin: \"https://vault.example.com\", token: \"tok\", "
      "device: \"dev-1\", appVersion: \"1.2.3\" }); }";
  EXPECT_EQ(session_script(session), "if (window.location.origin === \"corvane://localhost\") " + body);
  EXPECT_EQ(session_script(session, "http://corvane.localhost"),
            "if (window.location.origin === \"http://corvane.localhost\") " + body);
  // The session comes first, then a line break and the marker script.
  EXPECT_EQ(vault_window_script(session), session_script(session) + "\n" + desktop_marker_script());
}

TEST(SessionScript, EncodesValuesAsJsonStrings) {
  struct Case {
    std::string token;
    std::string encoded;
  } cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nfeed\ttab\x01", R"("line\nfeed\ttab\u0001")"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x94\x91", "\"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x94\x91\""},  // as is
      {"</script>", "\"</script>\""},
      {"", "\"\""},
      {"bad\xFFutf8", "\"\""},  // cannot be encoded: empty string instead
  };
  for (const auto& c : cases) {
    // The search includes the text after the token up to the empty device, so the whole literal
    // has to match and not only its beginning.
    std::string script = session_script({"o", c.token, "", "1.2.3"});
    EXPECT_NE(script.find("token: " + c.encoded + ", device: \"\""), std::string::npos) << script;
  }
}

TEST(LauncherErrorScript, ExactTextAndFallback) {
  const std::string head = "(function(){var s=document.getElementById('status');if(s){s.textContent=";
  const std::string tail =
      ";s.className='status error';}var b=document.getElementById('signin');if(b){b.disabled=false;"
      "b.textContent='Sign in with Corvane';}})()";
  // The byte C0 never occurs in valid UTF-8, so the second message cannot be encoded and a fixed
  // sentence replaces it whole.
  EXPECT_EQ(launcher_error_script("Could not open the vault: it's \"broken\""),
            head + R"("Could not open the vault: it's \"broken\"")" + tail);
  EXPECT_EQ(launcher_error_script("Could not open the vault: \xC0"), head + "\"Could not open the vault.\"" + tail);
}

}  // namespace
}  // namespace corvane::app
