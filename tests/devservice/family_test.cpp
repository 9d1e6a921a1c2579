// The family vault: membership through test controls, the first key and its hand-over, item
// writes under the current key generation, and the rekey after a member leaves.
#include "service_fixture.h"

namespace devservice_test {
namespace {

// The helpers follow the life of a family key. `owner` and `join` make members who hold no key,
// `share` hands out wrapped copies, and `create` writes an item under a given generation. A member
// without a copy can open the vault, but can neither write nor hand out keys.
class FamilyTest : public ServiceTest {
 protected:
  // `id` is the account id that the service reports and wrapped keys are addressed to. It stays 0
  // for someone who only signed in and belongs to no family.
  struct Member {
    Session session;
    std::int64_t id = 0;
  };

  Member owner(const std::string& email) {
    Member m{sign_in_with_vault(email)};
    Reply r = test_control("/__test/family-create", json{{"email", email}, {"name", "Owner"}});
    EXPECT_EQ(r.status, 200) << r.raw;
    m.id = r.body["ownerId"].get<std::int64_t>();
    return m;
  }
  // `of` has to be the owner, because the control finds the family by the owner's address.
  Member join(const Member& of, const std::string& email) {
    Member m{sign_in_with_vault(email)};
    Reply r = test_control("/__test/family-add", json{{"owner", of.session.email}, {"email", email}});
    EXPECT_EQ(r.status, 200) << r.raw;
    m.id = r.body["accountId"].get<std::int64_t>();
    return m;
  }
  // Adds the master key proof to any body. One with_key serves all members because
  // sign_in_with_vault gives their vaults the same key; it adds no keyGen, so callers set that
  // themselves.
  Reply call(const Member& m, const std::string& method, const std::string& path, json body = json::object()) {
    return api(method, path, m.session.token, with_key(std::move(body)));
  }
  json open(const Member& m) {
    Reply r = call(m, "POST", "/api/family/vault/open");
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body;
  }
  // Random bytes in place of a really wrapped key. Each copy is different, so comparing it with
  // myKey tells which one the service kept.
  static json key_for(const Member& m) { return json{{"accountId", m.id}, {"wrappedKey", random_b64(256)}}; }
  // `gen` is the generation the sender takes to be current. The default fits a family that was
  // never rekeyed; after the first rekey it has to be 1.
  Reply share(const Member& by, json keys, std::int64_t gen = 0) {
    return call(by, "POST", "/api/family/vault/keys", json{{"keys", std::move(keys)}, {"keyGen", gen}});
  }
  Reply create(const Member& by, std::int64_t gen) {
    json body = envelope();
    body["keyGen"] = gen;
    return call(by, "POST", "/api/family/vault/items", body);
  }
  // An unknown id gives null. Indexing that gives null again, so a comparison with an expected
  // value fails instead of ending the run.
  static json member_of(const json& reply, std::int64_t id) {
    for (const auto& m : reply["members"])
      if (m["accountId"] == id) return m;
    return nullptr;
  }
};

TEST_F(FamilyTest, MembershipAndTheOpenReply) {
  Member loner{sign_in_with_vault("fam-loner@example.com")};
  Reply none = call(loner, "POST", "/api/family/vault/open");
  EXPECT_EQ(none.status, 404) << "no family";

  Member o = owner("fam-owner@example.com");
  Member b = join(o, "fam-b@example.com");
  EXPECT_EQ(api("POST", "/api/family/vault/open", b.session.token, json{{"masterAuthKey", random_b64(32)}}).status, 403);
  EXPECT_EQ(test_control("/__test/family-add", json{{"owner", "fam-owner@example.com"}, {"email", "fam-b@example.com"}}).status,
            409) << "one family per account";
  // An owner cannot be taken out of the family, which is a conflict; someone who is in no family
  // is simply not found.
  EXPECT_EQ(test_control("/__test/family-remove", json{{"email", "fam-owner@example.com"}}).status, 409);
  EXPECT_EQ(test_control("/__test/family-remove", json{{"email", "fam-loner@example.com"}}).status, 404);

  json seen = open(b);
  EXPECT_EQ(seen["ownerId"], o.id);
  EXPECT_EQ(seen["isOwner"], false);
  EXPECT_EQ(open(o)["isOwner"], true);
  // needsKey and rekeyNeeded are different states. Here no key was ever made, so the first is true
  // and the second false; a member's leaving turns on the second.
  EXPECT_EQ(seen["needsKey"], true);
  EXPECT_EQ(seen["rekeyNeeded"], false);
  EXPECT_EQ(seen["keyGen"], 0);
  EXPECT_EQ(seen["items"], json::array());
  EXPECT_FALSE(seen.contains("myKey"));
  ASSERT_EQ(seen["members"].size(), 2u);
  EXPECT_EQ(seen["members"][0]["email"], "fam-owner@example.com");
  EXPECT_EQ(seen["members"][0]["name"], "Owner");
  EXPECT_EQ(seen["members"][1]["email"], "fam-b@example.com");
  EXPECT_EQ(seen["members"][1]["hasKey"], false);
  EXPECT_FALSE(seen["members"][1].contains("pubKey")) << "no keypair stored yet";

  // Public keys as the service hands them out, a substituted one included.
  std::string stored = random_b64(294);
  ASSERT_EQ(api("POST", "/api/account/keypair", b.session.token,
                with_key(json{{"pubKey", stored}, {"privIv", random_b64(12)}, {"privCt", random_b64(1232)}})).status, 200);
  EXPECT_EQ(member_of(open(o), b.id)["pubKey"], stored);
  std::string substituted = random_b64(294);
  ASSERT_EQ(test_control("/__test/substitute-public-key", json{{"email", "fam-b@example.com"}, {"pubKey", substituted}}).status, 200);
  EXPECT_EQ(member_of(open(o), b.id)["pubKey"], substituted);
}

TEST_F(FamilyTest, TheFirstKeyIsTheOwnersWithItsOwnCopy) {
  Member o = owner("fk-owner@example.com");
  Member b = join(o, "fk-b@example.com");
  Member stranger{sign_in_with_vault("fk-stranger@example.com")};
  // Kept in a variable because the same copy is first sent in refused calls, then stored, and
  // finally compared with b's myKey.
  json b_key = key_for(b);

  // None of the refused calls may leave a key behind, as otherwise the next one would meet a
  // family that already has one. The needsKey check after them covers them all.
  EXPECT_EQ(share(b, json::array({key_for(b)})).status, 403) << "only the owner creates the key";
  EXPECT_EQ(share(o, json::array({b_key})).status, 400) << "the owner's copy must come with it";
  EXPECT_EQ(share(o, json::array({key_for(o), key_for(stranger)})).status, 400) << "not a member";
  EXPECT_EQ(share(o, json::array({key_for(o), key_for(o)})).status, 400) << "repeated account";
  json short_key = key_for(o);
  short_key["wrappedKey"] = random_b64(32);
  EXPECT_EQ(share(o, json::array({short_key})).status, 400);
  // A family without a key is already at generation 0, so 1 does not match even before the first
  // key.
  EXPECT_EQ(share(o, json::array({key_for(o), b_key}), 1).status, 409) << "a generation that is not the current one";
  EXPECT_EQ(open(o)["needsKey"], true) << "nothing was stored by the refused calls";

  json o_key = key_for(o);
  ASSERT_EQ(share(o, json::array({o_key, b_key})).status, 200);
  json seen = open(b);
  EXPECT_EQ(seen["needsKey"], false);
  EXPECT_EQ(seen["myKey"], b_key["wrappedKey"]);
  EXPECT_EQ(open(o)["myKey"], o_key["wrappedKey"]);
  EXPECT_EQ(member_of(seen, b.id)["hasKey"], true);

  // A third member is handed the key by any holder; a holder's own copy is never replaced.
  Member c = join(o, "fk-c@example.com");
  EXPECT_EQ(member_of(open(c), c.id)["hasKey"], false);
  EXPECT_EQ(share(c, json::array({key_for(c)})).status, 403) << "a member without the key hands nothing out";
  json c_key = key_for(c);
  // The call carries a new copy for c and one for o, who already has a copy. It succeeds, stores
  // the first and passes over the second, unlike the 400 for an account named twice.
  ASSERT_EQ(share(b, json::array({c_key, key_for(o)})).status, 200);
  EXPECT_EQ(open(c)["myKey"], c_key["wrappedKey"]);
  EXPECT_EQ(open(o)["myKey"], o_key["wrappedKey"]);
}

TEST_F(FamilyTest, ItemsAreWrittenByKeyHoldersUnderTheCurrentGeneration) {
  Member o = owner("fi-owner@example.com");
  Member b = join(o, "fi-b@example.com");
  // b is left out here and gets a copy only near the end, so until then b is the member without
  // the key.
  ASSERT_EQ(share(o, json::array({key_for(o)})).status, 200);

  EXPECT_EQ(create(b, 0).status, 403) << "a member without the key";
  json no_gen = envelope();
  EXPECT_EQ(call(o, "POST", "/api/family/vault/items", no_gen).status, 400) << "the generation is required";
  EXPECT_EQ(create(o, 3).status, 409);

  Reply first = create(o, 0);
  ASSERT_EQ(first.status, 200) << first.raw;
  // Written after the first item, so only the update below can bring the first one to the front of
  // the list.
  Reply second = create(o, 0);
  std::string id = first.body["id"];
  json update = envelope();
  update["keyGen"] = 0;
  Reply updated = call(o, "PUT", "/api/family/vault/items/" + id, update);
  ASSERT_EQ(updated.status, 200) << updated.raw;
  // keyGen 1 is ahead of the current 0: a newer generation conflicts just as an older one does.
  json stale = update;
  stale["keyGen"] = 1;
  EXPECT_EQ(call(o, "PUT", "/api/family/vault/items/" + id, stale).status, 409);
  EXPECT_EQ(call(o, "PUT", "/api/family/vault/items/unknown", update).status, 404);

  json items = open(o)["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], (json{{"id", id}, {"iv", update["iv"]}, {"ct", update["ct"]}, {"keyGen", 0},
                            {"updatedAt", updated.body["updatedAt"]}}))
      << "most recently written first, with its generation";
  EXPECT_EQ(items[1]["id"], second.body["id"]);

  // Another family's entry is out of reach.
  Member other = owner("fi-other@example.com");
  ASSERT_EQ(share(other, json::array({key_for(other)})).status, 200);
  EXPECT_EQ(call(other, "PUT", "/api/family/vault/items/" + id, update).status, 404);
  EXPECT_EQ(call(other, "DELETE", "/api/family/vault/items/" + id).status, 404);

  // A member gets 403 where the stranger got 404: b belongs to the family and lacks only the key.
  EXPECT_EQ(call(b, "DELETE", "/api/family/vault/items/" + id).status, 403) << "a member without the key";
  EXPECT_EQ(open(o)["items"].size(), 2u);
  ASSERT_EQ(share(o, json::array({key_for(b)})).status, 200);
  // Holding the key is enough; b deletes an entry that o wrote.
  ASSERT_EQ(call(b, "DELETE", "/api/family/vault/items/" + id).status, 200);
  EXPECT_EQ(open(o)["items"].size(), 1u);
  EXPECT_EQ(call(b, "DELETE", "/api/family/vault/items/" + id).status, 404);
}

TEST_F(FamilyTest, ALeaverAsksForARekeyThatMustCoverEveryStoredItem) {
  Member o = owner("fr-owner@example.com");
  Member b = join(o, "fr-b@example.com");
  Member c = join(o, "fr-c@example.com");
  // All three hold the key, c included, and the two items come from different writers. The rekey
  // therefore has to cover items that the rekeyer did not write.
  ASSERT_EQ(share(o, json::array({key_for(o), key_for(b), key_for(c)})).status, 200);
  ASSERT_EQ(create(o, 0).status, 200);
  ASSERT_EQ(create(b, 0).status, 200);

  // Removal ends c's access at once but cannot take back a key c has already held, which is why
  // the family is told to rekey.
  ASSERT_EQ(test_control("/__test/family-remove", json{{"email", "fr-c@example.com"}}).status, 200);
  EXPECT_EQ(call(c, "POST", "/api/family/vault/open").status, 404) << "the leaver reads nothing";
  EXPECT_EQ(create(c, 0).status, 404);
  json before = open(b);
  EXPECT_EQ(before["rekeyNeeded"], true);
  EXPECT_EQ(before["members"].size(), 2u);

  // Makes new envelopes but keeps each id and updatedAt. The service compares updatedAt with the
  // stored item to see whether it was edited after the rekeyer read it.
  auto resealed = [&](const json& items) {
    json out = json::array();
    for (const auto& item : items) {
      json r = envelope();
      r["id"] = item["id"];
      r["updatedAt"] = item["updatedAt"];
      out.push_back(r);
    }
    return out;
  };
  json all = resealed(before["items"]);
  auto rekey = [&](const Member& by, json items, json keys, std::int64_t gen = 0) {
    return call(by, "POST", "/api/family/vault/rekey", json{{"items", std::move(items)}, {"keys", std::move(keys)}, {"keyGen", gen}});
  };
  json keys = json::array({key_for(o)});

  // An item left out would stay sealed under the old key while the generation moves on, so the
  // sent items must match the stored ones exactly. The calls that follow each break one further
  // rule.
  EXPECT_EQ(rekey(o, json::array({all[0]}), keys).status, 409) << "an item left out";
  json extra = all;
  extra.push_back(json{{"id", "not-stored"}, {"iv", random_b64(12)}, {"ct", random_b64(40)}});
  EXPECT_EQ(rekey(o, extra, keys).status, 409) << "an item that is not stored";
  json older = all;
  // One less than the stored value plays an item that was edited in the meantime. Accepting it
  // would replace the edit with older content.
  older[0]["updatedAt"] = older[0]["updatedAt"].get<std::int64_t>() - 1;
  EXPECT_EQ(rekey(o, older, keys).status, 409) << "an item re-sealed from an older version";
  EXPECT_EQ(rekey(o, all, keys, 1).status, 409) << "based on another generation";
  // As with the first key, whoever makes a new key must keep a copy; otherwise the items could end
  // up under a key that no member holds.
  EXPECT_EQ(rekey(o, all, json::array({key_for(b)})).status, 400) << "without the rekeyer's own copy";
  EXPECT_EQ(rekey(o, all, json::array({key_for(o), key_for(c)})).status, 400) << "to the leaver";
  EXPECT_EQ(open(o)["keyGen"], 0) << "nothing changed";

  json new_o = key_for(o);
  // b is still a member but is left out of the new key on purpose, to test the hand-over
  // afterwards.
  Reply done = rekey(o, all, json::array({new_o}));
  ASSERT_EQ(done.status, 200) << done.raw;
  EXPECT_EQ(done.body["keyGen"], 1);
  json after = open(o);
  EXPECT_EQ(after["keyGen"], 1);
  EXPECT_EQ(after["rekeyNeeded"], false);
  EXPECT_EQ(after["myKey"], new_o["wrappedKey"]);
  for (const auto& item : after["items"]) {
    EXPECT_EQ(item["keyGen"], 1);
    // The list need not come back in the order sent, so items are matched by id. With two stored
    // items, one that is not all[0] must be all[1].
    json sent = item["id"] == all[0]["id"] ? all[0] : all[1];
    EXPECT_EQ(item["ct"], sent["ct"]);
    EXPECT_EQ(item["updatedAt"], sent["updatedAt"]) << "a rekey is not an edit";
  }
  json b_view = open(b);
  EXPECT_FALSE(b_view.contains("myKey")) << "b waits for a hand-over of the new key";
  EXPECT_EQ(member_of(b_view, b.id)["hasKey"], false);
  // b names the right generation and is refused for lack of the new key; o has that key and is
  // refused for the generation. After the hand-over b can write again.
  EXPECT_EQ(create(b, 1).status, 403);
  EXPECT_EQ(create(o, 0).status, 409) << "a write under the replaced key";
  ASSERT_EQ(share(o, json::array({key_for(b)}), 1).status, 200);
  EXPECT_EQ(create(b, 1).status, 200);
}

}  // namespace
// The family's manifest: written only by a holder of the current key, by compare-and-swap on its
// revision; a rekey stores the new key's manifest, or drops the old key's.
TEST_F(FamilyTest, TheFamilyManifestIsAHoldersCompareAndSwap) {
  Member o = owner("fm-owner@example.com");
  Member b = join(o, "fm-b@example.com");
  ASSERT_EQ(share(o, json::array({key_for(o)})).status, 200);
  ASSERT_EQ(create(o, 0).status, 200);
  EXPECT_TRUE(open(o)["manifest"].is_null()) << "none before the first";
  // prevRev is the revision the writer last saw, 0 if there was none, and rev is the one it wants
  // to store.
  auto manifest = [](std::int64_t prev, std::int64_t rev) {
    return json{{"prevRev", prev}, {"rev", rev}, {"iv", random_b64(12)}, {"ct", random_b64(64)}};
  };
  auto put = [&](const Member& by, json body, std::int64_t gen = 0) {
    body["keyGen"] = gen;
    return call(by, "PUT", "/api/family/vault/manifest", body);
  };
  json first = manifest(0, 1);
  EXPECT_EQ(put(b, first).status, 403) << "a member without the key";
  EXPECT_EQ(put(o, first, 1).status, 409) << "another key generation";
  ASSERT_EQ(put(o, first).status, 200);
  EXPECT_EQ(open(o)["manifest"], (json{{"rev", 1}, {"keyGen", 0}, {"iv", first["iv"]}, {"ct", first["ct"]}}));
  // Revision 1 is stored now, so a writer who still expects 0 loses with 409. Going from 1 to 1 is
  // a 400 instead: the revision does not advance.
  EXPECT_EQ(put(o, manifest(0, 1)).status, 409) << "a stale revision";
  EXPECT_EQ(put(o, manifest(1, 1)).status, 400);
  EXPECT_EQ(open(o)["manifest"]["ct"], first["ct"]);

  json items = json::array();
  json stored = open(o);
  // These items carry no updatedAt and the rekey is still accepted, so the check against later
  // edits applies when the field is sent.
  for (const auto& item : stored["items"]) items.push_back(json{{"id", item["id"]}, {"iv", random_b64(12)}, {"ct", random_b64(40)}});
  auto rekey = [&](std::int64_t gen, json body) {
    body["items"] = items;
    body["keys"] = json::array({key_for(o)});
    body["keyGen"] = gen;
    return call(o, "POST", "/api/family/vault/rekey", body);
  };
  // The manifest expects revision 0 while 1 is stored. The whole rekey fails with it, items and
  // keys included.
  EXPECT_EQ(rekey(0, json{{"manifest", manifest(0, 2)}}).status, 409) << "a rekey's manifest is a compare-and-swap too";
  EXPECT_EQ(open(o)["keyGen"], 0) << "and nothing of it landed";
  json next = manifest(1, 2);
  Reply rekeyed = rekey(0, json{{"manifest", next}});
  ASSERT_EQ(rekeyed.status, 200) << rekeyed.raw;
  // The request named generation 0, the one being replaced, while the stored manifest carries 1,
  // the generation that the rekey created.
  EXPECT_EQ(open(o)["manifest"], (json{{"rev", 2}, {"keyGen", 1}, {"iv", next["iv"]}, {"ct", next["ct"]}}));
  // This second rekey goes from generation 1 to 2 and brings no manifest of its own.
  ASSERT_EQ(rekey(1, json::object()).status, 200);
  EXPECT_TRUE(open(o)["manifest"].is_null()) << "a manifest under a retired key is dropped";
}

}  // namespace devservice_test
