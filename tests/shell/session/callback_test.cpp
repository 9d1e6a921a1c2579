/*
 * Checks how a request to the sign-in listener is turned into a decision: the HTTP answer to send,
 * whether to go on waiting, and the code if one arrived. The second test checks the texts and
 * colours of the three pages those answers use.
 */
#include "session/callback.h"

#include <gtest/gtest.h>

namespace corvane::session {
namespace {

using Outcome = CallbackDecision::Outcome;
// Compared exactly, but after percent-decoding: "3FA0C1" is refused, while "%33%66%61%30%63%31"
// matches.
const std::string state = "3fa0c1";

// The path is checked first, then the state, then the parameters. A wrong state therefore gives
// the failure page even when an error is present, and waiting goes on, so a stray request cannot
// end the sign-in. A usable code wins over an error in the same request.
TEST(Callback, DecidesEachRequestInOrder) {
  // The two sides of the length limit: 512 characters are accepted and 513 are refused.
  const std::string code512(512, 'c');
  const std::string code513(513, 'c');
  struct Case {
    std::string target;
    int status;
    // An empty name stands for a 404 with neither body nor content type. The failure page is sent
    // with status 200.
    std::string page;  // "", "success", "failure", "cancelled"
    Outcome outcome;
    std::string code;
  };
  const Case cases[] = {
      {"/favicon.ico", 404, "", Outcome::keep_waiting, ""},
      {"/", 404, "", Outcome::keep_waiting, ""},
      {"/cb?code=x", 200, "failure", Outcome::keep_waiting, ""},
      {"/cb?state=3FA0C1&code=x", 200, "failure", Outcome::keep_waiting, ""},
      {"/cb?state=3fa0c1", 200, "failure", Outcome::keep_waiting, ""},
      {"/cb?state=3fa0c1&code=", 200, "failure", Outcome::keep_waiting, ""},
      {"/cb?state=3fa0c1&code=" + code513, 200, "failure", Outcome::keep_waiting, ""},
      {"/cb?state=3fa0c1&error=access_denied", 200, "cancelled", Outcome::cancelled, ""},
      {"/cb?state=wrong&error=access_denied", 200, "failure", Outcome::keep_waiting, ""},
      {"/cb?state=3fa0c1&code=" + code512, 200, "success", Outcome::code, code512},
      {"/cb?state=3fa0c1&code=X&error=Y", 200, "success", Outcome::code, "X"},
      {"/cb?state=%33%66%61%30%63%31&code=a+b%2F", 200, "success", Outcome::code, "a b/"},
      {"/cbx?state=3fa0c1&code=k", 200, "success", Outcome::code, "k"},  // only the prefix is checked
  };
  for (const auto& c : cases) {
    auto d = decide_callback(c.target, state);
    EXPECT_EQ(d.status, c.status) << c.target;
    EXPECT_EQ(d.outcome, c.outcome) << c.target;
    EXPECT_EQ(d.code, c.code) << c.target;
    std::string want_body = c.page == "success"     ? success_page()
                            : c.page == "failure"   ? failure_page()
                            : c.page == "cancelled" ? cancelled_page()
                                                    : "";
    EXPECT_EQ(d.body, want_body) << c.target;
    EXPECT_EQ(d.content_type, c.page.empty() ? "" : "text/html; charset=utf-8") << c.target;
  }
}

TEST(Callback, PagesCarryTheirTextsAndColours) {
  struct Case {
    std::string html;
    std::vector<std::string> parts;
  };
  // Ends at "color:" so that each page's own text colour can follow, and then the layout. The
  // joined string must appear in the page without a gap.
  const std::string body_style = "font:16px system-ui;background:#0f1320;color:";
  const std::string layout = ";display:grid;place-items:center;height:100vh;margin:0";
  const Case cases[] = {
      {success_page(),
       {body_style + "#e8ecf7" + layout, "width=\"44\" height=\"44\"", "stroke=\"#46d39a\"", "stroke-width=\"1.9\"",
        "<h2>You're signed in</h2>", "<p>Return to the Corvane Vault app. You can close this tab.</p>"}},
      {failure_page(),
       {body_style + "#ff7a90" + layout, "<h2>Sign-in could not be verified</h2>",
        "<p>Please try again from the app.</p>"}},
      {cancelled_page(),
       {body_style + "#e8ecf7" + layout, "<h2>Sign-in cancelled</h2>",
        "<p>Nothing was changed. You can close this tab.</p>"}},
  };
  for (const auto& c : cases) {
    EXPECT_NE(c.html.find("<title>Corvane Vault</title>"), std::string::npos);
    EXPECT_NE(c.html.find("text-align:center"), std::string::npos);
    // Each part is searched for separately, so their order in the page is not checked.
    for (const auto& part : c.parts) EXPECT_NE(c.html.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace corvane::session
