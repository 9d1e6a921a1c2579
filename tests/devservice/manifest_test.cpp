// The sealed manifest's compare-and-swap on its revision.
#include <algorithm>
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

TEST_F(ManifestTest, OfRacingWritersExactlyOneWins) {
  constexpr int kWriters = 6;
  Session s = sign_in_with_vault("race@example.com");
  for (std::int64_t rev = 0; rev < 20; ++rev) {
    std::latch ready(kWriters);
    std::vector<int> statuses(kWriters);
    std::vector<json> bodies;
    for (int w = 0; w < kWriters; ++w) bodies.push_back(manifest_put(master_auth_key, rev, rev + 1));
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        auto client = service.client();
        client.Get("/desktop/none");  // connect before the start line
        ready.arrive_and_wait();
        auto res = client.Put("/api/vault/manifest",
                              {{"X-Vault-Request", "1"}, {"Authorization", "Bearer " + s.token}},
                              bodies[w].dump(), "application/json");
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

}  // namespace
}  // namespace devservice_test
