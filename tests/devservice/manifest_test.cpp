// The sealed manifest's compare-and-swap on its revision.
#include <latch>
#include <thread>

#include "service_fixture.h"

namespace devservice_test {
namespace {

using ManifestTest = ServiceTest;

json manifest_put(const std::string& key, std::int64_t prev_rev, std::int64_t rev) {
  return json{{"rev", rev}, {"prevRev", prev_rev}, {"iv", random_b64(12)}, {"ct", random_b64(64)},
              {"masterAuthKey", key}};
}

TEST_F(ManifestTest, StoredOnlyWhenPrevRevMatches) {
  Session s = sign_in_with_vault("cas@example.com");
  auto get = [&] { return api("POST", "/api/vault/manifest/get", s.token, with_key({})); };
  EXPECT_TRUE(get().body.contains("manifest"));
  EXPECT_TRUE(get().body["manifest"].is_null());

  json first = manifest_put(master_auth_key, 0, 1);
  ASSERT_EQ(api("PUT", "/api/vault/manifest", s.token, first).status, 200);
  json stored = get().body["manifest"];
  EXPECT_EQ(stored["iv"], first["iv"]);
  EXPECT_EQ(stored["ct"], first["ct"]);

  Reply stale = api("PUT", "/api/vault/manifest", s.token, manifest_put(master_auth_key, 0, 1));
  EXPECT_EQ(stale.status, 409);
  EXPECT_TRUE(stale.body["error"].is_string());
  EXPECT_EQ(api("PUT", "/api/vault/manifest", s.token, manifest_put(master_auth_key, 5, 6)).status, 409);
  EXPECT_EQ(get().body["manifest"]["ct"], first["ct"]) << "a refused write changes nothing";

  const std::pair<std::int64_t, std::int64_t> bad_revisions[] = {{1, 1}, {1, 0}, {-1, 1}};
  for (auto [prev, rev] : bad_revisions)
    EXPECT_EQ(api("PUT", "/api/vault/manifest", s.token, manifest_put(master_auth_key, prev, rev)).status, 400)
        << prev << " -> " << rev;
  EXPECT_EQ(api("PUT", "/api/vault/manifest", s.token, manifest_put(master_auth_key, 1, 2)).status, 200);
  EXPECT_EQ(get().body["manifest"]["rev"], 2);
}

TEST_F(ManifestTest, OfTwoRacingWritersExactlyOneWins) {
  Session s = sign_in_with_vault("race@example.com");
  std::int64_t rev = 0;
  for (int round = 0; round < 25; ++round) {
    std::latch ready(2);
    int statuses[2] = {};
    json bodies[2] = {manifest_put(master_auth_key, rev, rev + 1), manifest_put(master_auth_key, rev, rev + 1)};
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
      writers.emplace_back([&, w] {
        auto client = service.client();
        ready.arrive_and_wait();
        auto res = client.Put("/api/vault/manifest",
                              {{"X-Vault-Request", "1"}, {"Authorization", "Bearer " + s.token}},
                              bodies[w].dump(), "application/json");
        statuses[w] = res ? res->status : -1;
      });
    }
    for (auto& t : writers) t.join();
    std::multiset<int> seen(std::begin(statuses), std::end(statuses));
    ASSERT_EQ(seen, (std::multiset<int>{200, 409})) << "round " << round;
    int winner = statuses[0] == 200 ? 0 : 1;
    json stored = api("POST", "/api/vault/manifest/get", s.token, with_key({})).body["manifest"];
    EXPECT_EQ(stored["ct"], bodies[winner]["ct"]) << "the stored manifest is the winner's";
    ++rev;
  }
}

}  // namespace
}  // namespace devservice_test
