/*
 * Checks how messages from web pages reach the shell's commands. The table tests fix the command
 * order and the permissions made from it, then the access decision by window label, page URL and
 * command name. The HandleIpc tests send whole messages through handle_ipc on a TestApp and
 * compare the one answer, the window log of the fake host and the queue of the worker pool.
 * Commands that run on the pool answer only after the test drains that queue.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "app/commands.h"
#include "test_app.h"

namespace corvane::app {
namespace {

using testing::TestApp;

// The order matters beyond this list: the permissions are checked by position, so a command added
// in the middle shifts the indexes below.
TEST(CommandTable, NamesInDispatchOrderWithPermissions) {
  const char* names[] = {"login",           "cancel_login",   "has_session",    "open_vault",        "logout",
                         "open_about",      "app_version",    "check_for_updates", "install_update", "version_status",
                         "pending_update",  "restart_to_update", "update_later", "secret_clipboard"};
  auto table = command_table();
  ASSERT_EQ(table.size(), std::size(names));
  for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].name, names[i]);

  // Underscores in a command name become hyphens in its permission; the prefix is put in front
  // unchanged.
  EXPECT_EQ(permission_identifier("allow-", "restart_to_update"), "allow-restart-to-update");
  EXPECT_EQ(permission_identifier("deny-", "cancel_login"), "deny-cancel-login");
  const auto& perms = default_capability().permissions;
  EXPECT_EQ(perms.front(), "allow-login");
  // Index 12 is update_later, the last of the thirteen commands before secret_clipboard, so the
  // command permissions come first and in table order.
  EXPECT_EQ(perms[12], "allow-update-later");
  // Thirteen commands plus nine further entries; secret_clipboard is the one command left out,
  // because only the vault capability grants it.
  EXPECT_EQ(perms.size(), 13u + 9u);
  EXPECT_FALSE(std::count(perms.begin(), perms.end(), "allow-secret-clipboard"));
  EXPECT_EQ(vault_capability().windows, std::vector<std::string>{"vault"});
  EXPECT_EQ(vault_capability().permissions, std::vector<std::string>{"allow-secret-clipboard"});
}

// A command missing from the table gives not_found even in the vault window, which may call almost
// nothing; a known command from the wrong window or page gives not_allowed. Label, origin and
// command name must all match exactly, case included.
TEST(CommandAccess, DecidedByWindowLabelAndPageOrigin) {
  struct Case {
    const char* label;
    const char* url;
    const char* command;
    Access expected;
  } cases[] = {
      {"main", "corvane://localhost/index.html", "app_version", Access::allowed},
      {"about", "corvane://localhost/about.html", "check_for_updates", Access::allowed},
      {"outdated", "corvane://localhost/outdated.html", "install_update", Access::allowed},
      {"update-ready", "corvane://localhost/update-ready.html", "update_later", Access::allowed},
      // Look-alikes of the own origin get nothing: WebKitGTK sends every *.localhost to loopback.
      {"main", "http://corvane.localhost/index.html", "login", Access::not_allowed},
      {"main", "http://corvane.localhost:8080/index.html", "login", Access::not_allowed},
      {"main", "corvane://evil.localhost/index.html", "login", Access::not_allowed},
      {"main", "corvane://localhost:1/index.html", "login", Access::not_allowed},
      {"main", "corvane:index.html", "login", Access::not_allowed},
      // The vault window gets its secret copies and nothing else; no other window gets those.
      {"vault", "corvane://localhost/app.html", "secret_clipboard", Access::allowed},
      {"vault", "corvane://localhost/app.html", "logout", Access::not_allowed},
      {"vault", "corvane://localhost/app.html", "app_version", Access::not_allowed},
      {"vault", "corvane://localhost/app.html", "no_such_command", Access::not_found},
      {"vault", "https://vault.example.com/app", "secret_clipboard", Access::not_allowed},
      {"vault", "corvane://evil.localhost/app.html", "secret_clipboard", Access::not_allowed},
      {"main", "corvane://localhost/index.html", "secret_clipboard", Access::not_allowed},
      {"about", "corvane://localhost/about.html", "secret_clipboard", Access::not_allowed},
      {"", "corvane://localhost/app.html", "secret_clipboard", Access::not_allowed},
      // Foreign pages in a listed window get nothing.
      {"main", "https://evil.example/index.html", "app_version", Access::not_allowed},
      {"main", "http://localhost/index.html", "app_version", Access::not_allowed},
      {"main", "about:blank", "app_version", Access::not_allowed},
      // A webview the shell cannot place, or an unknown label.
      {"", "corvane://localhost/index.html", "app_version", Access::not_allowed},
      {"Main", "corvane://localhost/index.html", "app_version", Access::not_allowed},
      // Names outside the table, compared exactly.
      {"main", "corvane://localhost/index.html", "App_Version", Access::not_found},
      {"main", "corvane://localhost/index.html", "app-version", Access::not_found},
      {"main", "corvane://localhost/index.html", "", Access::not_found},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_access(c.label, c.url, c.command), c.expected) << c.label << " " << c.url << " " << c.command;
  }
}

// Sends one IPC message and collects the answer.
struct Call {
  // Empty until the reply runs, which lets a test tell "not answered yet" from "answered with an
  // error".
  std::optional<CommandResult> answer;
  // The returned function keeps a pointer to this Call, so the Call has to outlive the command,
  // including one still waiting in the worker queue.
  platform::IpcReply reply() {
    return [this](CommandResult r) { answer = std::move(r); };
  }
};

// The args are optional and ignored by app_version. A message without a "cmd" key, or one that is
// a plain string, is refused as an invalid call before any command is looked up, while unknown and
// forbidden commands are named in their errors.
TEST(HandleIpc, AnswersAndRejections) {
  TestApp app;
  struct Case {
    const char* label;
    const char* url;
    nlohmann::json message;
    CommandResult expected;
  } cases[] = {
      {"main", "corvane://localhost/index.html", {{"cmd", "app_version"}, {"args", {{"ignored", 1}}}}, "1.2.3"},
      {"main", "corvane://localhost/index.html", {{"cmd", "app_version"}}, "1.2.3"},
      {"vault", "corvane://localhost/app.html", {{"cmd", "app_version"}},
       std::unexpected(std::string("command app_version not allowed"))},
      {"main", "https://evil.example/", {{"cmd", "app_version"}},
       std::unexpected(std::string("command app_version not allowed"))},
      {"main", "corvane://localhost/index.html", {{"cmd", "rm_rf"}},
       std::unexpected(std::string("command rm_rf not found"))},
      {"main", "corvane://localhost/index.html", {{"command", "app_version"}},
       std::unexpected(std::string("invalid command call"))},
      {"main", "corvane://localhost/index.html", "app_version", std::unexpected(std::string("invalid command call"))},
  };
  for (const auto& c : cases) {
    // A new Call for each row, so that an answer from the row before cannot hide a missing one.
    Call call;
    handle_ipc(app.ctx, {c.label, c.url, c.message}, call.reply());
    // Has to stop the test on failure, since the next line reads the optional.
    ASSERT_TRUE(call.answer) << c.message.dump();
    EXPECT_EQ(*call.answer, c.expected) << c.message.dump();
  }
  // Neither app_version nor a refusal may touch a window or queue work.
  EXPECT_TRUE(app.host.log.empty());
  EXPECT_TRUE(app.workers.queue.empty());
}

TEST(HandleIpc, VaultWindowCannotLogOut) {
  TestApp app;
  ASSERT_TRUE(app.ctx.windows.open_launcher());
  // Drops the entry for opening the launcher, so whatever is logged afterwards comes from the
  // logout message.
  app.host.log.clear();
  Call call;
  handle_ipc(app.ctx, {"vault", "corvane://localhost/app.html", {{"cmd", "logout"}}}, call.reply());
  // The outer optional says that an answer came, the inner result whether the command succeeded;
  // here it is answered, with an error.
  EXPECT_FALSE(call.answer->has_value());
  EXPECT_TRUE(app.host.log.empty());
}

TEST(HandleIpc, AsyncCommandsAnswerFromTheWorkerPool) {
  TestApp app;
  Call call;
  handle_ipc(app.ctx, {"main", "corvane://localhost/index.html", {{"cmd", "version_status"}}}, call.reply());
  EXPECT_FALSE(call.answer);  // not answered on the main thread
  // Exactly one task waits; the answer can only come from running it.
  ASSERT_EQ(app.workers.queue.size(), 1u);
  app.workers.run_all();
  ASSERT_TRUE(call.answer);
}

// The second pass finds the window already there and brings it to the front instead of creating
// another. Both passes answer null, so the page cannot tell them apart.
TEST(HandleIpc, OpenAboutOpensOnceThenFocuses) {
  TestApp app;
  for (int i = 0; i < 2; ++i) {
    Call call;
    handle_ipc(app.ctx, {"main", "corvane://localhost/index.html", {{"cmd", "open_about"}}}, call.reply());
    ASSERT_TRUE(call.answer);
    EXPECT_EQ(*call.answer, CommandResult(nullptr));
  }
  EXPECT_EQ(app.host.log, (std::vector<std::string>{"create about", "focus about"}));

  // Removing the window from the fake host forces the command to create it again, and the failing
  // label then makes that creation fail. With the window still present the command would only
  // focus it and succeed.
  app.host.windows.clear();
  app.host.failing_windows.insert("about");
  Call failed;
  handle_ipc(app.ctx, {"main", "corvane://localhost/index.html", {{"cmd", "open_about"}}}, failed.reply());
  EXPECT_EQ(*failed.answer, CommandResult(std::unexpected(std::string("cannot create window"))));
}

// The vault window is closed before the launcher is created, and the log fixes that order. The
// command is sent from the about window, to show that logging out is not tied to the launcher
// page.
TEST(HandleIpc, LogoutClosesVaultAndShowsLauncher) {
  TestApp app;
  // The vault has to be open first, or there would be no "close vault" entry to compare.
  app.ctx.windows.open_vault("tok", "dev");
  app.host.log.clear();
  Call call;
  handle_ipc(app.ctx, {"about", "corvane://localhost/about.html", {{"cmd", "logout"}}}, call.reply());
  EXPECT_EQ(*call.answer, CommandResult(nullptr));
  EXPECT_EQ(app.host.log, (std::vector<std::string>{"close vault", "create main"}));

  // The first logout left a main window behind; without erasing it the second would have no need
  // to create one and the failure would not show.
  app.host.windows.erase("main");
  app.host.failing_windows.insert("main");
  Call failed;
  handle_ipc(app.ctx, {"about", "corvane://localhost/about.html", {{"cmd", "logout"}}}, failed.reply());
  EXPECT_EQ(*failed.answer, CommandResult(std::unexpected(std::string("cannot create window"))));
}

}  // namespace
}  // namespace corvane::app
