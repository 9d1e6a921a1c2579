// Missions: what the owner stores and reads back, what a holder with only the code's hash and the
// passcode's auth key can open, the failure limit, the end by the clock, and what the store keeps.
#include <regex>

#include "database.h"
#include "service_config.h"
#include "service_fixture.h"

namespace devservice_test {
namespace {

// Follows missions over the HTTP API, with times in milliseconds: an owner with a session and the
// vault's key creates, lists, edits and deletes them, and a holder opens them without a session.
// create() stores a mission and returns what was sent, so later replies can be compared with it.
// Tests move the service's clock instead of waiting, and two of them read the database file
// directly to see what is stored. The last test covers the page and scripts served under /mission.
constexpr std::int64_t kHour = 3600 * 1000;
constexpr std::int64_t kDay = 24 * kHour;

// Gives 64 lowercase hex digits, the form that creation accepts; 64 capitals or 63 digits are
// refused in the creation checks.
std::string random_code_hash() { return devservice::hex(devservice::random_bytes(32)); }

class MissionTest : public ServiceTest {
 protected:
  // Keeps the whole creation request in body, because the replies are expected to hand back its
  // values unchanged.
  struct Made {
    std::string id;
    std::string code_hash;
    std::string pass_key;
    json body;
  };

  // Each member is valid, so a test can replace one and know that it caused the refusal. The two
  // entries are what itemCount reports later.
  json creation(const std::string& code_hash, const std::string& pass_key) const {
    return with_key(json{{"name", "Trip"},
                         {"passSalt", random_b64(16)},
                         {"passIterations", 3},
                         {"passAuthKey", pass_key},
                         {"wrappedKey", random_b64(48)},
                         {"wrappedKeyIv", random_b64(12)},
                         {"ownerKey", random_b64(48)},
                         {"ownerKeyIv", random_b64(12)},
                         {"codeHash", code_hash},
                         {"codeIv", random_b64(12)},
                         {"codeCt", random_b64(40)},
                         {"durationMs", 3 * kDay},
                         {"maxFails", 5},
                         {"items", json::array({envelope(), envelope()})}});
  }

  // The changes may replace the code hash or the passcode key, so both are read back from the
  // final body. EXPECT is used because gtest's ASSERT macros need a function that returns void; a
  // creation that fails without an id in its reply gives an empty one.
  Made create(const Session& s, json changes = json::object()) {
    Made made{"", random_code_hash(), random_b64(32), {}};
    made.body = creation(made.code_hash, made.pass_key);
    made.body.update(changes);
    Reply r = api("POST", "/api/mission/create", s.token, made.body);
    EXPECT_EQ(r.status, 200) << r.raw;
    made.id = r.body.value("id", "");
    made.code_hash = made.body["codeHash"];
    made.pass_key = made.body["passAuthKey"];
    return made;
  }

  // The holder's two calls: no session, only the header every API call carries.
  Reply holder(const std::string& path, const json& body) { return api("POST", path, "", body); }
  Reply open(const Made& m, const std::string& pass_key) {
    return holder("/api/mission/open", json{{"codeHash", m.code_hash}, {"passAuthKey", pass_key}});
  }
  // Fetches the list anew on each call, so a card read through it shows the state at that moment.
  json missions(const Session& s) { return api("POST", "/api/mission/list", s.token, with_key({})).body["missions"]; }
  // Advancing by zero moves nothing and returns the service's own time, which differs from the
  // test's once a test has moved the clock.
  std::int64_t service_now() { return test_control("/__test/clock", json{{"advanceMs", 0}}).body["now"]; }
};

TEST_F(MissionTest, OwnerCreatesListsAndReadsBack) {
  Session s = sign_in_with_vault("owner@example.com");
  EXPECT_EQ(missions(s), json::array());
  // The exact moment of creation is unknown, so the end must fall between three days after this
  // reading and three days after a later one.
  std::int64_t before = service_now();
  Made m = create(s);
  json list = missions(s);
  ASSERT_EQ(list.size(), 1u);
  const json& card = list[0];
  EXPECT_EQ(card["id"], m.id);
  EXPECT_EQ(card["name"], "Trip");
  EXPECT_EQ(card["itemCount"], 2);
  EXPECT_GE(card["expiresAt"].get<std::int64_t>(), before + 3 * kDay);
  EXPECT_LE(card["expiresAt"].get<std::int64_t>(), service_now() + 3 * kDay);
  EXPECT_EQ(card["lastOpenedAt"], nullptr);
  EXPECT_EQ(card["fails"], 0);
  EXPECT_EQ(card["legacy"], false);
  EXPECT_EQ(card["codeIv"], m.body["codeIv"]);
  EXPECT_EQ(card["codeCt"], m.body["codeCt"]);
  EXPECT_EQ(card["ownerKey"], m.body["ownerKey"]);
  EXPECT_EQ(card["ownerKeyIv"], m.body["ownerKeyIv"]);
  // Holds only if none of the three is present: the owner's list leaves out what the holder's side
  // is checked against or unlocked with.
  EXPECT_FALSE(card.contains("passAuthKey") || card.contains("codeHash") || card.contains("wrappedKey"));

  Reply items = api("POST", "/api/mission/" + m.id + "/items", s.token, with_key({}));
  ASSERT_EQ(items.status, 200);
  EXPECT_EQ(items.body["items"], m.body["items"]) << "in the order sent";

  // The session is valid here, so the 403 shows that a session without the vault's key is not
  // enough.
  json wrong_key{{"masterAuthKey", random_b64(32)}};
  EXPECT_EQ(api("POST", "/api/mission/list", s.token, wrong_key).status, 403);
  EXPECT_EQ(api("POST", "/api/mission/" + m.id + "/items", s.token, wrong_key).status, 403);
  json stolen = creation(random_code_hash(), random_b64(32));
  stolen["masterAuthKey"] = random_b64(32);
  EXPECT_EQ(api("POST", "/api/mission/create", s.token, stolen).status, 403);

  // The same test key works for both accounts, as the empty list shows, so the refusals below rest
  // on ownership. The answer is 404, the same as for a mission that has ended.
  Session other = sign_in_with_vault("other@example.com");
  EXPECT_EQ(missions(other), json::array());
  EXPECT_EQ(api("POST", "/api/mission/" + m.id + "/items", other.token, with_key({})).status, 404);
  EXPECT_EQ(api("DELETE", "/api/mission/" + m.id, other.token).status, 404);
  EXPECT_EQ(api("DELETE", "/api/mission/" + m.id, s.token).status, 200);
  EXPECT_EQ(missions(s), json::array());
  // Deleting ends the holder's access too, since the code now matches nothing.
  EXPECT_EQ(holder("/api/mission/open/params", json{{"codeHash", m.code_hash}}).status, 404);
}

TEST_F(MissionTest, CreationBodiesAreChecked) {
  Session s = sign_in_with_vault("checks@example.com");
  // Each pair replaces one member of a valid body. Several sit just outside a limit: one
  // millisecond over 30 days, 0 and 11 wrong tries, a name of 61 characters, a key of 31 bytes
  // where 32 pass.
  const std::pair<const char*, json> cases[] = {
      {"durationMs", 30 * kDay + 1}, {"durationMs", 0},          {"durationMs", "3d"},
      {"maxFails", 0},               {"maxFails", 11},           {"codeHash", std::string(64, 'A')},
      {"codeHash", std::string(63, 'a')}, {"codeHash", nullptr}, {"items", json::array()},
      {"items", json::array({json{{"iv", random_b64(12)}}})},    {"name", std::string(61, 'n')},
      {"passIterations", 0},         {"passAuthKey", random_b64(31)}, {"passSalt", random_b64(8)},
      {"wrappedKey", random_b64(32)}, {"ownerKeyIv", random_b64(16)}, {"codeCt", "not base64"},
  };
  for (const auto& [member, value] : cases) {
    // A new code hash each time keeps the duplicate check from answering in place of the check
    // under test.
    json body = creation(random_code_hash(), random_b64(32));
    body[member] = value;
    Reply r = api("POST", "/api/mission/create", s.token, body);
    EXPECT_EQ(r.status, 400) << member << " = " << value;
    EXPECT_TRUE(r.body["error"].is_string());
  }
  json too_long = creation(random_code_hash(), random_b64(32));
  too_long["durationMs"] = 31 * kDay;
  EXPECT_EQ(api("POST", "/api/mission/create", s.token, too_long).body["error"], "A mission can last at most 30 days.");
  EXPECT_FALSE(create(s, json{{"durationMs", 30 * kDay}, {"name", ""}}).id.empty()) << "30 days and no name pass";

  Made first = create(s);
  Reply again = api("POST", "/api/mission/create", s.token, creation(first.code_hash, random_b64(32)));
  EXPECT_EQ(again.status, 409) << "a code hash is unique";
  // The two are the 30-day mission and first; none of the refused bodies left one behind.
  EXPECT_EQ(missions(s).size(), 2u);
}

TEST_F(MissionTest, HolderOpensWithTheCodeHashAndPasscodeKey) {
  Session s = sign_in_with_vault("trip@example.com");
  Made m = create(s);
  Reply params = holder("/api/mission/open/params", json{{"codeHash", m.code_hash}});
  ASSERT_EQ(params.status, 200) << params.raw;
  // Comparing the whole body shows that a code hash alone yields the salt and the iteration count
  // and nothing more.
  EXPECT_EQ(params.body, (json{{"passSalt", m.body["passSalt"]}, {"passIterations", 3}}));
  EXPECT_EQ(holder("/api/mission/open/params", json{{"codeHash", random_code_hash()}}).body["error"],
            "No mission matches this code. It may have ended, or been destroyed after too many wrong passcodes.");

  // Read before the opening, so that lastOpenedAt can be held between this time and one read
  // afterwards.
  std::int64_t at = service_now();
  Reply opened = open(m, m.pass_key);
  ASSERT_EQ(opened.status, 200) << opened.raw;
  EXPECT_EQ(opened.body["name"], "Trip");
  EXPECT_EQ(opened.body["wrappedKey"], m.body["wrappedKey"]);
  EXPECT_EQ(opened.body["wrappedKeyIv"], m.body["wrappedKeyIv"]);
  EXPECT_EQ(opened.body["items"], m.body["items"]);
  EXPECT_EQ(opened.body["expiresAt"], missions(s)[0]["expiresAt"]);
  EXPECT_FALSE(opened.body.contains("ownerKey") || opened.body.contains("codeCt"));
  std::int64_t last = missions(s)[0]["lastOpenedAt"];
  EXPECT_GE(last, at);
  EXPECT_LE(last, service_now());

  // The store keeps a hash of the passcode's key, never the key itself.
  devservice::Connection db((service.dir() / "service.db").string());
  // Goes past the API to the stored row. Parameters count from 1, columns from 0.
  auto st = db.prepare("SELECT pass_auth_hash FROM missions WHERE id = ?1");
  st.bind(1, m.id);
  ASSERT_TRUE(st.step());
  // The hash is taken over the decoded bytes, not over the base64 text that was sent.
  std::string raw_key = *devservice::base64_decode(m.pass_key);
  EXPECT_EQ(st.text(0), devservice::sha256(raw_key));
  EXPECT_EQ(st.text(0).find(raw_key), std::string::npos);
}

// Codes that match nothing count against the caller's address; past 20 the address waits, for
// real codes too, and the reply says how long.
TEST_F(MissionTest, CodeProbesFromOneAddressAreThrottled) {
  Session s = sign_in_with_vault("probed@example.com");
  Made m = create(s);
  // Even turns ask for the params and odd ones try to open, ten each, so the limit is reached only
  // if both paths add to one count. The same body serves both.
  for (int i = 0; i < 20; ++i) {
    const char* path = i % 2 ? "/api/mission/open" : "/api/mission/open/params";
    ASSERT_EQ(holder(path, json{{"codeHash", random_code_hash()}, {"passAuthKey", random_b64(32)}}).status, 404) << i;
  }
  EXPECT_EQ(holder("/api/mission/open/params", json{{"codeHash", m.code_hash}}).status, 200) << "a match costs nothing";
  // The 21st miss is itself still answered with 404; the wait it starts meets the calls after it.
  ASSERT_EQ(holder("/api/mission/open/params", json{{"codeHash", random_code_hash()}}).status, 404);
  // Both replies are gathered before the loop body runs, so the checks take no time out of the
  // one-second wait.
  for (const Reply& r : {holder("/api/mission/open/params", json{{"codeHash", m.code_hash}}), open(m, m.pass_key)}) {
    EXPECT_EQ(r.status, 429) << r.raw;
    EXPECT_EQ(r.header("Retry-After"), "1");
    EXPECT_EQ(r.body["error"], "Too many mission codes that match nothing were tried from here. Try again in 1 second.");
  }
  // Lifts the wait without sleeping, so the next opening shows that the mission itself was not
  // harmed.
  ASSERT_EQ(test_control("/__test/reset-throttles", json::object()).status, 200);
  EXPECT_EQ(open(m, m.pass_key).status, 200);
  EXPECT_EQ(missions(s)[0]["fails"], 0) << "a refused try is not a wrong passcode";
}

TEST_F(MissionTest, WrongPasscodesUpToTheLimitDestroyTheMission) {
  Session s = sign_in_with_vault("fails@example.com");
  // With a limit of 3, the first wrong try leaves 2, the second leaves 1 and the third destroys
  // the mission.
  Made m = create(s, json{{"maxFails", 3}});
  Reply first = open(m, random_b64(32));
  EXPECT_EQ(first.status, 403);
  EXPECT_EQ(first.body["attemptsLeft"], 2);
  EXPECT_EQ(first.body["error"], "Wrong passcode. 2 more wrong tries destroy this mission.");
  EXPECT_EQ(open(m, random_b64(32)).body["error"], "Wrong passcode. One more wrong try destroys this mission.");
  EXPECT_EQ(missions(s)[0]["fails"], 2);
  EXPECT_EQ(open(m, m.pass_key).status, 200) << "the right passcode still opens below the limit";
  EXPECT_EQ(missions(s)[0]["fails"], 2) << "an opening does not wipe the record of wrong tries";

  Reply last = open(m, random_b64(32));
  EXPECT_EQ(last.status, 403);
  EXPECT_EQ(last.body["destroyed"], true);
  EXPECT_EQ(last.body["error"], "Wrong passcode. That was the last try: the mission has been destroyed.");
  // Even the right passcode now gets the 404 and the text that an unknown code gets.
  Reply after = open(m, m.pass_key);
  EXPECT_EQ(after.status, 404);
  EXPECT_EQ(after.body["error"],
            "No mission matches this code. It may have ended, or been destroyed after too many wrong passcodes.");
  EXPECT_EQ(missions(s), json::array());
  devservice::Connection db((service.dir() / "service.db").string());
  // The count takes in the whole table, which works because this test makes a single mission.
  auto items = db.prepare("SELECT COUNT(*) FROM mission_items");
  ASSERT_TRUE(items.step());
  EXPECT_EQ(items.integer(0), 0) << "its entries go with it";
}

TEST_F(MissionTest, TheClockEndsMissionsAndExtendingCountsFromNow) {
  Session s = sign_in_with_vault("clock@example.com");
  Made short_one = create(s, json{{"durationMs", kHour}});
  Made long_one = create(s, json{{"durationMs", 2 * kHour}});
  // Moves to 59 minutes and 59 seconds, one second short of the first mission's end.
  test_control("/__test/clock", json{{"advanceMs", kHour - 1000}});
  EXPECT_EQ(open(short_one, short_one.pass_key).status, 200);

  Reply extended = api("POST", "/api/mission/" + long_one.id + "/update", s.token, with_key({{"durationMs", kDay}}));
  ASSERT_EQ(extended.status, 200) << extended.raw;
  std::int64_t now = service_now();
  // The long mission had about an hour left, so a day counted from its old end would lie about 25
  // hours ahead and fail this bound. The minute of slack in the next one covers the time between
  // the update and the reading of now.
  EXPECT_LE(extended.body["expiresAt"].get<std::int64_t>(), now + kDay);
  EXPECT_GT(extended.body["expiresAt"].get<std::int64_t>(), now + kDay - 60000);
  EXPECT_EQ(api("POST", "/api/mission/" + long_one.id + "/update", s.token, with_key({{"durationMs", 31 * kDay}})).status,
            400);

  // Goes one second past the end of short_one. The holder's code, the owner's items call and the
  // list must all treat it as gone.
  test_control("/__test/clock", json{{"advanceMs", 2000}});
  EXPECT_EQ(holder("/api/mission/open/params", json{{"codeHash", short_one.code_hash}}).status, 404);
  EXPECT_EQ(api("POST", "/api/mission/" + short_one.id + "/items", s.token, with_key({})).status, 404);
  json list = missions(s);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], long_one.id);
  // The extension ended 24 hours after the 59:59 mark, and the clock now stands about two seconds
  // beyond that.
  test_control("/__test/clock", json{{"advanceMs", kDay}});
  EXPECT_EQ(missions(s), json::array());
  EXPECT_EQ(open(long_one, long_one.pass_key).status, 404);
}

TEST_F(MissionTest, EditingEntriesKeepsCodePasscodeAndLimits) {
  Session s = sign_in_with_vault("edit@example.com");
  Made m = create(s, json{{"maxFails", 3}});
  // Puts one wrong try on record, so the update can be seen not to clear it.
  open(m, random_b64(32));
  std::int64_t expires = missions(s)[0]["expiresAt"];
  json items = json::array({envelope()});
  // No durationMs is sent, so the end must stay where it was. The items replace the old ones as a
  // set: two become one.
  Reply updated = api("POST", "/api/mission/" + m.id + "/update", s.token, with_key({{"name", "Trip v2"}, {"items", items}}));
  ASSERT_EQ(updated.status, 200) << updated.raw;

  json card = missions(s)[0];
  EXPECT_EQ(card["name"], "Trip v2");
  EXPECT_EQ(card["itemCount"], 1);
  EXPECT_EQ(card["expiresAt"], expires);
  EXPECT_EQ(card["fails"], 1);
  EXPECT_EQ(card["codeCt"], m.body["codeCt"]);
  // The code hash and passcode key from creation still open the mission, which now gives the new
  // name and entry.
  Reply opened = open(m, m.pass_key);
  ASSERT_EQ(opened.status, 200);
  EXPECT_EQ(opened.body["name"], "Trip v2");
  EXPECT_EQ(opened.body["items"], items);

  // In turn: nothing to change, entries without a name, and a name with an empty list of entries.
  // A durationMs alone is enough, as the clock test shows.
  const json bad_updates[] = {json::object(), json{{"items", items}}, json{{"name", "x"}, {"items", json::array()}}};
  for (const auto& body : bad_updates)
    EXPECT_EQ(api("POST", "/api/mission/" + m.id + "/update", s.token, with_key(body)).status, 400) << body;
  EXPECT_EQ(api("POST", "/api/mission/" + m.id + "/update", s.token,
                json{{"masterAuthKey", random_b64(32)}, {"durationMs", kDay}}).status, 403);
}

TEST_F(MissionTest, LegacyMissionsAreListedButNeitherOpenNorChange) {
  Session s = sign_in_with_vault("legacy@example.com");
  // Planted through a test endpoint, since a mission made by the creation call is listed with
  // legacy false.
  Reply added = test_control("/__test/legacy-mission", json{{"email", s.email}, {"name", "Old trip"}, {"durationMs", kDay}});
  ASSERT_EQ(added.status, 200) << added.raw;
  std::string id = added.body["id"];
  json card = missions(s)[0];
  EXPECT_EQ(card["legacy"], true);
  EXPECT_EQ(card["codeCt"], nullptr);
  EXPECT_EQ(card["ownerKey"], nullptr);
  // The same body extends an ordinary mission, so the 409 comes from this one being legacy.
  // Deleting is the one change still open to its owner here.
  Reply change = api("POST", "/api/mission/" + id + "/update", s.token, with_key({{"durationMs", kDay}}));
  EXPECT_EQ(change.status, 409);
  EXPECT_TRUE(std::regex_search(change.body["error"].get<std::string>(), std::regex("old Mission Mode")));
  EXPECT_EQ(api("DELETE", "/api/mission/" + id, s.token).status, 200);
}

TEST_F(MissionTest, TheMissionPageRunsUnderThePagesPolicyAndServesOnlyItsFiles) {
  Reply page = request("GET", "/mission");
  ASSERT_EQ(page.status, 200) << page.raw;
  EXPECT_TRUE(page.header("Content-Type").starts_with("text/html"));
  // Browsers ignore frame-ancestors in a meta tag, so the ban on framing has to come with the
  // response header.
  EXPECT_EQ(page.header("Content-Security-Policy"), std::string(devservice::kPagePolicy) + "; frame-ancestors 'none'");
  EXPECT_NE(page.raw.find("/mission/mission-code.js"), std::string::npos);
  // The scripts must come with a JavaScript type and, unlike the page, without a policy of their
  // own.
  for (const char* file : {"mission.js", "i18n-strings.js", "i18n.js", "crypto.js", "mission-code.js", "dom.js", "hash-wasm-argon2.js"}) {
    Reply r = request("GET", std::string("/mission/") + file);
    EXPECT_EQ(r.status, 200) << file;
    EXPECT_TRUE(r.header("Content-Type").starts_with("text/javascript")) << file;
    EXPECT_EQ(r.header("Content-Security-Policy"), "") << file;
  }
  // Names outside the list above get 404, whether they are other scripts, climb out of the folder
  // with a plain or an encoded slash, or ask for the service's database.
  for (const char* path : {"/mission/app.js", "/mission/api.js", "/mission/..%2Fservice.db", "/mission/../README.md", "/mission/service.db"})
    EXPECT_EQ(request("GET", path).status, 404) << path;
}

}  // namespace
}  // namespace devservice_test
