// E-mail aliases: the per-account limit, labels, pause and resume as the mail routing sees them,
// the forwarding state and its re-send answer.
#include <regex>
#include <set>
#include <tuple>

#include "forwarding.h"
#include "service_fixture.h"

namespace devservice_test {
namespace {

using devservice::Forwarding;

// Runs the service in test mode with a fixed alias domain, so the tests can predict address
// endings. The helpers use its control endpoints to set the forwarding state and to simulate
// incoming mail.
class AliasTest : public ServiceTest {
 protected:
  std::vector<std::string> service_args() const override { return {"--test-mode", "--alias-domain", "mask.example"}; }
  void set_forwarding(const Session& s, const char* state) {
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(test_control("/__test/forwarding", json{{"email", s.email}, {"state", state}}).status, 200);
  }
  bool deliver(const std::string& address) {
    Reply r = test_control("/__test/alias-mail", json{{"alias", address}});
    // EXPECT is used because ASSERT cannot return from a function that yields a value.
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body["delivered"].get<bool>();
  }
};

TEST(Forwarding, OnlyAnActiveAliasWithAVerifiedAddressDelivers) {
  // Each row is active, state and expected delivery. Changing either half of the one delivering
  // row is enough to stop mail.
  const std::tuple<bool, Forwarding, bool> cases[] = {
      {true, Forwarding::Verified, true},       {false, Forwarding::Verified, false},
      {true, Forwarding::Pending, false},       {true, Forwarding::NotConfigured, false},
      {false, Forwarding::NotConfigured, false},
  };
  for (auto [active, state, delivers] : cases)
    EXPECT_EQ(devservice::alias_delivers(active, state), delivers) << active << " " << devservice::forwarding_name(state);
  // The address passed in is left out when nothing is configured and appears once it is pending.
  EXPECT_EQ(devservice::forwarding_json(Forwarding::NotConfigured, "a@b.c"), (json{{"configured", false}, {"verified", false}}));
  EXPECT_EQ(devservice::forwarding_json(Forwarding::Pending, "a@b.c"),
            (json{{"configured", true}, {"verified", false}, {"email", "a@b.c"}}));
}

TEST_F(AliasTest, CreateListAndTheLimitOfTen) {
  Session s = sign_in("alias@example.com");
  // An account without aliases still gets the forwarding state and the domain.
  Reply empty = api("GET", "/api/aliases", s.token);
  ASSERT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, (json{{"aliases", json::array()},
                              {"forwarding", {{"configured", false}, {"verified", false}}},
                              {"domain", "mask.example"}}));

  Reply first = api("POST", "/api/aliases", s.token, json{{"label", "Shopping ✓"}});
  ASSERT_EQ(first.status, 200) << first.raw;
  // Eight characters from a-z and 2-7 follow the prefix; the part is random to the test, so only
  // its shape is checked.
  EXPECT_TRUE(std::regex_match(first.body["alias"].get<std::string>(), std::regex("vault-[a-z2-7]{8}@mask\\.example")));
  EXPECT_EQ(first.body["label"], "Shopping ✓");
  EXPECT_EQ(first.body["emails_forwarded"], 0);
  EXPECT_EQ(first.body["active"], true);
  EXPECT_EQ(first.body["forwarding"]["configured"], false);
  // This is the second alias of the account and counts towards the limit.
  EXPECT_EQ(api("POST", "/api/aliases", s.token, json::object()).body["label"], "") << "a label is optional";

  // Runs for 2 to 9, eight more aliases on top of the two above, which makes exactly ten.
  for (int i = 2; i < 10; ++i) ASSERT_EQ(api("POST", "/api/aliases", s.token, json{{"label", ""}}).status, 200);
  Reply eleventh = api("POST", "/api/aliases", s.token, json{{"label", "one too many"}});
  EXPECT_EQ(eleventh.status, 409);
  EXPECT_EQ(eleventh.body["error"],
            "You already have 10 aliases, the most an account can have. Delete one to create another.");

  json list = api("GET", "/api/aliases", s.token).body["aliases"];
  ASSERT_EQ(list.size(), 10u);
  // Index 9 is the last of ten, so the first alias created must be there.
  EXPECT_EQ(list[9]["id"], first.body["id"]) << "newest first";
  std::set<std::string> addresses;
  for (const auto& a : list) addresses.insert(a["alias"]);
  // The set drops repeats, so a size of ten shows that no address was given out twice.
  EXPECT_EQ(addresses.size(), 10u);

  // Deleting takes the count from ten to nine and makes room for one more, so the limit applies to
  // existing aliases and not to all ever created.
  ASSERT_EQ(api("DELETE", "/api/aliases/" + list[0]["id"].get<std::string>(), s.token).status, 200);
  EXPECT_EQ(api("POST", "/api/aliases", s.token, json{{"label", "fits again"}}).status, 200);
  EXPECT_EQ(api("GET", "/api/aliases", sign_in("other@example.com").token).body["aliases"].size(), 0u) << "per account";
}

TEST_F(AliasTest, LabelsAreCheckedByCharacters) {
  Session s = sign_in("labels@example.com");
  std::string sixty_accented;
  // Each of these letters takes two bytes in UTF-8, so the label is 60 characters but 120 bytes. A
  // limit counted in bytes would refuse it.
  for (int i = 0; i < 60; ++i) sixty_accented += "é";
  EXPECT_EQ(api("POST", "/api/aliases", s.token, json{{"label", sixty_accented}}).status, 200);
  // One character over the limit, in plain ASCII, where bytes and characters agree.
  Reply long_label = api("POST", "/api/aliases", s.token, json{{"label", std::string(61, 'x')}});
  EXPECT_EQ(long_label.status, 400);
  EXPECT_EQ(long_label.body["error"], "A label can be at most 60 characters.");
  EXPECT_EQ(api("POST", "/api/aliases", s.token, json{{"label", 7}}).status, 400);
}

TEST_F(AliasTest, PauseStopsForwardingAndResumeRestoresIt) {
  Session s = sign_in("pause@example.com");
  // Has to come first: without a verified address deliver would be false whatever the pause does.
  set_forwarding(s, "verified");
  json alias = api("POST", "/api/aliases", s.token, json{{"label", "news"}}).body;
  std::string address = alias["alias"];
  std::string id = alias["id"];
  EXPECT_TRUE(deliver(address));

  // The body names no wanted state; the call flips the current one, so the same request pauses
  // here and resumes below.
  Reply paused = api("PATCH", "/api/aliases/" + id + "/toggle", s.token, json::object());
  ASSERT_EQ(paused.status, 200) << paused.raw;
  EXPECT_EQ(paused.body["active"], false);
  EXPECT_FALSE(deliver(address)) << "a paused alias rejects mail";

  Reply resumed = api("PATCH", "/api/aliases/" + id + "/toggle", s.token, json::object());
  EXPECT_EQ(resumed.body["active"], true);
  EXPECT_TRUE(deliver(address));
  // Two of the three deliveries so far were accepted; the one refused during the pause is not
  // counted.
  EXPECT_EQ(api("GET", "/api/aliases", s.token).body["aliases"][0]["emails_forwarded"], 2);

  // The alias is active again here, so the refusal can only come from the forwarding state.
  set_forwarding(s, "pending");
  EXPECT_FALSE(deliver(address)) << "mail bounces until the address is verified";

  Session other = sign_in("intruder@example.com");
  // Another account gets 404, as if the alias did not exist. The owner's successful delete below
  // also shows that this account's delete removed nothing.
  EXPECT_EQ(api("PATCH", "/api/aliases/" + id + "/toggle", other.token, json::object()).status, 404);
  EXPECT_EQ(api("DELETE", "/api/aliases/" + id, other.token).status, 404);
  ASSERT_EQ(api("DELETE", "/api/aliases/" + id, s.token).status, 200);
  EXPECT_EQ(api("PATCH", "/api/aliases/" + id + "/toggle", s.token, json::object()).body["error"],
            "This alias no longer exists.");
}

TEST_F(AliasTest, ForwardingStateAndTheResendAnswer) {
  // Signs in with mixed case; the pending state below expects the address in lower case.
  Session s = sign_in("Fwd@Example.com");
  Reply none = api("POST", "/api/aliases/verify/resend", s.token, json::object());
  EXPECT_EQ(none.status, 409);
  // Only the closing full stop is checked, so the wording may change but must stay a sentence.
  EXPECT_TRUE(none.body["error"].get<std::string>().ends_with(".")) << none.raw;

  set_forwarding(s, "pending");
  json pending{{"configured", true}, {"verified", false}, {"email", "fwd@example.com"}};
  EXPECT_EQ(api("GET", "/api/aliases", s.token).body["forwarding"], pending);
  // The reply to a new alias carries the same forwarding state as the list.
  EXPECT_EQ(api("POST", "/api/aliases", s.token, json{{"label", ""}}).body["forwarding"], pending);
  Reply resent = api("POST", "/api/aliases/verify/resend", s.token, json::object());
  ASSERT_EQ(resent.status, 200);
  // The whole body is compared, so an extra field would fail, and re-sending leaves the state
  // pending.
  EXPECT_EQ(resent.body, (json{{"forwarding", pending}}));

  set_forwarding(s, "verified");
  EXPECT_EQ(api("GET", "/api/aliases", s.token).body["forwarding"]["verified"], true);
  // A verified address is refused like a missing one, so of the three states only pending allows a
  // re-send.
  EXPECT_EQ(api("POST", "/api/aliases/verify/resend", s.token, json::object()).status, 409);
  // The control endpoint rejects an unknown state name, so a mistyped state in a test shows up as
  // a failure.
  EXPECT_EQ(test_control("/__test/forwarding", json{{"email", s.email}, {"state", "maybe"}}).status, 400);
}

}  // namespace
}  // namespace devservice_test
