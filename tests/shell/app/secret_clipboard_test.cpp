/*
 * Follows a copied secret from the vault page's request until it leaves the clipboard. Each
 * request goes through handle_ipc like a real message, and the answer carries the number of the
 * copy. The fake host's clock is moved by hand, so the clearing time can be checked to the
 * millisecond. The same rule runs through the timer, lock, sign-out and quit: the clipboard is
 * emptied only while it still holds the shell's own copy.
 */
#include "app/secret_clipboard.h"

#include <gtest/gtest.h>

#include <optional>

#include "app/application.h"
#include "app/commands.h"
#include "test_app.h"

namespace corvane::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::TestApp;

const std::string vault_url = "corvane://localhost/app.html";

// Sends one request as the vault page and returns its answer. The reply writes to a local
// variable, so this works only for a command that answers before handle_ipc returns; the fallback
// error avoids reading an empty optional when it does not.
CommandResult call(TestApp& app, json args) {
  std::optional<CommandResult> answer;
  handle_ipc(app.ctx, {"vault", vault_url, {{"cmd", "secret_clipboard"}, {"args", std::move(args)}}},
             [&](CommandResult r) { answer = std::move(r); });
  EXPECT_TRUE(answer) << "answered on the calling thread";
  return answer ? *answer : CommandResult(std::unexpected(std::string("no answer")));
}

// A well-formed copy request; tests change the text or the time to reach the limits.
json copy(const std::string& text, int ms = 25000) { return {{"op", "copy"}, {"text", text}, {"clear_after_ms", ms}}; }

TEST(SecretClipboard, RequestsOutsideTheTwoShapesAreRefused) {
  // The limits are tested one step outside: 999 and 600001 ms, an empty text and one character
  // more than longest_secret. The time must be a JSON integer, so 2.5e4 is refused although it
  // equals 25000.
  const json refused[] = {
      json(), json("copy"), json::object(), json{{"op", "paste"}}, json{{"op", 1}},
      json{{"op", "copy"}, {"text", "x"}},                                  // no time
      json{{"op", "copy"}, {"clear_after_ms", 25000}},                      // no text
      copy(""), copy(std::string(longest_secret + 1, 'x')),
      json{{"op", "copy"}, {"text", 5}, {"clear_after_ms", 25000}},
      json{{"op", "copy"}, {"text", "x"}, {"clear_after_ms", "25000"}},
      json{{"op", "copy"}, {"text", "x"}, {"clear_after_ms", 2.5e4}},
      copy("x", 999), copy("x", 0), copy("x", -1), copy("x", 600001),
  };
  for (const json& args : refused) {
    // Each row gets its own app, so the clipboard starts empty and any content must come from that
    // row.
    TestApp app;
    EXPECT_EQ(call(app, args), CommandResult(std::unexpected(std::string("invalid clipboard request")))) << args.dump();
    EXPECT_FALSE(app.clipboard.content) << args.dump();
  }
  // The limits themselves are accepted: 1000 and 600000 ms, and a text of exactly longest_secret
  // characters.
  TestApp app;
  EXPECT_TRUE(call(app, copy(std::string(longest_secret, 'x'), 1000)));
  EXPECT_TRUE(call(app, copy("x", 600000)));
}

TEST(SecretClipboard, ADesktopWithoutAClipboardFailsTheCopyAndNothingIsClearedLater) {
  TestApp app;
  app.ctx.windows.open_vault("tok", "");
  app.clipboard.unavailable = true;
  EXPECT_EQ(call(app, copy("s3cret", 25000)),
            CommandResult(std::unexpected(std::string("the desktop offers no clipboard"))));
  app.host.log.clear();
  // Goes 5 seconds past the 25 seconds asked for; a timer started in spite of the failed copy
  // would have fired by now.
  app.host.advance(30000ms);
  EXPECT_TRUE(app.host.log.empty()) << "no clearing announced";
  EXPECT_EQ(call(app, json{{"op", "clear"}}), CommandResult(json{{"cleared", false}}));
  EXPECT_FALSE(app.clipboard.content);
}

// The page learns of the clearing through an event whose detail is the copy number it got in the
// answer, so it can tell which of its copies is gone.
TEST(SecretClipboard, ClearsAfterThePagesTimeAndTellsTheVaultPage) {
  TestApp app;
  app.ctx.windows.open_vault("tok", "");
  app.host.log.clear();
  EXPECT_EQ(call(app, copy("s3cret", 25000)), CommandResult(json{{"copy", 1}}));
  EXPECT_EQ(app.clipboard.content, "s3cret");
  // One millisecond before the time is up nothing may have happened yet; the next step reaches
  // 25000 exactly.
  app.host.advance(24999ms);
  EXPECT_EQ(app.clipboard.content, "s3cret");
  EXPECT_TRUE(app.host.log.empty());
  app.host.advance(1ms);
  EXPECT_FALSE(app.clipboard.content);
  EXPECT_EQ(app.host.windows.at("vault").evaluated, std::vector<std::string>{clipboard_cleared_script(1)});
  EXPECT_EQ(clipboard_cleared_script(1),
            "document.dispatchEvent(new CustomEvent('corvane-clipboard-cleared', { detail: 1 }));");
}

// The clock in numbers: the first copy is due at 25000 ms, the second is made at 20000 and due at
// 45000. At 30000 the second must still be there, and at 45000 it goes, with a single event for
// copy 2.
TEST(SecretClipboard, ANewerCopyRestartsTheTimeAndAnotherProgramsCopyIsLeftAlone) {
  TestApp app;
  app.ctx.windows.open_vault("tok", "");
  EXPECT_EQ(call(app, copy("first", 25000)), CommandResult(json{{"copy", 1}}));
  app.host.advance(20000ms);
  EXPECT_EQ(call(app, copy("second", 25000)), CommandResult(json{{"copy", 2}}));
  app.host.advance(10000ms);  // the first copy's time is up: the second stays
  EXPECT_EQ(app.clipboard.content, "second");
  EXPECT_TRUE(app.host.windows.at("vault").evaluated.empty());
  app.host.advance(15000ms);
  EXPECT_FALSE(app.clipboard.content);
  EXPECT_EQ(app.host.windows.at("vault").evaluated, std::vector<std::string>{clipboard_cleared_script(2)});

  EXPECT_TRUE(call(app, copy("third", 25000)));
  // Using the same text shows that ownership is not decided by comparing contents: an equal text
  // from another program is still not the shell's to clear.
  app.clipboard.copied_elsewhere("third");  // the same text, copied by someone else
  app.host.advance(25000ms);
  EXPECT_EQ(app.clipboard.content, "third");
  // The one script is the earlier event for copy 2.
  EXPECT_EQ(app.host.windows.at("vault").evaluated.size(), 1u);  // no clearing is claimed
  EXPECT_EQ(call(app, json{{"op", "clear"}}), CommandResult(json{{"cleared", false}}));
  EXPECT_EQ(app.clipboard.content, "third");
}

TEST(SecretClipboard, ClearedAtLockSignOutAndQuitOnlyWhileItHoldsTheCopy) {
  {
    TestApp app;  // lock: the page asks
    EXPECT_TRUE(call(app, copy("s3cret")));
    EXPECT_EQ(call(app, json{{"op", "clear"}}), CommandResult(json{{"cleared", true}}));
    EXPECT_FALSE(app.clipboard.content);
    // The first clear gave the copy up, so a second has nothing left to clear and says so instead
    // of failing.
    EXPECT_EQ(call(app, json{{"op", "clear"}}), CommandResult(json{{"cleared", false}}));
  }
  {
    TestApp app;  // sign-out from the vault page
    app.ctx.windows.open_vault("tok", "");
    EXPECT_TRUE(call(app, copy("s3cret")));
    // The vault window must be open for this, as the sign-out starts from a navigation inside it.
    app.host.navigate("vault", "corvane://localhost/__desktop/signout");
    EXPECT_FALSE(app.clipboard.content);
  }
  {
    TestApp app;  // sign-out by the command
    EXPECT_TRUE(call(app, copy("s3cret")));
    std::optional<CommandResult> answer;
    handle_ipc(app.ctx, {"main", "corvane://localhost/index.html", {{"cmd", "logout"}}},
               [&](CommandResult r) { answer = std::move(r); });
    EXPECT_FALSE(app.clipboard.content);
  }
  {
    TestApp app;  // quit
    // The fake run returns after passing on the events, so the test itself can play the user
    // closing the main window, which leads to the exit handling.
    ASSERT_TRUE(app.host.run(host_events(app.ctx, nullptr)));
    EXPECT_TRUE(call(app, copy("s3cret")));
    app.host.user_closes("main");
    EXPECT_FALSE(app.clipboard.content);
  }
  {
    TestApp app;  // quit after another program copied: its copy stays
    ASSERT_TRUE(app.host.run(host_events(app.ctx, nullptr)));
    EXPECT_TRUE(call(app, copy("s3cret")));
    // Taking the clipboard over before quitting ends the shell's claim to it, so the exit leaves
    // the other text in place.
    app.clipboard.copied_elsewhere("theirs");
    app.host.user_closes("main");
    EXPECT_EQ(app.clipboard.content, "theirs");
  }
}

}  // namespace
}  // namespace corvane::app
