/*
 * Runs login() from the browser's return to the saved token, with a stub token service and an
 * in-memory keyring. The faked browser takes the loopback port and path from the sign-in URL and
 * calls the listener back; the code it brings goes to the stub, whose answer decides what reaches
 * the store. One test follows a success, the other checks that failures at different stages leave
 * the earlier token in both store and keyring.
 */
#include "session/login.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "platform/fake/memory_keyring.h"
#include "raw_http.h"
#include "stub_service.h"

namespace corvane::session {
namespace {

using testing::StubService;

// A browser that comes straight back to the loopback listener with `query`
// appended to the redirect (as the service does after the user signs in).
BrowserSignIn browser_returning(const ServiceOrigin& origin, LoginCancel& cancel, std::string query) {
  BrowserSignIn options;
  options.origin = origin;
  options.cancel = &cancel;
  options.open_browser = [query](const std::string& url) {
    std::string redirect = *query_param(url, "redirect");
    unsigned port = static_cast<unsigned>(std::stoul(redirect.substr(17)));
    std::string target = redirect.substr(redirect.find("/cb")) + query;
    // raw_get blocks until the listener answers and closes, so it runs on its own thread while the
    // opener returns; port and target are copied because that thread can outlive this call.
    std::thread([port, target] { testing::raw_get(port, target); }).detach();
    return true;
  };
  return options;
}

TEST(Login, StoresTheExchangedToken) {
  StubService service([](const httplib::Request& request, httplib::Response& response) {
    auto body = nlohmann::json::parse(request.body);
    bool ok = body["code"] == "one-time" && body["verifier"].get<std::string>().size() == 64;
    response.status = ok ? 200 : 400;
    response.set_content(ok ? R"({"token":"fresh"})" : R"({"error":"bad code"})", "application/json");
  });
  LoginCancel cancel;
  platform::MemoryKeyring keyring;
  SessionStore store(keyring);
  auto done = login(browser_returning(service.origin(), cancel, "&code=one-time"), store);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(keyring.get("com.corvane.Vault", "app-session"), "fresh");
  EXPECT_EQ(store.load(), "fresh");
  // The load above was answered from what login() left in the store, without a keyring read.
  EXPECT_EQ(keyring.reads(), 0);
}

TEST(Login, FailuresKeepThePreviousSession) {
  struct Case {
    const char* name;
    std::string query;
    std::optional<std::string> write_error;
    std::string error;
  };
  const Case cases[] = {
      {"declined in the browser", "&error=access_denied", std::nullopt, "cancelled"},
      {"service refuses the code", "&code=stale", std::nullopt, "Invalid or expired code."},
      {"keyring refuses the write", "&code=good", "Couldn't access platform secure storage: locked",
       "could not save session securely: Couldn't access platform secure storage: locked"},
  };
  for (const auto& c : cases) {
    StubService service([](const httplib::Request& request, httplib::Response& response) {
      bool ok = nlohmann::json::parse(request.body)["code"] == "good";
      response.status = ok ? 200 : 401;
      response.set_content(ok ? R"({"token":"new"})" : R"({"error":"Invalid or expired code."})", "application/json");
    });
    LoginCancel cancel;
    platform::MemoryKeyring keyring;
    keyring.put("com.corvane.Vault", "app-session", "old");
    SessionStore store(keyring);
    // Loading before writes are made to fail has the store hold "old", so the later load also
    // shows that a failed login does not disturb it.
    ASSERT_EQ(store.load(), "old");
    keyring.fail_write = c.write_error;
    auto done = login(browser_returning(service.origin(), cancel, c.query), store);
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error(), c.error) << c.name;
    EXPECT_EQ(store.load(), "old") << c.name;
    EXPECT_EQ(keyring.get("com.corvane.Vault", "app-session"), "old") << c.name;
  }
}

}  // namespace
}  // namespace corvane::session
