/*
 * Checks the requests that begin and end a session: exchanging a sign-in code for a token, and
 * revoking that token. The rules for reading a reply are tested on plain values first, and then
 * the calls run against a local stub that records what it received. Failures come back as
 * sentences in the error half of std::expected, and the tests compare them word for word.
 */
#include "session/exchange.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "raw_http.h"
#include "stub_service.h"

namespace corvane::session {
namespace {

using namespace std::chrono_literals;
using testing::StubService;

// The body's shape is judged first: anything but a JSON object with string or null fields is
// "unexpected", whatever the status. A non-empty token then counts only with a success status,
// even beside an error text. Otherwise the service's error text is used, and without one the
// sign-in is "incomplete". So 400 with a token is incomplete, while 200 with an empty token and
// "code expired" reports that text.
TEST(TokenReply, RulesInOrder) {
  struct Case {
    long status;
    std::string body;
    std::expected<std::string, std::string> want;
  };
  const std::string unexpected = "unexpected reply while signing in";
  const std::string incomplete = "sign-in could not be completed";
  const Case cases[] = {
      {200, R"({"token":"t1"})", "t1"},
      {201, R"({"token":"t1","error":"ignored","extra":[1]})", "t1"},
      {200, R"({"token":""})", std::unexpected(incomplete)},
      {200, R"({"token":null})", std::unexpected(incomplete)},
      {200, R"({})", std::unexpected(incomplete)},
      {200, R"({"token":"","error":"code expired"})", std::unexpected("code expired")},
      {401, R"({"error":"Invalid or expired code."})", std::unexpected("Invalid or expired code.")},
      {400, R"({"token":"t1"})", std::unexpected(incomplete)},
      {302, R"({"token":"t1"})", std::unexpected(incomplete)},
      {500, R"({"error":null})", std::unexpected(incomplete)},
      {502, "<html><body>Bad gateway</body></html>", std::unexpected(unexpected)},
      {200, R"({"token":42})", std::unexpected(unexpected)},
      {401, R"({"error":{"message":"no"}})", std::unexpected(unexpected)},
      {200, R"(["token","t1"])", std::unexpected(unexpected)},
      {200, "", std::unexpected(unexpected)},
      {200, "{\"token\":\"t\xFF\"}", std::unexpected(unexpected)},
  };
  for (const auto& c : cases) EXPECT_EQ(read_token_reply(c.status, c.body), c.want) << c.status << " " << c.body;
}

TEST(ExchangeCode, PostsTheCodeVerifierAndClient) {
  StubService service(StubService::reply(200, R"({"token":"session-token"})"));
  // The quote inside the code shows that values are escaped when the JSON body is built.
  auto token = exchange_code(service.origin(), "c\"ode", "v1");
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(*token, "session-token");
  auto request = service.last();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.get_header_value("X-Vault-Request"), "1");
  EXPECT_EQ(request.get_header_value("Content-Type"), "application/json");
  EXPECT_FALSE(request.has_header("Authorization"));
  EXPECT_FALSE(request.has_header("Cookie"));
  // Compared as parsed JSON, so key order and spacing do not matter, but an extra field would
  // fail.
  EXPECT_EQ(nlohmann::json::parse(request.body), (nlohmann::json{{"code", "c\"ode"}, {"verifier", "v1"}, {"client", "vault"}}));
}

TEST(ExchangeCode, ServiceErrorsReachTheCaller) {
  StubService service(StubService::reply(401, R"({"error":"Invalid or expired code."})"));
  auto token = exchange_code(service.origin(), "c", "v");
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error(), "Invalid or expired code.");

  // An HTML page from a gateway is not a JSON reply, so the caller gets the general sentence and
  // none of the page's text.
  StubService gateway(StubService::reply(502, "<html>bad gateway</html>", "text/html"));
  auto html = exchange_code(gateway.origin(), "c", "v");
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error(), "unexpected reply while signing in");
}

TEST(ExchangeCode, UnreachableServiceIsNamed) {
  // With nothing listening on the port, the connection is refused. The message names the host
  // without the port.
  auto origin = *parse_service_origin("http://127.0.0.1:" + std::to_string(testing::unused_port()));
  auto token = exchange_code(origin, "c", "v");
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error(), "could not reach 127.0.0.1 to finish signing in");
}

TEST(ExchangeCode, TimeLimitCoversTheWholeRequest) {
  // No reply at all: counts as unreachable.
  StubService silent([](const httplib::Request&, httplib::Response& response) {
    // Sleeps well beyond the 300 ms limit given below, so the limit ends the call and not the
    // reply.
    std::this_thread::sleep_for(1500ms);
    response.set_content(R"({"token":"late"})", "application/json");
  });
  auto token = exchange_code(silent.origin(), "c", "v", 300ms);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error(), "could not reach 127.0.0.1 to finish signing in");

  // The reply began but the body never finished: an unreadable reply.
  StubService stalled([](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
      // Sends only the first five bytes of an object before stalling. Status and headers have
      // arrived by then, so the service was reached and the error is about the reply, unlike in
      // the silent case.
      sink.write("{\"tok", 5);
      std::this_thread::sleep_for(1500ms);
      sink.done();
      return true;
    });
  });
  auto partial = exchange_code(stalled.origin(), "c", "v", 300ms);
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error(), "unexpected reply while signing in");
}

TEST(RevokeToken, PostsTheBearerTokenToLogout) {
  StubService service(StubService::reply(200, "{}"), "/api/account/logout");
  // The token travels only in the Authorization header, and the body is an empty JSON object.
  ASSERT_TRUE(revoke_token(service.origin(), "tok-1"));
  auto request = service.last();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.get_header_value("Authorization"), "Bearer tok-1");
  EXPECT_EQ(request.get_header_value("X-Vault-Request"), "1");
  EXPECT_EQ(request.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(request.body, "{}");
}

// A 401 means the service no longer accepts the token, so the session is over just as after a 200
// or 204. A redirect is a failure like 403 or 500, and its status appears in the message.
TEST(RevokeToken, AnUnknownTokenCountsAsEndedAnyOtherAnswerFails) {
  struct Case {
    int status;
    bool ended;
  };
  for (const Case& c : {Case{200, true}, Case{204, true}, Case{401, true}, Case{403, false}, Case{429, false},
                        Case{500, false}, Case{302, false}}) {
    // A new stub for each case, since the status it answers with is fixed when it is built.
    StubService service(StubService::reply(c.status, R"({"error":"x"})"), "/api/account/logout");
    auto ended = revoke_token(service.origin(), "tok");
    EXPECT_EQ(ended.has_value(), c.ended) << c.status;
    if (!ended) {
      EXPECT_EQ(ended.error(), "the service refused to end the session (" + std::to_string(c.status) + ")");
    }
  }
}

// A refused connection and a reply that comes after the limit give the same sentence, so callers
// cannot tell them apart by the text.
TEST(RevokeToken, UnreachableOrSilentServiceFailsWithinTheTimeLimit) {
  auto closed = *parse_service_origin("http://127.0.0.1:" + std::to_string(testing::unused_port()));
  auto refused = revoke_token(closed, "tok");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "could not reach 127.0.0.1 to end the session");

  StubService silent(
      [](const httplib::Request&, httplib::Response& response) {
        std::this_thread::sleep_for(1500ms);
        response.set_content("{}", "application/json");
      },
      "/api/account/logout");
  // The stub would answer 200 after 1500 ms, so this fails only because the 300 ms limit is kept.
  auto late = revoke_token(silent.origin(), "tok", 300ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "could not reach 127.0.0.1 to end the session");
}

}  // namespace
}  // namespace corvane::session
