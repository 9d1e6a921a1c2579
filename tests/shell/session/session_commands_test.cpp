// The session commands wired into the application on the fake platform, with the real
// listener, a stub token endpoint and an in-memory keyring.
#include "app/session_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_context.h"
#include "app/commands.h"
#include "platform/fake/fake_webview_host.h"
#include "platform/fake/fixed_machine_id.h"
#include "platform/fake/memory_keyring.h"
#include "raw_http.h"
#include "session/loopback_sign_in.h"
#include "session/session_store.h"
#include "stub_service.h"

namespace corvane::app {
namespace {

using namespace std::chrono_literals;
using session::testing::StubService;

// A browser that follows the sign-in URL back to the listener with `query`
// appended, once the test allows it.
class FollowingOpener final : public platform::UrlOpener {
 public:
  std::expected<void, std::string> open(const std::string&) override { return {}; }
  std::expected<void, std::string> open_and_wait(const std::string& url) override {
    // A promise can be set once, so an opener serves a single login. It is set before the crash
    // and follow checks, so tests receive the URL in those cases too.
    opened.set_value(url);
    if (crash) throw std::runtime_error("opener crashed");
    // Reports success but sends no callback, which leaves the login waiting until it is cancelled
    // or times out.
    if (!follow_with) return {};
    std::string redirect = *session::query_param(url, "redirect");
    unsigned port = static_cast<unsigned>(std::stoul(redirect.substr(17)));
    std::string target = redirect.substr(redirect.find("/cb")) + *follow_with;
    // Sent from another thread because raw_get waits for the listener's reply, and this call must
    // return without depending on it.
    std::thread([port, target] { session::testing::raw_get(port, target); }).detach();
    return {};
  }
  std::optional<std::string> follow_with;
  std::promise<std::string> opened;
  bool crash = false;
};

// Runs each task at once, or keeps it for the test to run while `hold` is set.
class InlineExecutor final : public Executor {
 public:
  void submit(std::function<void()> task) override {
    if (hold) {
      held.push_back(std::move(task));
    } else {
      task();
    }
  }
  void run_held() {
    // The list is swapped for an empty one before it is walked, so a task that submits another
    // while hold is set adds to the new list and does not invalidate this loop.
    for (auto& task : std::exchange(held, {})) task();
  }
  bool hold = false;
  std::vector<std::function<void()>> held;
};

struct SessionApp {
  // ctx receives references to host, opener and both executors, so it is declared after them:
  // members are built in order of declaration and destroyed in reverse. The store and the machine
  // id are handed over as pointers in the body.
  explicit SessionApp(std::string origin) : ctx(host, opener, workers, blocking, std::move(origin), "1.2.3") {
    ctx.session_store = &store;
    ctx.machine_id = &machine_id;
    // A fixed key and a fixed machine id make the device id the same on each run, so a test can
    // compare it with a literal.
    ctx.device_id_app_key = "0123456789abcdef0123456789abcdef";
  }
  platform::FakeWebviewHost host;
  FollowingOpener opener;
  InlineExecutor workers;
  // Unlike workers, this is a real pool with two threads, so its tasks run concurrently with the
  // test.
  ThreadPool blocking{2};
  platform::MemoryKeyring keyring;
  session::SessionStore store{keyring, "com.corvane.Vault", "app-session"};
  platform::FixedMachineId machine_id{"0123456789abcdef0123456789abcdef"};
  AppContext ctx;

  std::optional<std::string> stored() const { return keyring.get("com.corvane.Vault", "app-session"); }
};

// Answers with the same token whatever code it is sent; these tests are about what the commands do
// with it.
StubService token_service() { return StubService(StubService::reply(200, R"({"token":"tok-from-service"})")); }

TEST(SessionCommands, SignInOpenVaultAndLogout) {
  auto service = token_service();
  SessionApp app(service.origin().origin);
  ASSERT_TRUE(app.ctx.windows.open_launcher());
  // Looks in the keyring and finds nothing. The store remembers that, so the calls that follow
  // need no further read.
  EXPECT_EQ(has_session_command(app.ctx), false);
  auto none = open_vault_command(app.ctx);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no saved session");

  app.opener.follow_with = "&code=abc";
  auto logged_in = login_command(app.ctx);
  ASSERT_TRUE(logged_in) << logged_in.error();
  // Success carries a JSON null: the command returns no data, and the token is not handed to the
  // caller.
  EXPECT_EQ(*logged_in, nullptr);
  EXPECT_EQ(app.stored(), "tok-from-service");
  EXPECT_EQ(has_session_command(app.ctx), true);
  EXPECT_EQ(app.keyring.reads(), 1);  // only the first has_session consulted the keyring

  ASSERT_EQ(open_vault_command(app.ctx), CommandResult(nullptr));
  // The vault window is opened by work posted to the host, so it can be checked once that work has
  // run.
  app.host.run_posted();
  ASSERT_TRUE(app.host.has_window("vault"));
  // Opening the vault replaces the launcher window "main"; logging out below brings it back.
  EXPECT_FALSE(app.host.has_window("main"));
  const std::string& script = app.host.windows.at("vault").spec.user_script;
  EXPECT_NE(script.find("token: \"tok-from-service\""), std::string::npos) << script;
  // The app-specific id, never the machine id itself.
  EXPECT_NE(script.find("device: \"F24C5067-CEC2-46F0-9C4B-5B6C9ECC29F7\""), std::string::npos) << script;

  ASSERT_EQ(logout_command(app.ctx), CommandResult(nullptr));
  EXPECT_EQ(has_session_command(app.ctx), false);
  EXPECT_EQ(app.stored(), std::nullopt);
  EXPECT_TRUE(app.host.has_window("main"));
  EXPECT_FALSE(app.host.has_window("vault"));
}

// Runs four ways of signing out, each with a service that answers and one that cannot be reached.
// The token must leave the store and the keyring at once, be sent for revocation exactly once, and
// stay forgotten even when that request fails.
TEST(SessionCommands, EverySignOutPathForgetsTheTokenHereThenRevokesItAtTheService) {
  struct Path {
    const char* name;
    std::function<void(SessionApp&)> sign_out;
  };
  auto navigate = [](const char* url) {
    // Capturing the bare pointer is fine because the callers pass string literals, which live as
    // long as the program.
    return [url](SessionApp& app) {
      // The decision is cancel because the address is a signal to the application; the webview
      // must not load it as a page.
      EXPECT_EQ(app.host.navigate("vault", url), platform::NavigationDecision::cancel);
    };
  };
  const Path paths[] = {
      {"logout command", [](SessionApp& app) { EXPECT_EQ(logout_command(app.ctx), CommandResult(nullptr)); }},
      {"sign-out sentinel", navigate("corvane://localhost/__desktop/signout")},
      {"sentinel on the service", navigate("http://localhost:4173/__desktop/signout")},
      {"sign-in page", navigate("corvane://localhost/account/login?next=/app")},
  };
  for (const Path& path : paths) {
    for (bool reachable : {true, false}) {
      SCOPED_TRACE(std::string(path.name) + (reachable ? ", service answers" : ", service unreachable"));
      SessionApp app("http://localhost:8787");
      std::vector<std::string> revoked;
      // Stands in for the request to the service and records the token before it fails or
      // succeeds, so both variants can be checked in the same way.
      app.ctx.revoke_token = [&](const std::string& token) -> std::expected<void, std::string> {
        revoked.push_back(token);
        if (!reachable) return std::unexpected(std::string("could not reach localhost to end the session"));
        return {};
      };
      ASSERT_TRUE(app.store.save("tok"));
      ASSERT_EQ(open_vault_command(app.ctx), CommandResult(nullptr));
      app.host.run_posted();
      ASSERT_TRUE(app.host.has_window("vault"));

      app.workers.hold = true;  // the request waits on the worker pool; the keyring is already empty
      path.sign_out(app);
      EXPECT_EQ(app.stored(), std::nullopt);
      EXPECT_EQ(has_session_command(app.ctx), false);
      // Nothing has been sent yet, although the session is already gone: forgetting the token does
      // not wait for the network.
      EXPECT_TRUE(revoked.empty());
      app.workers.run_held();
      // The task kept its own copy of the token, since the store was emptied before it ran.
      EXPECT_EQ(revoked, std::vector<std::string>{"tok"});
      // A failed revocation must not put the token back.
      EXPECT_EQ(app.stored(), std::nullopt);
      // Runs whatever window work the sign-out posted, after which the vault must be closed on all
      // four paths.
      app.host.run_posted();
      EXPECT_FALSE(app.host.has_window("vault"));
    }
  }
}

// With no token there is nothing to revoke, and logging out still counts as success. The executor
// runs tasks inline here, so a request would already show in calls.
TEST(SessionCommands, SigningOutWithoutASessionSendsNothing) {
  SessionApp app("http://127.0.0.1:8787");
  int calls = 0;
  app.ctx.revoke_token = [&](const std::string&) -> std::expected<void, std::string> {
    ++calls;
    return {};
  };
  EXPECT_EQ(logout_command(app.ctx), CommandResult(nullptr));
  EXPECT_EQ(calls, 0);
}

TEST(SessionCommands, CancelLoginEndsAPendingLogin) {
  auto service = token_service();
  SessionApp app(service.origin().origin);
  auto opened = app.opener.opened.get_future();
  // login_command blocks until the attempt ends, so it runs on another thread and leaves this one
  // free to cancel it.
  auto pending = std::async(std::launch::async, [&] { return login_command(app.ctx); });
  // Waiting for the URL makes sure the attempt has begun. A cancel requested earlier would be
  // dropped as stale, and the login would go on waiting.
  ASSERT_EQ(opened.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(cancel_login_command(app.ctx), CommandResult(nullptr));
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "cancelled");
  // No code arrived, so there was nothing to exchange and the token endpoint was never called.
  EXPECT_EQ(service.requests(), 0);
  EXPECT_EQ(app.stored(), std::nullopt);
}

// An exception thrown by the opener must come back as the command's error, with the text of
// what(), and must not escape from login_command or leave the listener open.
TEST(SessionCommands, ABrowserPartThatEndsAbnormallyFailsLoginWithItsDescription) {
  SessionApp app("http://127.0.0.1:8787");
  app.opener.crash = true;
  auto url = app.opener.opened.get_future();
  auto result = login_command(app.ctx);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "opener crashed");
  // The URL is available although the opener threw, because it was published first; its port is
  // used to probe the listener.
  auto redirect = *session::query_param(url.get(), "redirect");
  int fd = session::testing::connect_loopback(static_cast<unsigned>(std::stoul(redirect.substr(17))));
  EXPECT_LT(fd, 0) << "the listener is closed";
  if (fd >= 0) ::close(fd);
  EXPECT_EQ(app.stored(), std::nullopt);
}

TEST(SessionCommands, UnreadableDeviceIdStillOpensTheVault) {
  SessionApp app("http://127.0.0.1:8787");
  // Replaces the fixed id with a source that has none to give. The vault must still open, with an
  // empty device string in its script.
  platform::FixedMachineId unreadable(std::nullopt);
  app.ctx.machine_id = &unreadable;
  // Saving straight into the store makes a session without going through a login.
  ASSERT_TRUE(app.store.save("tok"));
  ASSERT_EQ(open_vault_command(app.ctx), CommandResult(nullptr));
  app.host.run_posted();
  ASSERT_TRUE(app.host.has_window("vault"));
  EXPECT_NE(app.host.windows.at("vault").spec.user_script.find("device: \"\""), std::string::npos);
}

}  // namespace
}  // namespace corvane::app
