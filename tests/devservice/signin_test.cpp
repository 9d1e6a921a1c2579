// Browser sign-in: the sign-in page, the code exchange with its proof key, and sessions.
#include "database.h"
#include "service_fixture.h"

namespace devservice_test {
namespace {

// These tests drive a live service over HTTP, with a process of its own for each test, so
// accounts, throttles and clock moves never carry over. A sign-in binds a code to a challenge, the
// exchange trades the code and its verifier for a token, and later calls send that token. Time
// limits are reached by moving the service's clock through a test control instead of sleeping. One
// test also reads the service's database file to see what a call left behind.
constexpr std::int64_t kFiveMinutesMs = 5 * 60 * 1000;

using SignInTest = ServiceTest;

// The challenge here is a fixed value, not the result of challenge_of, so a mistake shared by that
// helper and the service would still show.
TEST_F(SignInTest, Rfc7636ExampleVerifierMatchesItsChallenge) {
  // RFC 7636, appendix B.
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
  Reply r = exchange(sign_in_code("rfc@example.com", challenge), verifier);
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_FALSE(r.body["token"].get<std::string>().empty());
}

// One row is the life of one code: issued, perhaps aged by moving the clock, exchanged, and
// perhaps exchanged again.
struct ExchangeCase {
  const char* name;
  bool right_verifier;
  std::int64_t advance_ms;
  int status;
  int retry_status;  // a second exchange of the same code with the right verifier; 0: none
};

TEST_F(SignInTest, CodeExchangeRules) {
  // The limit is tested from both sides, at 295,000 ms and 301,000 ms. The margin below it is the
  // wider one because real time also passes between issuing the code and exchanging it.
  const ExchangeCase cases[] = {
      {"right verifier, then reused", true, 0, 200, 400},
      {"wrong verifier spends the code", false, 0, 400, 400},
      {"just inside five minutes", true, kFiveMinutesMs - 5000, 200, 0},
      {"expired after five minutes", true, kFiveMinutesMs + 1000, 400, 0},
  };
  // Clock moves add up over the rows, but each row issues its own code after the earlier moves, so
  // only its own advance_ms ages that code.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string verifier = random_verifier();
    std::string code = sign_in_code("pkce@example.com", challenge_of(verifier));
    if (c.advance_ms) test_control("/__test/clock", json{{"advanceMs", c.advance_ms}});
    // The wrong verifier is a fresh one from the same helper, so it differs from the right one in
    // value and not in form.
    Reply r = exchange(code, c.right_verifier ? verifier : random_verifier());
    EXPECT_EQ(r.status, c.status) << r.raw;
    if (c.status == 200) {
      EXPECT_TRUE(r.body["token"].is_string());
    } else {
      EXPECT_TRUE(r.body["error"].is_string());
      EXPECT_FALSE(r.body.contains("token"));
    }
    // The retry sends the right verifier, so a refusal can only mean that the first exchange used
    // the code up, even where that exchange failed.
    if (c.retry_status) EXPECT_EQ(exchange(code, verifier).status, c.retry_status);
  }
}

TEST_F(SignInTest, MalformedExchangesAreRefused) {
  std::string verifier = random_verifier();
  EXPECT_EQ(exchange("no-such-code", verifier).status, 400);
  std::string code = sign_in_code("x@example.com", challenge_of(verifier));
  // The code sent here is real and unspent, which lets the next exchange, with the matching
  // verifier, show whether the failed call used it up.
  Reply no_verifier = api("POST", "/api/account/app-token", "", json{{"code", code}, {"client", "vault"}});
  EXPECT_EQ(no_verifier.status, 400);
  EXPECT_EQ(exchange(code, verifier).status, 400) << "a code is single-use even when the request was malformed";
  Reply no_header = post_json("/api/account/app-token", json{{"code", "c"}, {"verifier", verifier}});
  EXPECT_EQ(no_header.status, 400);
  EXPECT_TRUE(no_header.body["error"].is_string());
}

TEST_F(SignInTest, RedirectOnlyToTheLoopbackCallback) {
  // Most refused rows change one part of an accepted address: path, scheme, host, port or
  // fragment. In the row with '@', the text before it is user information and the real host is
  // example.com. Ports 0 and 65536 lie just outside the valid range, and the row with a line break
  // would add a header of its own if copied into Location as it is.
  const std::pair<std::string, int> cases[] = {
      {"http://127.0.0.1:49152/cb?state=abc", 302},
      {"http://127.0.0.1:1/cb", 302},
      {"http://127.0.0.1:49152/callback", 400},
      {"http://127.0.0.1:49152/other/cb", 400},
      {"https://127.0.0.1:49152/cb", 400},
      {"http://localhost:49152/cb", 400},
      {"http://127.0.0.1.example.com:80/cb", 400},
      {"http://127.0.0.1:80@example.com/cb", 400},
      {"http://127.0.0.1/cb", 400},
      {"http://127.0.0.1:0/cb", 400},
      {"http://127.0.0.1:65536/cb", 400},
      {"http://127.0.0.1:49152/cb#frag", 400},
      {"http://127.0.0.1:49152/cb?x=1\r\nSet-Cookie: a=b", 400},
      {"", 400},
  };
  std::string challenge = challenge_of(random_verifier());
  for (const auto& [redirect, status] : cases) {
    // Encoding keeps '#', '&' and line breaks inside the redirect parameter; a bare '#' would end
    // the query. The email parameter makes test mode sign in at once, so an accepted address
    // answers 302 and not with the page.
    Reply r = request("GET", "/account/ext-auth?redirect=" + percent_encode(redirect) + "&code_challenge=" +
                                 challenge + "&email=r%40example.com");
    EXPECT_EQ(r.status, status) << redirect;
    if (status != 302) EXPECT_EQ(r.header("Location"), "") << redirect;
  }
  // The redirect is the first accepted row, so the 400 comes from the challenge alone.
  Reply bad_challenge = request("GET", "/account/ext-auth?redirect=" + percent_encode(cases[0].first) +
                                           "&code_challenge=short&email=r%40example.com");
  EXPECT_EQ(bad_challenge.status, 400);
}

// The page a person sees: e-mail and password, or cancel.
TEST_F(SignInTest, SignInPageFormFlow) {
  // This address already has a query, so the service must append its own fields with '&' and not
  // '?'.
  const std::string redirect = "http://127.0.0.1:5000/cb?state=s";
  std::string verifier = random_verifier();
  std::string query = "redirect=" + percent_encode(redirect) + "&code_challenge=" + challenge_of(verifier);
  // Without an email parameter even test mode shows the page.
  Reply page = request("GET", "/account/ext-auth?" + query);
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.raw.find(">Sign in<"), std::string::npos);
  EXPECT_NE(page.raw.find(">Cancel<"), std::string::npos);
  EXPECT_NE(page.raw.find("value=\"" + challenge_of(verifier) + "\""), std::string::npos);
  // The form's answer redirects to the program's listener: the policy lets exactly that origin through.
  EXPECT_EQ(page.header("Content-Security-Policy"),
            "default-src 'none'; style-src 'unsafe-inline'; form-action 'self' http://127.0.0.1:5000; frame-ancestors 'none'");
  // A redirect that is refused must not reach the policy, so form-action names no origin besides
  // 'self'.
  EXPECT_EQ(request("GET", "/account/ext-auth?redirect=x&code_challenge=y").header("Content-Security-Policy"),
            "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'");

  // The redirect and challenge go into the body again with each post, so every submission stands
  // on its own.
  auto submit = [&](const std::string& fields) {
    auto client = service.client();
    auto res = client.Post("/account/ext-auth", query + "&" + fields, "application/x-www-form-urlencoded");
    return std::pair(res->status, res->get_header_value("Location"));
  };
  auto [cancel_status, cancel_location] = submit("action=cancel");
  EXPECT_EQ(cancel_status, 303);
  EXPECT_EQ(cancel_location, redirect + "&error=access_denied");

  // The first sign-in with an unknown address creates the account with this password. In a form
  // body '+' stands for a space, so the password is "correct horse". The capitals in the address
  // check that the account is kept in lower case.
  auto [new_status, new_location] = submit("action=signin&email=Form%40Example.com&password=correct+horse");
  ASSERT_EQ(new_status, 303);
  ASSERT_TRUE(new_location.starts_with(redirect + "&code="));
  // The 6 skips "&code=". The rest of the string is taken as the code, so it has to be the last
  // parameter.
  Reply token = exchange(new_location.substr(new_location.find("&code=") + 6), verifier);
  ASSERT_EQ(token.status, 200);
  EXPECT_EQ(api("GET", "/api/account/me", token.body["token"].get<std::string>()).body["email"], "form@example.com");

  auto [wrong_status, wrong_location] = submit("action=signin&email=form%40example.com&password=wrong");
  EXPECT_EQ(wrong_status, 401);
  EXPECT_EQ(wrong_location, "");
  // A single miss brings no wait: the right password is accepted straight after it.
  EXPECT_EQ(submit("action=signin&email=form%40example.com&password=correct+horse").first, 303);
}

// Wrong passwords at the sign-in form wait longer after every miss, per account and per address;
// while one must wait even the right password is refused, and the reply says for how long.
TEST_F(SignInTest, FailedSignInsAreThrottled) {
  const std::string redirect = "http://127.0.0.1:5000/cb?state=s";
  const std::string query = "redirect=" + percent_encode(redirect) + "&code_challenge=" + challenge_of(random_verifier());
  // The password goes into the body unencoded, so callers must use characters that need no
  // encoding, such as letters, digits and hyphens.
  auto submit = [&](const std::string& email, const std::string& password) {
    auto res = service.client().Post("/account/ext-auth", query + "&action=signin&email=" + percent_encode(email) +
                                     "&password=" + password, "application/x-www-form-urlencoded");
    // The fields are filled by position. The body stays null because these answers are read as
    // headers and raw text.
    return Reply{res->status, nullptr, res->headers, res->body};
  };
  // A failed ASSERT inside a lambda leaves only the lambda, so the test itself would go on.
  auto advance = [&](std::int64_t ms) { ASSERT_EQ(test_control("/__test/clock", json{{"advanceMs", ms}}).status, 200); };
  ASSERT_EQ(submit("guess@example.com", "right-one").status, 303) << "the account and its password";

  // Five misses cost nothing and the sixth starts a wait of one second, so all six get 401 and the
  // next attempt gets 429.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(submit("guess@example.com", "wrong" + std::to_string(i)).status, 401) << i;
  Reply held = submit("guess@example.com", "right-one");
  EXPECT_EQ(held.status, 429);
  EXPECT_EQ(held.header("Retry-After"), "1");
  EXPECT_NE(held.raw.find("Too many failed sign-ins. Try again in 1 second."), std::string::npos) << held.raw;
  advance(1000);
  EXPECT_EQ(submit("guess@example.com", "wrong6").status, 401);
  Reply longer = submit("guess@example.com", "right-one");
  EXPECT_EQ(longer.status, 429);
  EXPECT_EQ(longer.header("Retry-After"), "2") << "each miss doubles the wait";
  // The account enters the loop with a wait of 2 s. Each pass lets the wait run out and misses
  // again: after 2, 4, 8 and 16 s, leaving a wait of 32 s at the end.
  for (std::int64_t wait = 2000; wait < 32000; wait *= 2) {
    advance(wait);
    EXPECT_EQ(submit("guess@example.com", "wrong").status, 401);
  }
  int refused = 0;
  for (int i = 0; i < 30; ++i) refused += submit("guess@example.com", "burst" + std::to_string(i)).status == 429;
  EXPECT_EQ(refused, 30) << "a burst gets no answers while the account waits";
  // The wait is still 32 s after the burst, so refused attempts do not lengthen it.
  advance(32000);
  EXPECT_EQ(submit("guess@example.com", "right-one").status, 303);
  EXPECT_EQ(submit("guess@example.com", "wrong").status, 401) << "a success starts the count afresh";

  // Spread over many accounts, the misses still count against the address: 21 misses, 3 each.
  ASSERT_EQ(test_control("/__test/reset-throttles", json::object()).status, 200);
  // Three misses per account stay below the six that start an account's wait. The successful
  // sign-in before each group does not clear the address's count, or it would never get past
  // three.
  for (int account = 0; account < 7; ++account) {
    std::string email = "spread" + std::to_string(account) + "@example.com";
    ASSERT_EQ(submit(email, "right-one").status, 303) << account;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(submit(email, "wrong").status, 401);
  }
  // This account has no misses of its own, so only the address can be the reason for the 429.
  EXPECT_EQ(submit("fresh@example.com", "any-password").status, 429);
  ASSERT_EQ(test_control("/__test/reset-throttles", json::object()).status, 200);
  EXPECT_EQ(submit("fresh@example.com", "any-password").status, 303);
}

using SessionTest = ServiceTest;

TEST_F(SessionTest, SignedInCallsNeedTheHeaderAndAValidToken) {
  Session s = sign_in("me@example.com");
  Reply me = api("GET", "/api/account/me", s.token);
  ASSERT_EQ(me.status, 200);
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(me.body, (json{{"email", "me@example.com"}, {"vaultSetup", false}}));

  const std::pair<const char*, Reply> refused[] = {
      {"no token", api("GET", "/api/account/me", "")},
      {"unknown token", api("GET", "/api/account/me", s.token + "x")},
      {"no X-Vault-Request", request("GET", "/api/account/me", nullptr, s.token)},
      {"wrong X-Vault-Request", request("GET", "/api/account/me", nullptr, s.token, {{"X-Vault-Request", "0"}})},
      {"vault route without token", api("POST", "/api/vault/unlock", "", json{{"masterAuthKey", random_b64(32)}})},
  };
  // Every refusal has the same body, so the reply does not tell a caller whether the token or the
  // header was at fault.
  for (const auto& [name, r] : refused) {
    EXPECT_EQ(r.status, 401) << name;
    EXPECT_EQ(r.body, (json{{"error", "not signed in"}})) << name;
  }
}

TEST_F(SessionTest, LogoutAndRevokeOthersEndSessions) {
  Session a = sign_in("multi@example.com");
  Session b = sign_in("multi@example.com");
  Session c = sign_in("multi@example.com");
  Session other = sign_in("other@example.com");
  EXPECT_EQ(api("POST", "/api/account/sessions/revoke-others", a.token).status, 200);
  EXPECT_EQ(api("GET", "/api/account/me", a.token).status, 200);
  EXPECT_EQ(api("GET", "/api/account/me", b.token).status, 401);
  EXPECT_EQ(api("GET", "/api/account/me", c.token).status, 401);
  EXPECT_EQ(api("GET", "/api/account/me", other.token).status, 200) << "another account is untouched";
  // Forgetting devices does not end the session: the same token is still accepted for the logout
  // that follows.
  EXPECT_EQ(api("POST", "/api/account/devices/forget", a.token).status, 200);
  EXPECT_EQ(api("POST", "/api/account/logout", a.token).status, 200);
  EXPECT_EQ(api("GET", "/api/account/me", a.token).status, 401);
}

// Sessions end after 30 idle days and 90 days after sign-in, however busy.
TEST_F(SessionTest, SessionsEndWhenIdleAndAtTheirLifetime) {
  // The type must be 64-bit: 29 days are 2,505,600,000 ms, more than a 32-bit int holds.
  constexpr std::int64_t kDay = 24 * 3600 * 1000;
  auto advance = [&](std::int64_t ms) { ASSERT_EQ(test_control("/__test/clock", json{{"advanceMs", ms}}).status, 200); };
  Session busy = sign_in("busy@example.com");
  Session idle = sign_in("idle@example.com");
  // The call on day 29 restarts the idle count of the busy session. On day 31 that session has
  // been quiet for 2 days and the other for 31.
  advance(29 * kDay);
  EXPECT_EQ(api("GET", "/api/account/me", busy.token).status, 200);
  advance(2 * kDay);
  EXPECT_EQ(api("GET", "/api/account/me", idle.token).status, 401) << "31 days without a call";
  EXPECT_EQ(api("GET", "/api/account/me", busy.token).status, 200);
  // These calls fall on days 60 and 89, each 29 days after the one before, so neither limit is
  // reached.
  for (int step = 0; step < 2; ++step) {
    advance(29 * kDay);
    EXPECT_EQ(api("GET", "/api/account/me", busy.token).status, 200) << "day " << 60 + 29 * step;
  }
  // The last call was two days ago, so only the 90-day lifetime can end the session here.
  advance(2 * kDay);
  Reply ended = api("GET", "/api/account/me", busy.token);
  EXPECT_EQ(ended.status, 401) << "91 days after sign-in";
  EXPECT_EQ(ended.body, (json{{"error", "not signed in"}}));
  EXPECT_EQ(api("GET", "/api/account/me", sign_in("busy@example.com").token).status, 200) << "a new sign-in works";
}

class ShortSessionTest : public ServiceTest {
 protected:
  // SetUp asks for these arguments before it starts the service. The list replaces the base one,
  // so --test-mode has to be repeated or the clock control would be missing.
  std::vector<std::string> service_args() const override {
    return {"--test-mode", "--session-idle-days", "1", "--session-lifetime-days", "2"};
  }
};

TEST_F(ShortSessionTest, LifetimesAreSettings) {
  constexpr std::int64_t kHour = 3600 * 1000;
  auto advance = [&](std::int64_t ms) { ASSERT_EQ(test_control("/__test/clock", json{{"advanceMs", ms}}).status, 200); };
  Session used = sign_in("short@example.com");
  Session left = sign_in("short@example.com");
  // Both sessions belong to one account, but only one is used, at hours 23 and 46. Its calls do
  // not keep the other alive, so idleness counts per session.
  for (int hours : {23, 23}) {
    advance(hours * kHour);
    EXPECT_EQ(api("GET", "/api/account/me", used.token).status, 200);
  }
  EXPECT_EQ(api("GET", "/api/account/me", left.token).status, 401) << "idle for 46 hours";
  // The used session has been idle for only 3 hours at this point, so the two-day lifetime is what
  // ends it.
  advance(3 * kHour);
  EXPECT_EQ(api("GET", "/api/account/me", used.token).status, 401) << "49 hours after sign-in";
}

TEST_F(SessionTest, DeviceAndAppHeadersAreRecordedWithTheSession) {
  Session s = sign_in("device@example.com");
  httplib::Headers headers{{"X-Vault-Request", "1"}, {"X-Corvane-Device", "ABCD-1234"}, {"X-Corvane-App", "vault/1.2.3"}};
  ASSERT_EQ(request("GET", "/api/account/me", nullptr, s.token, headers).status, 200);

  // This opens the file of the running service. The directory is private to the test and one
  // sign-in was made, so the first session row is the one wanted.
  devservice::Database db((service.dir() / "service.db").string());
  auto lease = db.acquire();
  {
    // The inner block destroys this statement before the service is asked to write to the same
    // database.
    auto st = lease->prepare("SELECT device, app FROM sessions");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), "ABCD-1234");
    EXPECT_EQ(st.text(1), "vault/1.2.3");
  }
  // Each call prepares a new statement and so sees the current rows. COUNT(*) always yields one
  // row, so the result of step() needs no check.
  auto remembered = [&] {
    auto count = lease->prepare("SELECT COUNT(*) FROM devices");
    count.step();
    return count.integer(0);
  };
  EXPECT_EQ(remembered(), 1);
  ASSERT_EQ(api("POST", "/api/account/devices/forget", s.token).status, 200);
  EXPECT_EQ(remembered(), 0);
}

}  // namespace
}  // namespace devservice_test
