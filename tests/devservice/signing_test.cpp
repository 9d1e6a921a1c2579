// Signing keys and signed hand-outs: the service stores an account's signing key beside its
// keypair, hands the public half out with the public key, and keeps each hand-out's signature
// and giver exactly as given, for the receiver to check.
#include "database.h"
#include "service_fixture.h"

namespace devservice_test {
namespace {

// The tests send random bytes of the expected sizes as keys and signatures, then read them back
// through the API and compare them with what was sent. The service is expected to check sizes, the
// master auth key and the key generation, but not whether a signature is valid, which is why
// random ones will do. The helpers build key material, store it for a new account and fetch it
// again. All accounts in a test use the one master_auth_key of the fixture, which with_key adds to
// a body.
class SigningTest : public ServiceTest {
 protected:
  // Without the signing part, this is the keypair of an account made before signing keys existed.
  json keypair(bool with_signing) {
    json kp{{"pubKey", random_b64(294)}, {"privIv", random_b64(12)}, {"privCt", random_b64(1234)}};
    if (with_signing) kp.update(signing_key());
    return kp;
  }
  // Every call returns new random values, so a test that needs the same key again must keep the
  // result.
  static json signing_key() {
    return json{{"signPub", random_b64(32)}, {"signPrivIv", random_b64(12)}, {"signPrivCt", random_b64(64)}};
  }
  // Takes `a` by value, so the caller's object stays as it was. Fields of `b` replace those of the
  // same name, which lets a test spoil one field of a good body.
  static json merged(json a, const json& b) {
    a.update(b);
    return a;
  }
  // Returns the whole reply, so comparing it with what was sent also catches a field that is
  // missing or extra.
  json stored(const Session& s) { return api("GET", "/api/account/keypair", s.token).body; }
  // An account with a vault and a keypair with its signing key: the session, and the keys stored.
  std::pair<Session, json> with_keys(const std::string& email) {
    Session s = sign_in_with_vault(email);
    json kp = keypair(true);
    // This is EXPECT because ASSERT cannot be used in a function that returns a value. A failure
    // is recorded and the test goes on.
    EXPECT_EQ(api("POST", "/api/account/keypair", s.token, with_key(kp)).status, 200);
    return {s, kp};
  }
  // Sends the body as given; the caller supplies masterAuthKey and keyGen.
  Reply add_signing(const Session& s, json body) { return api("POST", "/api/account/keypair/signing", s.token, body); }
};

TEST_F(SigningTest, ASigningKeyIsStoredWithTheKeypairOrAddedOnceUnderTheCurrentKey) {
  Session fresh = sign_in_with_vault("fresh@example.com");
  json kp = keypair(true);
  ASSERT_EQ(api("POST", "/api/account/keypair", fresh.token, with_key(kp)).status, 200);
  EXPECT_EQ(stored(fresh), kp);
  // Generation 0 is the current one, so the 409 comes from the key already stored and not from
  // keyGen.
  EXPECT_EQ(add_signing(fresh, with_key(merged(signing_key(), {{"keyGen", 0}}))).status, 409) << "one signing key per account";
  EXPECT_EQ(stored(fresh), kp);

  // An account made before signing keys adds one, once; what others verified keeps verifying.
  Session older = sign_in_with_vault("older@example.com");
  json old_kp = keypair(false);
  ASSERT_EQ(api("POST", "/api/account/keypair", older.token, with_key(old_kp)).status, 200);
  // Without a signing key, the reply leaves its fields out instead of sending them as null.
  EXPECT_EQ(stored(older), old_kp);
  json first = signing_key();
  json current = with_key(first);
  current["keyGen"] = 0;
  // Each body misses or spoils one part of a good request. These are errors of form and get 400,
  // while a well-formed request that does not fit the account gets 409 or 403 further down.
  const std::vector<std::pair<std::string, json>> refused = {
      {"no keyGen", with_key(first)},
      {"no master auth key", merged(first, {{"keyGen", 0}})},
      {"signPub too long", merged(current, {{"signPub", random_b64(33)}})},
      {"no sealed private half", json{{"signPub", random_b64(32)}, {"keyGen", 0}, {"masterAuthKey", master_auth_key}}},
  };
  for (const auto& [what, body] : refused) EXPECT_EQ(add_signing(older, body).status, 400) << what;
  // The vault has not been rotated, so its generation is still 0 and 1 does not match.
  json stale = current;
  stale["keyGen"] = 1;
  EXPECT_EQ(add_signing(older, stale).status, 409) << "sealed under a key this vault does not have";
  json wrong = current;
  wrong["masterAuthKey"] = random_b64(32);
  EXPECT_EQ(add_signing(older, wrong).status, 403);
  // None of the six refused requests left anything behind.
  EXPECT_EQ(stored(older), old_kp);
  ASSERT_EQ(add_signing(older, current).status, 200);
  EXPECT_EQ(stored(older), merged(old_kp, first));
  // This request is correct in every field, so its 409 shows that a stored signing key cannot be
  // replaced this way.
  json second = with_key(signing_key());
  second["keyGen"] = 0;
  EXPECT_EQ(add_signing(older, second).status, 409);
  EXPECT_EQ(stored(older), merged(old_kp, first));

  Session none = sign_in_with_vault("no-keypair@example.com");
  // The body is the one that succeeded for the other account; what this account lacks is a keypair
  // to add the key to.
  EXPECT_EQ(add_signing(none, current).status, 404);

  // A rotation seals the private half under the new key; the public half stays.
  json rotation = with_key(json{{"wrappedVaultKey", random_b64(48)}, {"wrappedVaultKeyIv", random_b64(12)},
                                {"items", json::array()}, {"manifest", {{"rev", 1}, {"iv", random_b64(12)}, {"ct", random_b64(64)}}},
                                {"signPrivIv", random_b64(12)}, {"signPrivCt", random_b64(64)}});
  ASSERT_EQ(api("POST", "/api/vault/rotate", older.token, rotation).status, 200);
  json after = stored(older);
  EXPECT_EQ(after["signPub"], first["signPub"]);
  EXPECT_EQ(after["signPrivIv"], rotation["signPrivIv"]);
  EXPECT_EQ(after["signPrivCt"], rotation["signPrivCt"]);
}

// A database made before signing keys gains their columns at the next start and keeps its data.
TEST_F(SigningTest, ADatabaseFromBeforeSigningKeysOpensAndTakesThem) {
  Session older = sign_in_with_vault("before@example.com");
  json kp = keypair(false);
  ASSERT_EQ(api("POST", "/api/account/keypair", older.token, with_key(kp)).status, 200);
  // The service must be down while its tables are altered from here.
  service.stop();
  {
    // The block closes this connection before the service opens the file again.
    devservice::Connection db((service.dir() / "service.db").string());
    // Dropping the columns gives the file its earlier shape, including the tables for family keys
    // and emergency grants.
    db.exec("ALTER TABLE keypairs DROP COLUMN sign_pub; ALTER TABLE keypairs DROP COLUMN sign_priv_iv; "
            "ALTER TABLE keypairs DROP COLUMN sign_priv_ct; ALTER TABLE family_keys DROP COLUMN giver_id; "
            "ALTER TABLE family_keys DROP COLUMN signature; ALTER TABLE emergency_grants DROP COLUMN signature;");
  }
  service.start();
  // The token from before the restart still works, since sessions are in the database too. The
  // regained columns are empty and the reply leaves them out.
  EXPECT_EQ(stored(older), kp);
  json added = with_key(signing_key());
  added["keyGen"] = 0;
  ASSERT_EQ(add_signing(older, added).status, 200);
  EXPECT_EQ(stored(older)["signPub"], added["signPub"]);
}

TEST_F(SigningTest, FamilyKeyCopiesKeepTheirGiverAndSignature) {
  auto [owner, owner_kp] = with_keys("owner@example.com");
  auto [member, member_kp] = with_keys("member@example.com");
  // The controls return the account ids that the key lists below are addressed by.
  std::int64_t owner_id = test_control("/__test/family-create", json{{"email", owner.email}}).body["ownerId"];
  std::int64_t member_id =
      test_control("/__test/family-add", json{{"owner", owner.email}, {"email", member.email}}).body["accountId"];
  // The empty argument becomes an object holding only the master auth key.
  auto open = [&](const Session& s) { return api("POST", "/api/family/vault/open", s.token, with_key({})).body; };

  json seen = open(owner);
  // Members are matched by account id, so the order of the list does not matter.
  for (const auto& m : seen["members"]) {
    const json& kp = m["accountId"] == owner_id ? owner_kp : member_kp;
    EXPECT_EQ(m["pubKey"], kp["pubKey"]);
    EXPECT_EQ(m["signPub"], kp["signPub"]);
  }

  std::string own_sig = random_b64(64);
  std::string member_sig = random_b64(64);
  json keys = json::array({json{{"accountId", owner_id}, {"wrappedKey", random_b64(256)}, {"signature", own_sig}},
                           json{{"accountId", member_id}, {"wrappedKey", random_b64(256)}, {"signature", member_sig}}});
  // Only the second entry is spoiled, with a signature of 65 bytes instead of 64, and that is
  // enough to refuse the whole call.
  json bad = keys;
  bad[1]["signature"] = random_b64(65);
  EXPECT_EQ(api("POST", "/api/family/vault/keys", owner.token, with_key(json{{"keys", bad}, {"keyGen", 0}})).status, 400);
  ASSERT_EQ(api("POST", "/api/family/vault/keys", owner.token, with_key(json{{"keys", keys}, {"keyGen", 0}})).status, 200);
  json mine = open(member);
  EXPECT_EQ(mine["myKey"], keys[1]["wrappedKey"]);
  // The request names no giver: the service records the account whose token made the call.
  EXPECT_EQ(mine["myKeyGiver"], owner_id);
  EXPECT_EQ(mine["myKeySignature"], member_sig);

  // A rekey's copies are given by the member who made it.
  test_control("/__test/family-add", json{{"owner", owner.email}, {"email", "leaver@example.com"}});
  test_control("/__test/family-remove", json{{"email", "leaver@example.com"}});
  // The member's own copy has no signature, and the owner's reuses own_sig although the wrapped
  // key is new. Both are accepted, because signatures are stored and not checked.
  json rekey = with_key(json{{"items", json::array()}, {"keyGen", 0},
                             {"keys", json::array({json{{"accountId", member_id}, {"wrappedKey", random_b64(256)}},
                                                   json{{"accountId", owner_id}, {"wrappedKey", random_b64(256)}, {"signature", own_sig}}})}});
  ASSERT_EQ(api("POST", "/api/family/vault/rekey", member.token, rekey).status, 200);
  mine = open(member);
  EXPECT_EQ(mine["myKeyGiver"], member_id);
  EXPECT_TRUE(mine["myKeySignature"].is_null()) << "stored as given: without a signature";
  // The giver changes for the owner's copy as well, since one member made the whole rekey.
  json theirs = open(owner);
  EXPECT_EQ(theirs["myKeyGiver"], member_id);
  EXPECT_EQ(theirs["myKeySignature"], own_sig);
}

TEST_F(SigningTest, AnEmergencyGrantKeepsItsSignatureAndTheInvitationsId) {
  auto [grantor, grantor_kp] = with_keys("grantor@example.com");
  auto [grantee, grantee_kp] = with_keys("grantee@example.com");
  ASSERT_EQ(api("POST", "/api/emergency/invites", grantor.token, json{{"email", grantee.email}, {"waitDays", 1}}).status, 200);
  // The id comes from the grantee's list of incoming invitations and is used in every later step.
  std::string invite = api("GET", "/api/emergency/contacts", grantee.token).body["incoming"][0]["id"];
  ASSERT_EQ(api("POST", "/api/emergency/invites/" + invite + "/accept", grantee.token, json::object()).status, 200);
  // The grantor gets the grantee's public keys once the invitation is accepted, before handing
  // over the wrapped vault key.
  json accepted = api("GET", "/api/emergency/contacts", grantor.token).body["invites"][0];
  EXPECT_EQ(accepted["pubKey"], grantee_kp["pubKey"]);
  EXPECT_EQ(accepted["signPub"], grantee_kp["signPub"]);

  // The signature is one byte short. The same body passes once it has 64 bytes, so the length is
  // the only reason for the 400.
  json add{{"inviteId", invite}, {"wrappedVaultKey", random_b64(256)}, {"keyGen", 0}, {"signature", random_b64(63)}};
  EXPECT_EQ(api("POST", "/api/emergency/contacts", grantor.token, add).status, 400);
  add["signature"] = random_b64(64);
  ASSERT_EQ(api("POST", "/api/emergency/contacts", grantor.token, add).status, 200);
  json mine = api("GET", "/api/emergency/contacts", grantor.token).body["grantor"][0];
  EXPECT_EQ(mine["id"], invite) << "the id the signature names";
  EXPECT_EQ(mine["signPub"], grantee_kp["signPub"]);
  // Each side sees the other's public keys: the grantor saw the grantee's above, and here it is
  // the reverse.
  json theirs = api("GET", "/api/emergency/contacts", grantee.token).body["grantee"][0];
  EXPECT_EQ(theirs["id"], invite);
  EXPECT_EQ(theirs["pubKey"], grantor_kp["pubKey"]);
  EXPECT_EQ(theirs["signPub"], grantor_kp["signPub"]);

  // The grantor's approval opens the vault at once; the clock is not moved past the one-day wait.
  ASSERT_EQ(api("POST", "/api/emergency/contacts/" + invite + "/request", grantee.token, json::object()).status, 200);
  ASSERT_EQ(api("POST", "/api/emergency/contacts/" + invite + "/approve", grantor.token, json::object()).status, 200);
  // The grantee receives the signature together with the grantor's signPub, which is what checking
  // it takes.
  json vault = api("GET", "/api/emergency/contacts/" + invite + "/vault", grantee.token).body;
  EXPECT_EQ(vault["wrappedVaultKey"], add["wrappedVaultKey"]);
  EXPECT_EQ(vault["signature"], add["signature"]);
  EXPECT_EQ(vault["pubKey"], grantor_kp["pubKey"]);
  EXPECT_EQ(vault["signPub"], grantor_kp["signPub"]);
}

}  // namespace
}  // namespace devservice_test
