// Vault key rotation and master password change: one transaction each, checked against the stored vault.
#include "service_fixture.h"

namespace devservice_test {
namespace {

// Runs key rotation and master password changes through the HTTP API and checks the results by
// unlocking the vault again. Setup leaves three items and a manifest at revision 2, so the first
// rotation in a test has to bring revision 3. The helpers build valid bodies from random bytes,
// and the tests send them as they are or spoil one part. A refused call must leave the vault as it
// was, which shows in a further unlock or in a later call that still succeeds.
class KeysTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    s = sign_in_with_vault("keys@example.com");
    for (int i = 0; i < 3; ++i) ids.push_back(api("POST", "/api/vault/items", s.token, with_key(envelope())).body["id"]);
    // Two writes take the manifest from 0 to 1 to 2, each naming the revision it replaces. A
    // stored revision of 2 lets the tests try both an equal and a skipped one.
    for (std::int64_t rev = 1; rev <= 2; ++rev) {
      json put = with_key(envelope());
      put["rev"] = rev;
      put["prevRev"] = rev - 1;
      EXPECT_EQ(api("PUT", "/api/vault/manifest", s.token, put).status, 200);
    }
  }

  // The expectation makes a bare call to this a check in itself: it fails the test when the key
  // does not open the vault. It does not stop the test, so the body is returned even for an error
  // reply.
  json unlock(const std::string& key) {
    Reply r = api("POST", "/api/vault/unlock", s.token, json{{"masterAuthKey", key}});
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body;
  }
  json manifest() { return api("POST", "/api/vault/manifest/get", s.token, with_key({})).body["manifest"]; }

  // The caller picks the ids and the revision and nothing is checked here, so the same builder
  // makes a good rotation and one with an entry missing or a wrong revision.
  json rotation(const std::vector<std::string>& item_ids, std::int64_t rev) {
    json items = json::array();
    for (const auto& id : item_ids) items.push_back(json{{"id", id}, {"iv", random_b64(12)}, {"ct", random_b64(40)}});
    return with_key(json{{"wrappedVaultKey", random_b64(48)}, {"wrappedVaultKeyIv", random_b64(12)},
                         {"items", items}, {"manifest", {{"rev", rev}, {"iv", random_b64(12)}, {"ct", random_b64(64)}}}});
  }
  Reply rotate(const json& body) { return api("POST", "/api/vault/rotate", s.token, body); }

  // The ciphertext is 16 bytes longer than the declared size, so attach(5) sends 21 bytes. The
  // rekey bodies in the tests use the same 21.
  std::string attach(std::int64_t bytes) {
    json body{{"nameIv", random_b64(12)}, {"nameCt", random_b64(40)}, {"dataIv", random_b64(12)},
              {"dataCt", random_b64(std::size_t(bytes) + 16)}, {"bytes", bytes}};
    return api("POST", "/api/vault/items/" + ids[0] + "/attachments", s.token, with_key(body)).body["id"];
  }

  // keyGen and the previous key's wrap are left out; tests that need them add them to the result.
  json change_body(const std::string& old_key, const std::string& new_key) {
    return json{{"oldMasterAuthKey", old_key},   {"salt", random_b64(16)},
                {"iterations", 3},               {"masterAuthKey", new_key},
                {"wrappedVaultKey", random_b64(48)}, {"wrappedVaultKeyIv", random_b64(12)}};
  }

  Session s;
  std::vector<std::string> ids;
};

TEST_F(KeysTest, RotationReplacesKeysItemsAndManifestKeepingOrderAndAge) {
  json before = unlock(master_auth_key);
  std::string attachment = attach(5);
  // The ids go in a shuffled order, so the order check below cannot pass by storing the items as
  // they were sent.
  json body = rotation({ids[1], ids[2], ids[0]}, 3);
  Reply r = rotate(body);
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body, (json{{"keyGen", 1}, {"recoveryInvalidated", false}}));

  json after = unlock(master_auth_key);
  EXPECT_EQ(after["wrappedVaultKey"], body["wrappedVaultKey"]);
  EXPECT_EQ(after["keyGen"], 1);
  // The wrap that was current moves into the previous slot with its generation, 0, while the new
  // one becomes generation 1.
  EXPECT_EQ(after["prevWrappedVaultKey"], before["wrappedVaultKey"]);
  EXPECT_EQ(after["prevWrappedVaultKeyIv"], before["wrappedVaultKeyIv"]);
  EXPECT_EQ(after["prevKeyGen"], 0);
  ASSERT_EQ(after["items"].size(), 3u);
  // Keyed by id because the sent order differs from the order unlock returns.
  std::map<std::string, json> sent;
  for (const auto& item : body["items"]) sent[item["id"]] = item;
  for (std::size_t i = 0; i < 3; ++i) {
    const json& item = after["items"][i];
    EXPECT_EQ(item["id"], before["items"][i]["id"]) << "order kept";
    EXPECT_EQ(item["updatedAt"], before["items"][i]["updatedAt"]) << "age kept";
    EXPECT_EQ(item["ct"], sent[item["id"]]["ct"]);
  }
  EXPECT_EQ(manifest(), (json{{"rev", 3}, {"iv", body["manifest"]["iv"]}, {"ct", body["manifest"]["ct"]}}));

  json got = api("POST", "/api/vault/attachments/" + attachment, s.token, with_key({})).body;
  EXPECT_EQ(got["keyGen"], 0) << "attachments follow one by one";
  // The rotation did not touch the attachment, so its own call moves it to the new generation. The
  // 21 bytes are its size of 5 plus 16.
  json rekey{{"nameIv", random_b64(12)}, {"nameCt", random_b64(40)}, {"dataIv", random_b64(12)}, {"dataCt", random_b64(21)}};
  ASSERT_EQ(api("PUT", "/api/vault/attachments/" + attachment + "/rekey", s.token, with_key(rekey)).status, 200);
  EXPECT_EQ(api("POST", "/api/vault/attachments/" + attachment, s.token, with_key({})).body["keyGen"], 1);
  EXPECT_EQ(api("POST", "/api/vault/attachments", s.token, with_key({})).body["attachments"][0]["keyGen"], 1);
}

TEST_F(KeysTest, RotationThatDoesNotMatchTheStoredVaultChangesNothing) {
  // All three ids are covered, so only the repeat can be the reason for the refusal.
  json with_repeat = rotation({ids[0], ids[1], ids[2], ids[0]}, 3);
  json no_manifest = rotation(ids, 3);
  no_manifest.erase("manifest");
  json half_private_key = rotation(ids, 3);
  half_private_key["privIv"] = random_b64(12);
  json wrong_key = rotation(ids, 3);
  wrong_key["masterAuthKey"] = random_b64(32);
  // 409 marks a body that is well formed but disagrees with the stored vault, 400 one that is
  // wrong in itself, 403 a wrong key. With revision 2 stored only 3 can follow, so 2 and 4 both
  // fail.
  const std::tuple<const char*, json, int> cases[] = {
      {"an entry left out", rotation({ids[0], ids[1]}, 3), 409},
      {"an entry the vault does not hold", rotation({ids[0], ids[1], ids[2], "0123456789abcdef0123456789abcdef"}, 3), 409},
      {"the stored revision", rotation(ids, 2), 409},
      {"a revision skipped", rotation(ids, 4), 409},
      {"a repeated id", with_repeat, 400},
      {"no manifest", no_manifest, 400},
      {"half a private key", half_private_key, 400},
      {"a wrong master auth key", wrong_key, 403},
  };
  json before = unlock(master_auth_key);
  json manifest_before = manifest();
  for (const auto& [name, body, status] : cases) {
    Reply r = rotate(body);
    EXPECT_EQ(r.status, status) << name;
    EXPECT_TRUE(r.body["error"].is_string()) << name;
  }
  EXPECT_EQ(unlock(master_auth_key), before);
  EXPECT_EQ(manifest(), manifest_before);

  // Both halves of the private key together are accepted. Revision 3 is still free here, as none
  // of the refused rotations moved the manifest.
  json with_private_key = rotation(ids, 3);
  with_private_key["privIv"] = random_b64(12);
  with_private_key["privCt"] = random_b64(1300);
  EXPECT_EQ(rotate(with_private_key).status, 200);
}

TEST_F(KeysTest, NoSecondRotationWhileAttachmentsLagBehindTheFirst) {
  std::string attachment = attach(5);
  ASSERT_EQ(rotate(rotation(ids, 3)).status, 200);
  // Revision 4 is the right next one, so the refusal comes from the attachment alone. Unlock hands
  // out a single previous key; a second rotation would put generation 1 there while the attachment
  // is still sealed under generation 0.
  Reply refused = rotate(rotation(ids, 4));
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body["error"],
            "Some attachments still wait for the last key rotation. Unlock again to finish it, then rotate.");
  EXPECT_EQ(unlock(master_auth_key)["keyGen"], 1);

  json rekey{{"nameIv", random_b64(12)}, {"nameCt", random_b64(40)}, {"dataIv", random_b64(12)}, {"dataCt", random_b64(21)}};
  ASSERT_EQ(api("PUT", "/api/vault/attachments/" + attachment + "/rekey", s.token, with_key(rekey)).status, 200);
  // Revision 4 again: the refused try did not use it up.
  Reply second = rotate(rotation(ids, 4));
  EXPECT_EQ(second.status, 200) << second.raw;
  EXPECT_EQ(second.body["keyGen"], 2);
  EXPECT_EQ(unlock(master_auth_key)["prevKeyGen"], 1);
}

TEST_F(KeysTest, WritesSealedUnderARetiredKeyAreRefused) {
  ASSERT_EQ(rotate(rotation(ids, 3)).status, 200);
  // The vault is at generation 1 after the rotation, so a body that names 0 was sealed under the
  // retired key.
  json stale = with_key(envelope());
  stale["keyGen"] = 0;
  json current = with_key(envelope());
  current["keyGen"] = 1;
  json file{{"nameIv", random_b64(12)}, {"nameCt", random_b64(40)}, {"dataIv", random_b64(12)},
            {"dataCt", random_b64(21)}, {"bytes", 5}, {"keyGen", 0}};
  Reply refused = api("PUT", "/api/vault/items/" + ids[0], s.token, stale);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body["error"], "This vault's key was rotated on another device. Reload the vault to continue.");
  EXPECT_EQ(api("POST", "/api/vault/items", s.token, stale).status, 409);
  EXPECT_EQ(api("POST", "/api/vault/items/" + ids[0] + "/attachments", s.token, with_key(file)).status, 409);
  // The old master key is right here, so only the retired generation can cause the 409.
  json stale_change = change_body(master_auth_key, random_b64(32));
  stale_change["keyGen"] = 0;
  EXPECT_EQ(api("POST", "/api/vault/change-master", s.token, stale_change).status, 409) << "a wrap of the retired key";
  // Covers two refusals at once: no item was added, and the old master key still unlocks.
  EXPECT_EQ(unlock(master_auth_key)["items"].size(), 3u);

  EXPECT_EQ(api("PUT", "/api/vault/items/" + ids[0], s.token, current).status, 200);
  file["keyGen"] = 1;
  EXPECT_EQ(api("POST", "/api/vault/items/" + ids[0] + "/attachments", s.token, with_key(file)).status, 200);
}

TEST_F(KeysTest, MasterPasswordChangeChecksTheOldKeyAndSignsOtherSessionsOut) {
  Session other = sign_in("keys@example.com");
  const std::string new_key = random_b64(32);
  Reply wrong = api("POST", "/api/vault/change-master", s.token, change_body(random_b64(32), new_key));
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(wrong.body["error"], "Incorrect master password.");
  EXPECT_EQ(api("GET", "/api/account/me", other.token).status, 200) << "a refused change signs no one out";
  unlock(master_auth_key);

  json body = change_body(master_auth_key, new_key);
  ASSERT_EQ(api("POST", "/api/vault/change-master", s.token, body).status, 200);
  EXPECT_EQ(api("GET", "/api/vault/params", s.token).body,
            (json{{"vaultSetup", true}, {"salt", body["salt"]}, {"iterations", 3}}));
  EXPECT_EQ(api("POST", "/api/vault/unlock", s.token, with_key({})).status, 403) << "the old password is gone";
  json vault = unlock(new_key);
  EXPECT_EQ(vault["wrappedVaultKey"], body["wrappedVaultKey"]);
  EXPECT_EQ(vault["items"].size(), 3u);
  // Only the session that made the change outlives it.
  EXPECT_EQ(api("GET", "/api/account/me", other.token).status, 401);
  EXPECT_EQ(api("GET", "/api/account/me", s.token).status, 200);
}

TEST_F(KeysTest, MasterPasswordChangeStoresTheRewrappedPreviousKey) {
  ASSERT_EQ(rotate(rotation(ids, 3)).status, 200);
  json before = unlock(master_auth_key);

  // Each change sets the old key for the next one: master_auth_key, then second_key, then
  // third_key.
  const std::string second_key = random_b64(32);
  ASSERT_EQ(api("POST", "/api/vault/change-master", s.token, change_body(master_auth_key, second_key)).status, 200);
  json kept = unlock(second_key);
  EXPECT_EQ(kept["prevWrappedVaultKey"], before["prevWrappedVaultKey"]) << "left as it was when none is sent";

  const std::string third_key = random_b64(32);
  json body = change_body(second_key, third_key);
  body["prevWrappedVaultKey"] = random_b64(48);
  body["prevWrappedVaultKeyIv"] = random_b64(12);
  ASSERT_EQ(api("POST", "/api/vault/change-master", s.token, body).status, 200);
  json after = unlock(third_key);
  EXPECT_EQ(after["prevWrappedVaultKey"], body["prevWrappedVaultKey"]);
  EXPECT_EQ(after["prevWrappedVaultKeyIv"], body["prevWrappedVaultKeyIv"]);
  // A password change stores new wraps but leaves both generation numbers alone.
  EXPECT_EQ(after["prevKeyGen"], 0);
  EXPECT_EQ(after["keyGen"], 1);

  // A wrap without its IV fails the whole request, so third_key must still unlock afterwards.
  json half = change_body(third_key, random_b64(32));
  half["prevWrappedVaultKey"] = random_b64(48);
  EXPECT_EQ(api("POST", "/api/vault/change-master", s.token, half).status, 400);
  unlock(third_key);
}

TEST_F(KeysTest, NoPreviousKeyToKeepBeforeAnyRotation) {
  // The pair is complete, so the refusal is 409 for having no previous key, not the 400 that half
  // a pair gets.
  json body = change_body(master_auth_key, random_b64(32));
  body["prevWrappedVaultKey"] = random_b64(48);
  body["prevWrappedVaultKeyIv"] = random_b64(12);
  EXPECT_EQ(api("POST", "/api/vault/change-master", s.token, body).status, 409);
  unlock(master_auth_key);
}

}  // namespace
}  // namespace devservice_test
