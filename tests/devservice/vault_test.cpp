// Vault setup, unlock and item records; the master auth key check; data surviving a restart.
#include <atomic>
#include <thread>
#include <vector>

#include "service_fixture.h"

namespace devservice_test {
namespace {

using VaultTest = ServiceTest;

// Members are in the sizes setup accepts, so a test can spoil one and know that it alone caused a
// refusal. Salt, wrapped key and IV are random on each call, so two bodies made with the same key
// still differ.
json setup_body(const std::string& key) {
  return json{{"salt", random_b64(16)},
              {"iterations", 3},
              {"masterAuthKey", key},
              {"wrappedVaultKey", random_b64(48)},
              {"wrappedVaultKeyIv", random_b64(12)}};
}

// Keeps the order of the reply, so comparing the result with a list of ids checks the sorting as
// well as the membership.
std::vector<std::string> ids_of(const json& items) {
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(item["id"]);
  return ids;
}

TEST_F(VaultTest, SetupHappensOncePerAccount) {
  Session s = sign_in("setup@example.com");
  EXPECT_EQ(api("GET", "/api/vault/params", s.token).body, (json{{"vaultSetup", false}}));
  // Before setup there is no vault to check a key against, so the answer is 404 and not the 403 of
  // a wrong key.
  EXPECT_EQ(api("POST", "/api/vault/unlock", s.token, with_key({})).status, 404);

  json body = setup_body(master_auth_key);
  ASSERT_EQ(api("POST", "/api/vault/setup", s.token, body).status, 200);
  // The whole body is compared, so an extra member in the reply, such as the wrapped vault key,
  // would fail here too.
  EXPECT_EQ(api("GET", "/api/vault/params", s.token).body,
            (json{{"vaultSetup", true}, {"salt", body["salt"]}, {"iterations", 3}}));
  EXPECT_EQ(api("GET", "/api/account/me", s.token).body["vaultSetup"], true);

  // The second attempt brings a different key. If it replaced the first vault despite the 409, the
  // unlock below would no longer succeed with the first key.
  Reply again = api("POST", "/api/vault/setup", s.token, setup_body(random_b64(32)));
  EXPECT_EQ(again.status, 409);
  EXPECT_TRUE(again.body["error"].is_string());
  EXPECT_EQ(api("POST", "/api/vault/unlock", s.token, with_key({})).status, 200) << "the first vault stays";
}

TEST_F(VaultTest, SetupBodiesAreValidated) {
  Session s = sign_in("validate@example.com");
  // Each case replaces one member of a valid body. Several sit just outside an accepted size: 15
  // bytes of salt against 16, 31 bytes of key against 32.
  const std::pair<const char*, json> cases[] = {
      {"salt", random_b64(15)},          {"salt", "not base64!"},      {"salt", nullptr},
      {"iterations", 0},                 {"iterations", 17},           {"iterations", "3"},
      {"iterations", 2.5},               {"masterAuthKey", random_b64(31)}, {"masterAuthKey", 42},
      {"wrappedVaultKey", random_b64(32)}, {"wrappedVaultKeyIv", random_b64(16)},
      {"wrappedVaultKeyIv", "AAAAAAAAAAAAAAA"},
  };
  for (const auto& [member, value] : cases) {
    json body = setup_body(master_auth_key);
    body[member] = value;
    Reply r = api("POST", "/api/vault/setup", s.token, body);
    EXPECT_EQ(r.status, 400) << member << " = " << value;
    EXPECT_TRUE(r.body["error"].is_string());
  }
  // An array is valid JSON but has no members to look up, so it must be refused before the fields
  // are read.
  EXPECT_EQ(api("POST", "/api/vault/setup", s.token, json::array()).status, 400);
  Reply not_json = request("POST", "/api/vault/setup", nullptr, s.token, {{"X-Vault-Request", "1"}});
  EXPECT_EQ(not_json.status, 400);
  // Shows that no refused body left a vault behind. It also means the 400s above came from an
  // account that could still be set up.
  EXPECT_EQ(api("GET", "/api/vault/params", s.token).body["vaultSetup"], false);
}

TEST_F(VaultTest, ItemsComeBackMostRecentlyWrittenFirst) {
  Session s = sign_in_with_vault("items@example.com");
  // Keyed by id, so each returned item can be matched with the envelope it was sent as, whatever
  // its position.
  std::map<std::string, json> sent;
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    json env = envelope();
    Reply r = api("POST", "/api/vault/items", s.token, with_key(env));
    ASSERT_EQ(r.status, 200) << r.raw;
    ASSERT_TRUE(r.body["updatedAt"].is_number_integer());
    ids.push_back(r.body["id"]);
    sent[ids.back()] = env;
  }
  // Uses EXPECT because gtest's ASSERT macros return without a value, which does not compile in a
  // lambda that returns the body.
  auto unlock = [&] {
    Reply r = api("POST", "/api/vault/unlock", s.token, with_key({}));
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body;
  };
  json vault = unlock();
  EXPECT_EQ(ids_of(vault["items"]), (std::vector{ids[2], ids[1], ids[0]}));
  EXPECT_EQ(vault["keyGen"], 0);
  EXPECT_TRUE(vault["prevWrappedVaultKey"].is_null());
  EXPECT_TRUE(vault["wrappedVaultKey"].is_string());
  for (const auto& item : vault["items"]) {
    EXPECT_EQ(item["iv"], sent[item["id"]]["iv"]);
    EXPECT_EQ(item["ct"], sent[item["id"]]["ct"]);
  }

  json edit = envelope();
  // Edits the oldest item, so its place must change: the order 2, 1, 0 becomes 0, 2, 1, and
  // deleting item 1 leaves 0, 2.
  Reply updated = api("PUT", "/api/vault/items/" + ids[0], s.token, with_key(edit));
  ASSERT_EQ(updated.status, 200) << updated.raw;
  EXPECT_EQ(api("DELETE", "/api/vault/items/" + ids[1], s.token, with_key({})).status, 200);
  vault = unlock();
  EXPECT_EQ(ids_of(vault["items"]), (std::vector{ids[0], ids[2]}));
  EXPECT_EQ(vault["items"][0]["ct"], edit["ct"]);
  // The time given in the reply to the edit must be the stored one, not a second reading of the
  // clock.
  EXPECT_EQ(vault["items"][0]["updatedAt"], updated.body["updatedAt"]);
}

TEST_F(VaultTest, WrongMasterAuthKeyIsRefusedEverywhere) {
  Session s = sign_in_with_vault("mak@example.com");
  std::string id = api("POST", "/api/vault/items", s.token, with_key(envelope())).body["id"];
  const std::string wrong = random_b64(32);
  json env = envelope();
  env["masterAuthKey"] = wrong;
  // Copied after the wrong key was put in, so the manifest carries it too. Revision 1 after 0 is
  // what a first manifest needs, which leaves the key as the only reason to refuse.
  json manifest = env;
  manifest["rev"] = 1;
  manifest["prevRev"] = 0;
  const std::tuple<const char*, std::string, json> calls[] = {
      {"POST", "/api/vault/unlock", json{{"masterAuthKey", wrong}}},
      {"POST", "/api/vault/items", env},
      {"PUT", "/api/vault/items/" + id, env},
      {"DELETE", "/api/vault/items/" + id, json{{"masterAuthKey", wrong}}},
      {"POST", "/api/vault/manifest/get", json{{"masterAuthKey", wrong}}},
      {"PUT", "/api/vault/manifest", manifest},
  };
  // Six calls with a wrong key stay below the ten that lock an account, so the right key still
  // works after the loop.
  for (const auto& [method, path, body] : calls) {
    Reply r = api(method, path, s.token, body);
    EXPECT_EQ(r.status, 403) << method << ' ' << path;
    EXPECT_TRUE(r.body["error"].is_string());
    // A body without the key is malformed and gets 400; only a key that was given and does not
    // match gets 403.
    json missing = body;
    missing.erase("masterAuthKey");
    EXPECT_EQ(api(method, path, s.token, missing).status, 400) << method << ' ' << path << " without a key";
  }
  json vault = api("POST", "/api/vault/unlock", s.token, with_key({})).body;
  EXPECT_EQ(ids_of(vault["items"]), std::vector{id}) << "nothing was written or deleted";
  EXPECT_TRUE(api("POST", "/api/vault/manifest/get", s.token, with_key({})).body["manifest"].is_null());
}

// A stolen session token must not become a password-guessing oracle.
TEST_F(VaultTest, WrongMasterAuthKeysLockTheAccountForAWhile) {
  Session s = sign_in_with_vault("guessed@example.com");
  // Each key is copied right after its own sign-in, so the checks below do not depend on what the
  // fixture member holds later.
  const std::string right = master_auth_key;
  Session other = sign_in_with_vault("bystander@example.com");
  const std::string other_key = master_auth_key;
  auto unlock = [&](const Session& who, const std::string& key) {
    return api("POST", "/api/vault/unlock", who.token, json{{"masterAuthKey", key}});
  };

  // A run of wrong keys below the limit, then the right one: the run starts over.
  for (int i = 0; i < 9; ++i) ASSERT_EQ(unlock(s, random_b64(32)).status, 403);
  // Without this reset the nine failures would still count, and the threads below would see one
  // 403 instead of ten.
  ASSERT_EQ(unlock(s, right).status, 200);

  // 200 guesses at once get ten answers; everything after is refused, the right key too.
  std::atomic<int> wrong{0}, locked{0}, other_status{0};
  // Eight threads send 25 guesses each. Overlapping requests show whether checking and counting
  // happen as one step; if they were separate, more than ten guesses could get through before the
  // lock took hold.
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        int status = unlock(s, random_b64(32)).status;
        (status == 403 ? wrong : status == 429 ? locked : other_status)++;
      }
    });
  }
  // The threads use the counters and the lambda by reference, so they must end before the totals
  // are read: 10 + 190 + 0 = 200.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 10);
  EXPECT_EQ(locked.load(), 190);
  EXPECT_EQ(other_status.load(), 0);
  Reply refused = unlock(s, right);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body["error"], "Too many incorrect master password attempts. Try again in 15 minutes.");
  // Fifteen minutes are 900 seconds; the bound of 800 leaves room for a slow run.
  EXPECT_GT(refused.body["retryAfter"].get<int>(), 800);
  // The lock belongs to the account, not to the unlock call, so another request that takes the key
  // is refused as well.
  EXPECT_EQ(api("POST", "/api/vault/manifest/get", s.token, json{{"masterAuthKey", right}}).status, 429);

  // Another account is not affected.
  EXPECT_EQ(unlock(other, other_key).status, 200);
  EXPECT_EQ(unlock(other, random_b64(32)).status, 403);

  // The lock runs out; then the right key works again and the count starts afresh.
  test_control("/__test/clock", json{{"advanceMs", 15 * 60 * 1000}});
  // The service's clock was moved by 900000 ms, the full fifteen minutes, so the test need not
  // wait.
  EXPECT_EQ(unlock(s, right).status, 200);
  EXPECT_EQ(unlock(s, random_b64(32)).status, 403);
}

TEST_F(VaultTest, ItemEnvelopesAreValidated) {
  Session s = sign_in_with_vault("env@example.com");
  // Base64 turns 3 bytes into 4 characters, so 3145728 bytes give exactly 4194304 characters
  // without padding. One byte more adds another group of four and passes the limit.
  const std::size_t max_ct = 3 * 1024 * 1024;  // 4 MiB of base64 text
  // The asterisks have the 16 characters of an encoded 12-byte IV, so only the alphabet is wrong
  // there.
  const std::pair<const char*, json> refused[] = {
      {"iv 11 bytes", json{{"iv", random_b64(11)}, {"ct", random_b64(40)}}},
      {"iv 16 bytes", json{{"iv", random_b64(16)}, {"ct", random_b64(40)}}},
      {"iv not base64", json{{"iv", "****************"}, {"ct", random_b64(40)}}},
      {"ct shorter than the tag", json{{"iv", random_b64(12)}, {"ct", random_b64(15)}}},
      {"ct missing", json{{"iv", random_b64(12)}}},
      {"ct a number", json{{"iv", random_b64(12)}, {"ct", 5}}},
      {"ct over 4 MiB of text", json{{"iv", random_b64(12)}, {"ct", random_b64(max_ct + 1)}}},
  };
  for (const auto& [name, body] : refused) EXPECT_EQ(api("POST", "/api/vault/items", s.token, with_key(body)).status, 400) << name;
  // The limit is inclusive: a text of exactly 4 MiB is stored.
  json largest{{"iv", random_b64(12)}, {"ct", random_b64(max_ct)}};
  EXPECT_EQ(api("POST", "/api/vault/items", s.token, with_key(largest)).status, 200);
}

TEST_F(VaultTest, UnknownAndForeignItemsAreNotFound) {
  Session mine = sign_in_with_vault("mine@example.com");
  Session theirs = sign_in_with_vault("theirs@example.com");
  std::string their_id = api("POST", "/api/vault/items", theirs.token, with_key(envelope())).body["id"];
  // An id that does not exist and one that belongs to another account get the same answer, so a
  // reply does not reveal that the other item exists.
  for (const std::string& id : {std::string("0123456789abcdef0123456789abcdef"), their_id}) {
    EXPECT_EQ(api("PUT", "/api/vault/items/" + id, mine.token, with_key(envelope())).status, 404);
    EXPECT_EQ(api("DELETE", "/api/vault/items/" + id, mine.token, with_key({})).status, 404);
  }
  // Asked as the owner, to show that the refused DELETE did not remove the item.
  json vault = api("POST", "/api/vault/unlock", theirs.token, with_key({})).body;
  EXPECT_EQ(ids_of(vault["items"]), std::vector{their_id});
}

TEST_F(VaultTest, RestartKeepsTheData) {
  Session s = sign_in_with_vault("restart@example.com");
  std::string id = api("POST", "/api/vault/items", s.token, with_key(envelope())).body["id"];
  json manifest = with_key(envelope());
  manifest["rev"] = 1;
  manifest["prevRev"] = 0;
  ASSERT_EQ(api("PUT", "/api/vault/manifest", s.token, manifest).status, 200);

  // The token from before the restart is used again without a new sign-in, so session, item and
  // manifest must all come from what the service stored.
  service.stop();
  service.start();
  EXPECT_EQ(api("GET", "/api/account/me", s.token).body["vaultSetup"], true) << "the session survives";
  json vault = api("POST", "/api/vault/unlock", s.token, with_key({})).body;
  EXPECT_EQ(ids_of(vault["items"]), std::vector{id});
  EXPECT_EQ(api("POST", "/api/vault/manifest/get", s.token, with_key({})).body["manifest"]["rev"], 1);
}

}  // namespace
}  // namespace devservice_test
