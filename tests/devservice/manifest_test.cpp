// The sealed manifest's compare-and-swap on its revision.
#include <algorithm>
#include <latch>
#include <thread>

#include "service_fixture.h"

namespace devservice_test {
namespace {

using ManifestTest = ServiceTest;

// Exercises the manifest's revision through the HTTP API: single writes, very large bodies, six
// threads racing for one step, and reseals that carry a manifest along with records. A write names
// the revision it expects to replace and the one it brings, and the tests read the manifest back
// to see what was stored. The body built here has a fresh random ciphertext each time, so the ct
// that comes back tells which write won.
json manifest_put(const std::string& key, std::int64_t prev_rev, std::int64_t rev) {
  return json{{"rev", rev}, {"prevRev", prev_rev}, {"iv", random_b64(12)}, {"ct", random_b64(64)},
              {"masterAuthKey", key}};
}

TEST_F(ManifestTest, StoredOnlyWhenPrevRevMatches) {
  Session s = sign_in_with_vault("cas@example.com");
  auto get = [&] { return api("POST", "/api/vault/manifest/get", s.token, with_key({})); };
  // Reading an absent member through [] also gives null, so its presence is checked apart: before
  // the first write the member is there and null.
  EXPECT_TRUE(get().body.contains("manifest"));
  EXPECT_TRUE(get().body["manifest"].is_null());

  json first = manifest_put(master_auth_key, 0, 1);
  // With no manifest stored yet, the first write names 0 as the revision it replaces.
  ASSERT_EQ(api("PUT", "/api/vault/manifest", s.token, first).status, 200);
  json stored = get().body["manifest"];
  EXPECT_EQ(stored["iv"], first["iv"]);
  EXPECT_EQ(stored["ct"], first["ct"]);

  // Revision 1 is stored now, so a second step from 0 comes too late. The step from 5 to 6 below
  // is well formed but starts where the vault is not.
  Reply stale = api("PUT", "/api/vault/manifest", s.token, manifest_put(master_auth_key, 0, 1));
  EXPECT_EQ(stale.status, 409);
  EXPECT_TRUE(stale.body["error"].is_string());
  EXPECT_EQ(api("PUT", "/api/vault/manifest", s.token, manifest_put(master_auth_key, 5, 6)).status, 409);
  EXPECT_EQ(get().body["manifest"]["ct"], first["ct"]) << "a refused write changes nothing";

  // The first two name the stored revision 1 correctly but do not go up from it; the third starts
  // below zero. They are refused as malformed with 400, not as a lost compare with 409.
  const std::pair<std::int64_t, std::int64_t> bad_revisions[] = {{1, 1}, {1, 0}, {-1, 1}};
  for (auto [prev, rev] : bad_revisions)
    EXPECT_EQ(api("PUT", "/api/vault/manifest", s.token, manifest_put(master_auth_key, prev, rev)).status, 400)
        << prev << " -> " << rev;
  EXPECT_EQ(api("PUT", "/api/vault/manifest", s.token, manifest_put(master_auth_key, 1, 2)).status, 200);
  EXPECT_EQ(get().body["manifest"]["rev"], 2);
}

TEST_F(ManifestTest, RoomForEveryRecordOfALargeVault) {
  Session s = sign_in_with_vault("large@example.com");
  json large = manifest_put(master_auth_key, 0, 1);
  large["ct"] = random_b64(6 << 20);  // a manifest of about 60,000 records, past one record's limit
  ASSERT_EQ(api("PUT", "/api/vault/manifest", s.token, large).status, 200);
  EXPECT_EQ(api("POST", "/api/vault/manifest/get", s.token, with_key({})).body["manifest"]["ct"], large["ct"]);
  json over = manifest_put(master_auth_key, 1, 2);
  // The shift binds before the |, so this is 12 MiB plus one byte, 12,582,913. The step from 1 to
  // 2 is right, which leaves the size as the reason for the 400.
  over["ct"] = random_b64(12 << 20 | 1);
  EXPECT_EQ(api("PUT", "/api/vault/manifest", s.token, over).status, 400);
}

TEST_F(ManifestTest, OfRacingWritersExactlyOneWins) {
  constexpr int kWriters = 6;
  Session s = sign_in_with_vault("race@example.com");
  // Each round's single winner moves the manifest up by one, which makes rev the right prevRev for
  // the next round.
  for (std::int64_t rev = 0; rev < 20; ++rev) {
    // The latch counts the writers alone; the main thread goes straight on to join them.
    std::latch ready(kWriters);
    // Each writer fills its own slot and the slots are read only after the joins, so no lock is
    // needed.
    std::vector<int> statuses(kWriters);
    std::vector<json> bodies;
    for (int w = 0; w < kWriters; ++w) bodies.push_back(manifest_put(master_auth_key, rev, rev + 1));
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      // w is copied because the loop goes on changing it while the threads run.
      writers.emplace_back([&, w] {
        auto client = service.client();
        client.Get("/desktop/none");  // connect before the start line
        ready.arrive_and_wait();
        auto res = client.Put("/api/vault/manifest",
                              {{"X-Vault-Request", "1"}, {"Authorization", "Bearer " + s.token}},
                              bodies[w].dump(), "application/json");
        // A request that got no reply counts as -1, which makes the totals below fail.
        statuses[w] = res ? res->status : -1;
      });
    }
    for (auto& t : writers) t.join();
    ASSERT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1) << "round " << rev;
    ASSERT_EQ(std::count(statuses.begin(), statuses.end(), 409), kWriters - 1) << "round " << rev;
    int winner = int(std::find(statuses.begin(), statuses.end(), 200) - statuses.begin());
    json stored = api("POST", "/api/vault/manifest/get", s.token, with_key({})).body["manifest"];
    EXPECT_EQ(stored["ct"], bodies[winner]["ct"]) << "the stored manifest is the winner's";
  }
}

// Records sealed again and the manifest listing them land together or not at all, in place.
TEST_F(ManifestTest, ResealWritesRecordsAndManifestAsOne) {
  Session s = sign_in_with_vault("reseal@example.com");
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(api("POST", "/api/vault/items", s.token, with_key(envelope())).body["id"].get<std::string>());
  }
  ASSERT_EQ(api("PUT", "/api/vault/manifest", s.token, manifest_put(master_auth_key, 0, 1)).status, 200);
  auto records = [&] { return api("POST", "/api/vault/unlock", s.token, with_key({})).body["items"]; };
  json before = records();
  // Returns the entries along with the reply, so the caller can compare what was sent with what is
  // stored. A null key_gen leaves keyGen out of the body instead of sending null.
  auto reseal = [&](std::vector<std::string> which, std::int64_t prev_rev, json key_gen) {
    json items = json::array();
    for (const auto& id : which) items.push_back(json{{"id", id}, {"iv", random_b64(12)}, {"ct", random_b64(40)}});
    json body = with_key({{"items", items}, {"manifest", manifest_put(master_auth_key, prev_rev, prev_rev + 1)}});
    if (!key_gen.is_null()) body["keyGen"] = key_gen;
    return std::pair{api("POST", "/api/vault/items/reseal", s.token, body), items};
  };

  struct Refused { std::vector<std::string> ids; std::int64_t prev_rev; json key_gen; int status; };
  // Each row is wrong in one way for a vault at revision 1 and generation 0. The third row puts a
  // held record first, so a write made before the unknown id was noticed would show in records().
  const Refused refused[] = {
      {{ids[0]}, 0, 0, 409},                // the manifest moved on
      {{ids[0]}, 1, 1, 409},                // a key generation that is not current
      {{ids[0], "no-such-id"}, 1, 0, 409},  // a record the vault does not hold
      {{ids[0]}, 1, nullptr, 400},          // no key generation named
  };
  for (const auto& r : refused) EXPECT_EQ(reseal(r.ids, r.prev_rev, r.key_gen).first.status, r.status);
  EXPECT_EQ(records(), before) << "a refused reseal changes no record";
  EXPECT_EQ(api("POST", "/api/vault/manifest/get", s.token, with_key({})).body["manifest"]["rev"], 1);

  // Two of the three records, in reverse: unlike a rotation, a reseal need not cover the whole
  // vault.
  auto [reply, sent] = reseal({ids[2], ids[0]}, 1, 0);
  ASSERT_EQ(reply.status, 200);
  json after = records();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i]["id"], before[i]["id"]) << "order kept";
    EXPECT_EQ(after[i]["updatedAt"], before[i]["updatedAt"]) << "age kept";
    // The record that was left out is not found in sent and must keep its old ciphertext.
    auto was = std::find_if(sent.begin(), sent.end(), [&](const json& e) { return e["id"] == after[i]["id"]; });
    EXPECT_EQ(after[i]["ct"], was == sent.end() ? before[i]["ct"] : (*was)["ct"]);
  }
  EXPECT_EQ(api("POST", "/api/vault/manifest/get", s.token, with_key({})).body["manifest"]["rev"], 2);
}

}  // namespace
}  // namespace devservice_test
