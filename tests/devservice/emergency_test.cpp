// Account keypairs and emergency access between accounts: the service hands out a grantor's vault
// only when the grant allows it, whatever the page shows.
#include "service_fixture.h"

namespace devservice_test {
namespace {

// 86400000, in the milliseconds that the clock control and unlockAt use. The 64-bit type leaves
// room for multiples: 30 days would already pass the range of a 32-bit int.
constexpr std::int64_t kDayMs = 24 * 3600 * 1000;

// Three accounts with vaults and keypairs: the grantor, who owns one entry, the grantee, and an
// outsider for the refusals. `grant` takes the first two through the whole invitation, and tests
// then move the grant between its states with `contact_call` and read the result through `list`
// and `vault_of`.
class EmergencyTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    grantor = sign_in_with_vault("grantor@example.com");
    grantee = sign_in_with_vault("grantee@example.com");
    other = sign_in_with_vault("other@example.com");
    for (const Session* s : {&grantor, &grantee, &other}) {
      // The assignment inside the call keeps the public key under the account's address and sends
      // the same value, so tests can later compare what the service hands out.
      ASSERT_EQ(api("POST", "/api/account/keypair", s->token, with_key(keypair(pub_keys[s->email] = random_b64(294)))).status, 200);
    }
    item = api("POST", "/api/vault/items", grantor.token, with_key(envelope())).body["id"];
  }

  // Random bytes rather than real keys: the service is tested on form and size, as the refusals of
  // a 20-byte pubKey and an 8-byte privIv show.
  json keypair(const std::string& pub) const {
    return json{{"pubKey", pub}, {"privIv", random_b64(12)}, {"privCt", random_b64(1234)}};
  }
  // One reply covers both roles of an account: `grantor` and `invites` hold what it gives to
  // others, `grantee` and `incoming` what others give to it.
  json list(const Session& s) {
    Reply r = api("GET", "/api/emergency/contacts", s.token);
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body;
  }
  // Advancing by 0 leaves the clock alone and returns the service's own time. The test machine's
  // clock would not do, since it knows nothing of earlier calls to `advance`.
  std::int64_t now() { return test_control("/__test/clock", json{{"advanceMs", 0}}).body["now"]; }
  void advance(std::int64_t ms) { ASSERT_EQ(test_control("/__test/clock", json{{"advanceMs", ms}}).status, 200); }
  // The action is request, approve or reject. The session decides whether the service accepts it,
  // so tests pass the wrong side on purpose.
  Reply contact_call(const Session& s, const std::string& id, const std::string& action) {
    return api("POST", "/api/emergency/contacts/" + id + "/" + action, s.token, json::object());
  }
  Reply vault_of(const Session& s, const std::string& id) {
    return api("GET", "/api/emergency/contacts/" + id + "/vault", s.token);
  }

  // Invite, accept and add: the grant's id.
  std::string grant(std::int64_t wait_days) {
    // The address is in mixed case although the grantee signed in with lower case; the invitation
    // has to arrive all the same.
    EXPECT_EQ(api("POST", "/api/emergency/invites", grantor.token,
                  json{{"email", "Grantee@Example.com"}, {"waitDays", wait_days}}).status, 200);
    // Index 0 relies on the grantee having no other open invitation, just as the returned id
    // relies on this being the grantor's first contact.
    std::string invite = list(grantee)["incoming"][0]["id"];
    EXPECT_EQ(api("POST", "/api/emergency/invites/" + invite + "/accept", grantee.token, json::object()).status, 200);
    // Possible only after the acceptance, which shows the grantor the public key to wrap the vault
    // key to. keyGen 0 fits a vault that was never rotated.
    Reply r = api("POST", "/api/emergency/contacts", grantor.token, json{{"inviteId", invite}, {"wrappedVaultKey", wrapped}, {"keyGen", 0}});
    EXPECT_EQ(r.status, 200) << r.raw;
    return list(grantor)["grantor"][0]["id"];
  }

  Session grantor, grantee, other;
  std::map<std::string, std::string> pub_keys;
  std::string item;
  // Kept for the whole test so that the key in an opened vault can be compared with the one handed
  // in.
  std::string wrapped = random_b64(256);
};

TEST_F(EmergencyTest, KeypairIsStoredOnceAndReadBackByItsOwner) {
  Session fresh = sign_in_with_vault("fresh@example.com");
  // An account without a keypair reads back an empty object, not an error. The same check later
  // shows that refused calls stored nothing.
  EXPECT_EQ(api("GET", "/api/account/keypair", fresh.token).body, json::object());
  json kp = keypair(random_b64(294));
  // The token alone stores nothing: the first keypair too needs the master password's proof.
  EXPECT_EQ(api("POST", "/api/account/keypair", fresh.token, kp).status, 400);
  json wrong = kp;
  wrong["masterAuthKey"] = random_b64(32);
  EXPECT_EQ(api("POST", "/api/account/keypair", fresh.token, wrong).status, 403);
  // Without a vault there is no master key to compare the proof with, so the answer is 404 rather
  // than 403.
  Session no_vault = sign_in("no-vault@example.com");
  EXPECT_EQ(api("POST", "/api/account/keypair", no_vault.token, with_key(kp)).status, 404);
  EXPECT_EQ(api("GET", "/api/account/keypair", fresh.token).body, json::object());
  ASSERT_EQ(api("POST", "/api/account/keypair", fresh.token, with_key(kp)).status, 200);
  // Equal to `kp` without the proof: masterAuthKey is checked on the way in and not handed back.
  EXPECT_EQ(api("GET", "/api/account/keypair", fresh.token).body, kp);
  // Others wrapped keys to the stored public key: a second keypair does not replace it.
  Reply again = api("POST", "/api/account/keypair", fresh.token, with_key(keypair(random_b64(294))));
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(api("GET", "/api/account/keypair", fresh.token).body, kp);

  const std::vector<std::pair<std::string, json>> bad = {
      {"pubKey missing", json{{"privIv", random_b64(12)}, {"privCt", random_b64(100)}}},
      {"pubKey not base64", json{{"pubKey", "not base64!"}, {"privIv", random_b64(12)}, {"privCt", random_b64(100)}}},
      {"pubKey too short", keypair(random_b64(20))},
      {"privIv wrong size", json{{"pubKey", random_b64(294)}, {"privIv", random_b64(8)}, {"privCt", random_b64(100)}}},
      {"privCt missing", json{{"pubKey", random_b64(294)}, {"privIv", random_b64(12)}}},
  };
  Session fourth = sign_in("fourth@example.com");
  for (const auto& [what, body] : bad) EXPECT_EQ(api("POST", "/api/account/keypair", fourth.token, body).status, 400) << what;
  EXPECT_EQ(api("GET", "/api/account/keypair", fourth.token).body, json::object());
}

TEST_F(EmergencyTest, PrivateKeyIsSealedAgainUnderTheCurrentVaultKeyOnly) {
  // Only the private half is sent, 1250 bytes where 1234 are stored. The comparison at the end
  // shows both private fields replaced and the public key untouched.
  json priv{{"privIv", random_b64(12)}, {"privCt", random_b64(1250)}};
  const std::string path = "/api/account/keypair/reseal";
  // keyGen says which vault key sealed the private half. Without it a seal under an outdated key
  // would go unnoticed and the owner could no longer open it, so leaving it out is an error and
  // not a default.
  json without_gen = priv;
  EXPECT_EQ(api("POST", path, grantor.token, without_gen).status, 400);
  json stale = priv;
  stale["keyGen"] = 1;
  EXPECT_EQ(api("POST", path, grantor.token, stale).status, 409) << "sealed under a key this vault does not have";
  // This account has a vault but no keypair. Resealing does not stand in for the first store, even
  // with the right generation.
  Session none = sign_in_with_vault("no-keypair@example.com");
  json current = priv;
  current["keyGen"] = 0;
  EXPECT_EQ(api("POST", path, none.token, current).status, 404);
  ASSERT_EQ(api("POST", path, grantor.token, current).status, 200);
  json kp = api("GET", "/api/account/keypair", grantor.token).body;
  EXPECT_EQ(kp, (json{{"pubKey", pub_keys["grantor@example.com"]}, {"privIv", priv["privIv"]}, {"privCt", priv["privCt"]}}));
}

TEST_F(EmergencyTest, ContactsAndOpenInvitationsAreCappedAtTwenty) {
  // The finished grant counts as one contact, so 19 open invitations fill the cap at 1 + 19 = 20,
  // and the next one, number 19 counted from 0, is refused.
  grant(7);
  auto invite = [&](int i) {
    return api("POST", "/api/emergency/invites", grantor.token,
               json{{"email", "invitee" + std::to_string(i) + "@example.com"}, {"waitDays", 7}});
  };
  for (int i = 0; i < 19; ++i) ASSERT_EQ(invite(i).status, 200) << i;
  Reply refused = invite(19);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body["error"], "You can have at most 20 trusted contacts and invitations. Remove one to invite someone else.");
  // Taking back one invitation leaves 1 + 18 = 19, so the invitee refused a moment ago now fits.
  std::string first = list(grantor)["invites"][0]["id"];
  ASSERT_EQ(api("DELETE", "/api/emergency/invites/" + first, grantor.token).status, 200);
  EXPECT_EQ(invite(19).status, 200);
}

TEST_F(EmergencyTest, InvitationIsAnsweredOnlyByTheInvitedAddress) {
  ASSERT_EQ(api("POST", "/api/emergency/invites", grantor.token, json{{"email", "grantee@example.com"}, {"waitDays", 3}}).status, 200);
  json out = list(grantor)["invites"];
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["status"], "pending");
  EXPECT_FALSE(out[0].contains("pubKey")) << "no key before acceptance";
  json in = list(grantee)["incoming"];
  ASSERT_EQ(in.size(), 1u);
  // The invitee sees the sender, the wait and the id that both sides share, and nothing about
  // keys.
  EXPECT_EQ(in[0], (json{{"id", out[0]["id"]}, {"name", ""}, {"email", "grantor@example.com"}, {"waitDays", 3}}));
  EXPECT_EQ(list(other)["incoming"], json::array());

  std::string id = out[0]["id"];
  // 404 rather than 403 keeps the outsider from learning that the invitation exists.
  EXPECT_EQ(api("POST", "/api/emergency/invites/" + id + "/accept", other.token, json::object()).status, 404);
  EXPECT_EQ(api("POST", "/api/emergency/contacts", grantor.token, json{{"inviteId", id}, {"wrappedVaultKey", wrapped}, {"keyGen", 0}}).status, 404)
      << "not accepted yet";
  ASSERT_EQ(api("POST", "/api/emergency/invites/" + id + "/accept", grantee.token, json::object()).status, 200);
  // The wrapped key names the vault key generation it wraps: none, or one this vault no longer has, adds nobody.
  EXPECT_EQ(api("POST", "/api/emergency/contacts", grantor.token, json{{"inviteId", id}, {"wrappedVaultKey", wrapped}}).status, 400);
  EXPECT_EQ(api("POST", "/api/emergency/contacts", grantor.token,
                json{{"inviteId", id}, {"wrappedVaultKey", wrapped}, {"keyGen", 1}}).status, 409);
  // Acceptance changes both sides: the grantor now sees the public key needed for wrapping, and
  // the invitation leaves the grantee's incoming list although no grant exists yet.
  out = list(grantor)["invites"];
  EXPECT_EQ(out[0]["status"], "accepted");
  EXPECT_EQ(out[0]["pubKey"], pub_keys["grantee@example.com"]);
  EXPECT_EQ(list(grantee)["incoming"], json::array());
  // Someone else cannot finish it, nor take it over.
  EXPECT_EQ(api("POST", "/api/emergency/contacts", other.token, json{{"inviteId", id}, {"wrappedVaultKey", wrapped}, {"keyGen", 0}}).status, 404);
  EXPECT_EQ(api("DELETE", "/api/emergency/invites/" + id, other.token).status, 404);
  // The sender can still withdraw an invitation after it was accepted.
  ASSERT_EQ(api("DELETE", "/api/emergency/invites/" + id, grantor.token).status, 200);
  EXPECT_EQ(list(grantor)["invites"], json::array());

  // Waits of 1, 3 and 7 days are accepted in these tests, 2 is not, and the text "7" is not taken
  // for a number. The own address is recognised in any case.
  const std::vector<std::pair<std::string, json>> bad = {
      {"own address", json{{"email", "GRANTOR@example.com"}, {"waitDays", 7}}},
      {"not an address", json{{"email", "nobody"}, {"waitDays", 7}}},
      {"wait not offered", json{{"email", "x@example.com"}, {"waitDays", 2}}},
      {"wait not a number", json{{"email", "x@example.com"}, {"waitDays", "7"}}},
  };
  for (const auto& [what, body] : bad) EXPECT_EQ(api("POST", "/api/emergency/invites", grantor.token, body).status, 400) << what;
  ASSERT_EQ(api("POST", "/api/emergency/invites", grantor.token, json{{"email", "x@example.com"}, {"waitDays", 7}}).status, 200);
  // Another spelling and another wait do not make it a new invitation: an address can have one
  // open invitation from the same grantor.
  EXPECT_EQ(api("POST", "/api/emergency/invites", grantor.token, json{{"email", "X@example.com"}, {"waitDays", 1}}).status, 409);

  // A declined invitation is gone for both sides.
  std::string x_invite = list(grantor)["invites"][0]["id"];
  // x signs in only after being invited, so the invitation hangs on the address and not on an
  // account that was there before.
  Session x = sign_in("x@example.com");
  ASSERT_EQ(api("POST", "/api/emergency/invites/" + x_invite + "/decline", x.token, json::object()).status, 200);
  EXPECT_EQ(list(grantor)["invites"], json::array());
  EXPECT_EQ(list(x)["incoming"], json::array());
}

TEST_F(EmergencyTest, VaultOpensAfterTheWaitOrApprovalAndNeverOtherwise) {
  std::string id = grant(7);
  json mine = list(grantor)["grantor"];
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0], (json{{"id", id}, {"name", ""}, {"email", "grantee@example.com"}, {"status", "active"},
                           {"waitDays", 7}, {"unlockAt", nullptr}, {"pubKey", pub_keys["grantee@example.com"]}}));
  EXPECT_EQ(list(grantor)["invites"], json::array());
  EXPECT_EQ(list(grantee)["grantee"][0]["email"], "grantor@example.com");

  // The grantee gets 403 because the grant exists but is closed. Everyone else gets 404, as if
  // there were no grant.
  EXPECT_EQ(vault_of(grantee, id).status, 403) << "armed";
  EXPECT_EQ(vault_of(other, id).status, 404);
  EXPECT_EQ(vault_of(grantor, id).status, 404) << "the grantor is not the grantee";
  EXPECT_EQ(contact_call(grantor, id, "request").status, 404) << "only the grantee requests";

  // The service picks the moment of the request itself, somewhere between `asked` and the later
  // now(). unlockAt must therefore lie between these two plus 7 days, 604800000 ms.
  std::int64_t asked = now();
  ASSERT_EQ(contact_call(grantee, id, "request").status, 200);
  EXPECT_EQ(contact_call(grantee, id, "request").status, 409);
  json g = list(grantee)["grantee"][0];
  EXPECT_EQ(g["status"], "requested");
  EXPECT_GE(g["unlockAt"].get<std::int64_t>(), asked + 7 * kDayMs);
  EXPECT_LE(g["unlockAt"].get<std::int64_t>(), now() + 7 * kDayMs);
  EXPECT_EQ(vault_of(grantee, id).status, 403) << "waiting";

  // Decline during the wait: nothing opens, even once the wait would have passed.
  EXPECT_EQ(contact_call(grantee, id, "reject").status, 409) << "only the grantor declines";
  ASSERT_EQ(contact_call(grantor, id, "reject").status, 200);
  EXPECT_EQ(list(grantee)["grantee"][0]["status"], "active");
  // Eight days go past the unlockAt of the declined request, so a service that had kept that time
  // would open the vault here.
  advance(8 * kDayMs);
  EXPECT_EQ(vault_of(grantee, id).status, 403);

  // A new request opens when the clock reaches unlockAt, not a moment before.
  ASSERT_EQ(contact_call(grantee, id, "request").status, 200);
  std::int64_t unlock_at = list(grantee)["grantee"][0]["unlockAt"];
  // Real time passes between calls too, so both checks keep a distance from the exact moment: 2000
  // ms before unlockAt the vault is closed, and 3000 ms later the clock is at least 1000 ms past
  // it.
  advance(unlock_at - now() - 2000);
  EXPECT_EQ(vault_of(grantee, id).status, 403);
  advance(3000);
  Reply open = vault_of(grantee, id);
  ASSERT_EQ(open.status, 200) << open.raw;
  // The key as wrapped at grant time and the grantor's entries are what the grantee needs to read
  // the vault.
  EXPECT_EQ(open.body["wrappedVaultKey"], wrapped);
  ASSERT_EQ(open.body["items"].size(), 1u);
  EXPECT_EQ(open.body["items"][0]["id"], item);

  // Revoked: nothing, also after the wait.
  ASSERT_EQ(contact_call(grantor, id, "reject").status, 200);
  // The clock still stands past the old unlockAt, so the vault is closed by the changed state and
  // not by the time.
  EXPECT_EQ(vault_of(grantee, id).status, 403);

  // Approval opens at once; revoking approved access ends it.
  ASSERT_EQ(contact_call(grantee, id, "request").status, 200);
  EXPECT_EQ(contact_call(grantee, id, "approve").status, 409) << "only the grantor approves";
  ASSERT_EQ(contact_call(grantor, id, "approve").status, 200);
  EXPECT_EQ(list(grantor)["grantor"][0]["status"], "approved");
  EXPECT_EQ(vault_of(grantee, id).status, 200);
  ASSERT_EQ(contact_call(grantor, id, "reject").status, 200);
  EXPECT_EQ(vault_of(grantee, id).status, 403);
  EXPECT_EQ(contact_call(grantor, id, "approve").status, 409) << "nothing requested";

  // Removed: gone for both.
  EXPECT_EQ(api("DELETE", "/api/emergency/contacts/" + id, grantee.token).status, 404);
  ASSERT_EQ(api("DELETE", "/api/emergency/contacts/" + id, grantor.token).status, 200);
  // 404 where a rejected grant gives 403: the grant is gone, while a rejected one stays and can be
  // requested again.
  EXPECT_EQ(vault_of(grantee, id).status, 404);
  EXPECT_EQ(list(grantee)["grantee"], json::array());
}

TEST_F(EmergencyTest, RotationEndsGrantsAndResealsThePrivateKey) {
  // Begins with an approved grant whose vault really opens, so that the rotation has live access
  // to end.
  std::string id = grant(1);
  ASSERT_EQ(contact_call(grantee, id, "request").status, 200);
  ASSERT_EQ(contact_call(grantor, id, "approve").status, 200);
  ASSERT_EQ(vault_of(grantee, id).status, 200);

  json priv{{"privIv", random_b64(12)}, {"privCt", random_b64(1234)}};
  // A rotation brings the new wrapped vault key, the account's single entry sealed again and a
  // manifest at revision 1 in one body.
  json body = with_key(json{{"wrappedVaultKey", random_b64(48)}, {"wrappedVaultKeyIv", random_b64(12)},
                            {"items", json::array({json{{"id", item}, {"iv", random_b64(12)}, {"ct", random_b64(40)}}})},
                            {"manifest", {{"rev", 1}, {"iv", random_b64(12)}, {"ct", random_b64(64)}}}});
  // Merges the private half into the same call. Left sealed under the old vault key, it could not
  // be opened with the new one.
  body.update(priv);
  Reply r = api("POST", "/api/vault/rotate", grantor.token, body);
  ASSERT_EQ(r.status, 200) << r.raw;

  // The grant is removed and not merely set back, since its wrapped copy is of the vault key that
  // was just replaced.
  EXPECT_EQ(vault_of(grantee, id).status, 404) << "the old grant opens nothing";
  EXPECT_EQ(list(grantor)["grantor"], json::array());
  EXPECT_EQ(list(grantee)["grantee"], json::array());
  // The public half survives the rotation, so keys that others wrapped to this account stay
  // usable.
  json kp = api("GET", "/api/account/keypair", grantor.token).body;
  EXPECT_EQ(kp["pubKey"], pub_keys["grantor@example.com"]);
  EXPECT_EQ(kp["privIv"], priv["privIv"]);
  EXPECT_EQ(kp["privCt"], priv["privCt"]);
}

TEST_F(EmergencyTest, SubstitutedPublicKeyIsWhatOthersAreHanded) {
  grant(7);
  std::string fake = random_b64(294);
  // Changes what other accounts are shown for this address and leaves the stored keypair alone.
  ASSERT_EQ(test_control("/__test/substitute-public-key", json{{"email", "grantee@example.com"}, {"pubKey", fake}}).status, 200);
  EXPECT_EQ(list(grantor)["grantor"][0]["pubKey"], fake);
  EXPECT_EQ(api("GET", "/api/account/keypair", grantee.token).body["pubKey"], pub_keys["grantee@example.com"])
      << "the owner still reads its own";
  // A second grantor shows that the substitution also reaches an invitation accepted later, not
  // just the grant that was there before.
  ASSERT_EQ(api("POST", "/api/emergency/invites", other.token, json{{"email", "grantee@example.com"}, {"waitDays", 1}}).status, 200);
  std::string invite = list(grantee)["incoming"][0]["id"];
  ASSERT_EQ(api("POST", "/api/emergency/invites/" + invite + "/accept", grantee.token, json::object()).status, 200);
  EXPECT_EQ(list(other)["invites"][0]["pubKey"], fake);

  // The reset ends the substitution, and the grantor sees the stored key again.
  ASSERT_EQ(test_control("/__test/reset", json{{"email", "grantee@example.com"}}).status, 200);
  EXPECT_EQ(list(grantor)["grantor"][0]["pubKey"], pub_keys["grantee@example.com"]);
  EXPECT_EQ(test_control("/__test/substitute-public-key", json{{"email", "grantee@example.com"}, {"pubKey", "short"}}).status, 400);
}

}  // namespace
}  // namespace devservice_test
