// Test-mode controls that make the service misbehave, and their absence without --test-mode.
#include "service_fixture.h"

#include <chrono>

namespace devservice_test {
namespace {

using TamperTest = ServiceTest;

// The tests use the /__test/ controls to make the service give false or incomplete replies, then
// look at what a client would receive. Tampering is set for one account by e-mail and lasts until
// a reset, while stored records and revisions stay as they were. Other controls set a notice on
// replies, hand over the request log or move the clock. The last tests check who may call the
// controls, and that they answer 404 when the service runs without test mode.
std::vector<std::string> ids_of(const json& items) {
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(item["id"]);
  return ids;
}

TEST_F(TamperTest, EachTamperingChangesTheVaultReply) {
  Session s = sign_in_with_vault("tamper@example.com");
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(api("POST", "/api/vault/items", s.token, with_key(envelope())).body["id"]);
  auto unlock = [&] { return api("POST", "/api/vault/unlock", s.token, with_key({})).body["items"]; };
  // Items come newest first. The update below moves ids[0] to the front and leaves it with an
  // older copy, which the replace control needs.
  const json original = unlock();  // ids[2], ids[1], ids[0]
  ASSERT_EQ(api("PUT", "/api/vault/items/" + ids[0], s.token, with_key(envelope())).status, 200);
  const json current = unlock();  // ids[0], ids[2], ids[1]
  const json email{{"email", "tamper@example.com"}};
  // Adds the account's address to every call and expects 200, so calls that should fail go through
  // test_control directly.
  auto control = [&](const std::string& what, json extra = json::object()) {
    extra.update(email);
    Reply r = test_control("/__test/" + what, extra);
    EXPECT_EQ(r.status, 200) << what << ": " << r.raw;
    return r.body;
  };

  control("withhold", {{"id", ids[2]}});
  EXPECT_EQ(ids_of(unlock()), (std::vector{ids[0], ids[1]}));
  control("reset");

  // No id is given, so the service makes one and returns it. The added record comes last.
  json added = control("add")["record"];
  EXPECT_EQ(ids_of(unlock()), (std::vector{ids[0], ids[2], ids[1], added["id"].get<std::string>()}));
  control("reset");

  control("replace", {{"id", ids[0]}});
  json replaced = unlock()[0];
  EXPECT_EQ(replaced["id"], ids[0]);
  // original[2] is ids[0], because the first listing ran from the newest to the oldest.
  EXPECT_EQ(replaced["ct"], original[2]["ct"]) << "the bytes from before the update";
  EXPECT_EQ(test_control("/__test/replace", json{{"email", "tamper@example.com"}, {"id", ids[1]}}).status, 409)
      << "a record never updated has no older copy";
  control("reset");

  // Without an order the list is reversed: 0, 2, 1 becomes 1, 2, 0.
  control("reorder");
  EXPECT_EQ(ids_of(unlock()), (std::vector{ids[1], ids[2], ids[0]}));
  // The ids given come first and the rest keep their order: 2, then 0 and 1.
  control("reorder", {{"order", {ids[2]}}});
  EXPECT_EQ(ids_of(unlock()), (std::vector{ids[2], ids[0], ids[1]}));
  control("reset");
  // After the reset the reply equals the earlier one in full, so the controls changed replies and
  // not the stored items.
  EXPECT_EQ(unlock(), current);
}

TEST_F(TamperTest, AddedRecordsOfAnyTextKeepTheReplyValidJson) {
  Session s = sign_in_with_vault("text@example.com");
  // The text mixes characters that JSON must escape, such as quotes, a backslash and a line break,
  // with UTF-8 and a closing script tag. The iv below is a control character, which must be
  // escaped too.
  const std::string odd = "id \"quoted\" \\ back\nslash \xC3\xA9 </script>";
  ASSERT_EQ(test_control("/__test/add", json{{"email", s.email}, {"id", odd}, {"iv", "\u0001"}, {"ct", "x"}}).status, 200);
  Reply r = api("POST", "/api/vault/unlock", s.token, with_key({}));
  ASSERT_EQ(r.status, 200);
  // The body is null when the reply does not parse, so this is the check for valid JSON.
  ASSERT_FALSE(r.body.is_null()) << r.raw;
  EXPECT_EQ(r.body["items"][0]["id"], odd);
  EXPECT_EQ(r.body["items"][0]["iv"], "\u0001");
}

TEST_F(TamperTest, OlderManifestIsServedButTheSwapStaysOnTheRealRevision) {
  Session s = sign_in_with_vault("rollback@example.com");
  std::vector<json> puts;
  // Each write names the revision it replaces, starting from 0 for none. Revision n ends up in
  // puts[n - 1].
  for (int rev = 1; rev <= 3; ++rev) {
    json body = with_key(envelope());
    body["rev"] = rev;
    body["prevRev"] = rev - 1;
    ASSERT_EQ(api("PUT", "/api/vault/manifest", s.token, body).status, 200);
    puts.push_back(body);
  }
  auto served = [&] { return api("POST", "/api/vault/manifest/get", s.token, with_key({})).body["manifest"]; };
  // Without a rev the control picks the one before the newest: 2 of 3, which is puts[1].
  EXPECT_EQ(test_control("/__test/older-manifest", json{{"email", "rollback@example.com"}}).body["rev"], 2);
  EXPECT_EQ(served()["ct"], puts[1]["ct"]);
  test_control("/__test/older-manifest", json{{"email", "rollback@example.com"}, {"rev", 1}});
  EXPECT_EQ(served()["ct"], puts[0]["ct"]);
  // This write would follow the revision 1 being served, but the stored one is 3, so it is
  // refused. A client that trusts the old manifest cannot overwrite the newer one.
  json next = with_key(envelope());
  next["rev"] = 2;
  next["prevRev"] = 1;
  EXPECT_EQ(api("PUT", "/api/vault/manifest", s.token, next).status, 409);
  test_control("/__test/reset", json{{"email", "rollback@example.com"}});
  EXPECT_EQ(served()["ct"], puts[2]["ct"]);
}

TEST_F(TamperTest, RepeatedRawAndManifestControls) {
  Session s = sign_in_with_vault("broken@example.com");
  std::string id = api("POST", "/api/vault/items", s.token, with_key(envelope())).body["id"];
  // This keeps the first version of the item; the update that follows turns it into the older copy
  // that repeat serves.
  const json before = api("POST", "/api/vault/unlock", s.token, with_key({})).body["items"][0];
  ASSERT_EQ(api("PUT", "/api/vault/items/" + id, s.token, with_key(envelope())).status, 200);
  auto unlock = [&] { return api("POST", "/api/vault/unlock", s.token, with_key({})).body["items"]; };
  auto control = [&](const std::string& what, json extra = json::object()) {
    extra["email"] = "broken@example.com";
    Reply r = test_control("/__test/" + what, extra);
    EXPECT_EQ(r.status, 200) << what << ": " << r.raw;
  };

  // The older copy beside the current one, after it or first.
  control("repeat", {{"id", id}});
  json items = unlock();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1]["id"], id);
  EXPECT_EQ(items[1]["ct"], before["ct"]);
  EXPECT_NE(items[0]["ct"], before["ct"]);
  control("reset");
  // With `first` the older copy leads, which matters to a client that keeps only the first or the
  // last record of an id.
  control("repeat", {{"id", id}, {"first", true}});
  EXPECT_EQ(unlock()[0]["ct"], before["ct"]);
  control("reset");

  // Raw records are not checked for shape: one is null and the other has an object as its id. The
  // two calls add up, so the list holds the real item and then both.
  control("add-raw", {{"record", nullptr}});
  control("add-raw", {{"record", {{"id", {{"nested", true}}}}}});
  items = unlock();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[1].is_null());
  EXPECT_TRUE(items[2]["id"].is_object());
  control("reset");

  json put = with_key(envelope());
  put["rev"] = 1;
  put["prevRev"] = 0;
  // The same body is refused here and accepted after the reset, so the 409 comes from the control
  // and not from a revision conflict.
  control("refuse-manifest-writes");
  EXPECT_EQ(api("PUT", "/api/vault/manifest", s.token, put).status, 409);
  control("reset");
  EXPECT_EQ(api("PUT", "/api/vault/manifest", s.token, put).status, 200);
  // A manifest was stored just above, so the null is the control's doing.
  control("no-manifest");
  EXPECT_TRUE(api("POST", "/api/vault/manifest/get", s.token, with_key({})).body["manifest"].is_null());
  // The reported address contains a zero-width space, so it looks the same to the eye but is not
  // equal. The control still finds the account by its real address.
  control("report-email", {{"as", "bro\u200bken@example.com"}});
  EXPECT_EQ(api("GET", "/api/account/me", s.token).body["email"], "bro\u200bken@example.com");
  control("reset");
  EXPECT_EQ(api("GET", "/api/account/me", s.token).body["email"], "broken@example.com");
}

TEST_F(TamperTest, NoticeHeadersOnEveryReply) {
  // The message holds spaces, a colon and a dash outside ASCII, which cannot all travel in a
  // header as they are.
  test_control("/__test/notice", json{{"kind", "off"}, {"feature", "signin"}, {"message", "Back at 10:00 – sorry"}});
  Reply r = request("GET", "/api/account/me", nullptr, "", {{"Origin", "corvane://localhost"}});
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.header("X-Corvane-Notice"), "off");
  EXPECT_EQ(r.header("X-Corvane-Feature"), "signin");
  // The bytes are read unparsed to see the encoding itself: a space is %20, the colon %3A, and the
  // dash its three UTF-8 bytes %E2%80%93.
  std::string wire = service.raw_exchange("GET /api/account/me HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(wire.find("\r\nX-Corvane-Message: Back%20at%2010%3A00%20%E2%80%93%20sorry\r\n"), std::string::npos)
      << wire;
  // A script on another origin can read such a header only if it is named here.
  EXPECT_NE(r.header("Access-Control-Expose-Headers").find("X-Corvane-Message"), std::string::npos);
  // An empty object clears the notice.
  test_control("/__test/notice", json::object());
  EXPECT_EQ(request("GET", "/desktop/minimum.json").header("X-Corvane-Notice"), "");
}

TEST_F(TamperTest, RequestLogHoldsWhatReachedTheApiAndEmptiesWhenTaken) {
  Session s = sign_in_with_vault("log@example.com");
  // Taking the log once drops the entries from sign-in and vault setup, so the count below covers
  // only this test's two calls.
  test_control("/__test/requests", json::object());
  json env = with_key(envelope());
  ASSERT_EQ(api("POST", "/api/vault/items", s.token, env).status, 200);
  // A call with a bad token is logged too, with its 401.
  api("GET", "/api/account/me", "wrong-token", nullptr);
  json log = test_control("/__test/requests", json::object()).body["requests"];
  ASSERT_EQ(log.size(), 2u) << log;
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["path"], "/api/vault/items");
  // The body is logged as text and has to be parsed again.
  EXPECT_EQ(json::parse(log[0]["body"].get<std::string>())["ct"], env["ct"]);
  EXPECT_EQ(log[0]["status"], 200);
  EXPECT_EQ(log[1]["status"], 401);
  // The previous take emptied the log, and calls to the controls are not logged themselves.
  EXPECT_EQ(test_control("/__test/requests", json::object()).body["requests"].size(), 0u);
}

// A page on any site can POST text/plain without a preflight: the controls must refuse it.
TEST_F(ServiceTest, TestControlsRefuseCrossSiteRequests) {
  struct Case {
    const char* name;
    httplib::Headers headers;
    int status;
  };
  // A foreign origin gets 403 with or without the header, while a missing or wrong header alone
  // gets 400. "null" is what a browser sends for an origin it will not name, such as a sandboxed
  // frame.
  const Case cases[] = {
      {"no header", {}, 400},
      {"header 0", {{"X-Vault-Request", "0"}}, 400},
      {"foreign origin without header", {{"Origin", "https://evil.example"}}, 403},
      {"foreign origin with header", {{"Origin", "https://evil.example"}, {"X-Vault-Request", "1"}}, 403},
      {"opaque origin", {{"Origin", "null"}, {"X-Vault-Request", "1"}}, 403},
      {"look-alike origin", {{"Origin", "http://corvane.localhost"}, {"X-Vault-Request", "1"}}, 403},
      {"own origin", {{"Origin", "corvane://localhost"}, {"X-Vault-Request", "1"}}, 200},
      {"no origin (a test)", {{"X-Vault-Request", "1"}}, 200},
  };
  for (const char* path : {"/__test/clock", "/__test/notice", "/__test/requests", "/__test/support-grant"}) {
    for (const auto& c : cases) {
      // One body serves all four paths, holding the fields that each of them needs.
      const json body{{"advanceMs", 3600000}, {"kind", "off"}, {"email", "nobody@example.com"}};
      Reply r = post_json(path, body, c.headers);
      // The support grant names an account that does not exist: reaching it means 404.
      int want = c.status == 200 && std::string(path) == "/__test/support-grant" ? 404 : c.status;
      EXPECT_EQ(r.status, want) << path << ", " << c.name << ": " << r.raw;
    }
  }
  // Refused calls changed nothing: the clock moved only for the two accepted ones.
  auto before = std::chrono::system_clock::now();
  // Advancing by 0 reads the clock without moving it.
  std::int64_t now = test_control("/__test/clock", json{{"advanceMs", 0}}).body["now"];
  std::int64_t real = std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count();
  // Two of the eight rows are accepted on the clock path, each adding an hour, so 7,200,000 ms are
  // expected. One more accepted call would be off by 3,600,000, far beyond the 60,000 allowed for
  // running time.
  EXPECT_NEAR(static_cast<double>(now - real), 2 * 3600000.0, 60000.0);
  // Clears the notice that the accepted rows switched on.
  post_json("/__test/notice", json::object(), {{"X-Vault-Request", "1"}});
}

class WithoutTestModeTest : public ServiceTest {
 protected:
  // An empty list leaves --test-mode out, which is the only difference from the other tests'
  // service.
  std::vector<std::string> service_args() const override { return {}; }
};

TEST_F(WithoutTestModeTest, TestControlsAndQuickSignInDoNotExist) {
  // test_control sends the required header, so the 404 cannot come from a missing one.
  for (const char* path : {"/__test/withhold", "/__test/clock", "/__test/notice", "/__test/reset", "/__test/requests",
                           "/__test/forwarding", "/__test/alias-mail", "/__test/legacy-mission", "/__test/support-grant"})
    EXPECT_EQ(test_control(path, json{{"email", "a@example.com"}, {"advanceMs", 1}}).status, 404) << path;
  // The same form of request is answered with a redirect in test mode. Here the email parameter
  // signs nobody in.
  Reply page = request("GET", "/account/ext-auth?redirect=" + percent_encode("http://127.0.0.1:5000/cb?state=s") +
                                  "&code_challenge=" + challenge_of(random_verifier()) + "&email=a%40example.com");
  EXPECT_EQ(page.status, 200) << "the normal page, no sign-in";
  EXPECT_EQ(page.header("Location"), "");
}

}  // namespace
}  // namespace devservice_test
