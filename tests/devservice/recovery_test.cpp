// The recovery key endpoints: set, replace and remove; unlock with an attempt limit; the master
// password reset that signs other sessions out; and the security events the page reports.
#include "service_fixture.h"

namespace devservice_test {
namespace {

using RecoveryTest = ServiceTest;

// Builds a valid body for setting a recovery key, except for masterAuthKey. Callers add that
// through with_key, so a test can also leave it out. The numbers are byte lengths before encoding:
// 16 for the salt, 48 for the wrapped key and 12 for its IV.
json recovery_body(const std::string& auth) {
  return json{{"salt", random_b64(16)},
              {"recoveryAuthKey", auth},
              {"wrappedVaultKey", random_b64(48)},
              {"wrappedVaultKeyIv", random_b64(12)}};
}

// The recovery key authorises this request in place of the old master auth key, and new_master is
// the key that takes over. The salt and wrapped key are fresh on each call, so a test must keep
// the returned body if it wants to compare them with what the service stores.
json reset_body(const std::string& auth, const std::string& new_master) {
  return json{{"recoveryAuthKey", auth},       {"salt", random_b64(16)},
              {"iterations", 3},               {"masterAuthKey", new_master},
              {"wrappedVaultKey", random_b64(48)}, {"wrappedVaultKeyIv", random_b64(12)}};
}

TEST_F(RecoveryTest, SetReplaceAndRemove) {
  Session s = sign_in_with_vault("rk-set@example.com");
  // The whole object is compared: before a key is set, createdAt and salt must be present as null,
  // not left out.
  EXPECT_EQ(api("GET", "/api/vault/recovery/params", s.token).body,
            (json{{"enabled", false}, {"createdAt", nullptr}, {"salt", nullptr}}));

  std::string first = random_b64(32);
  json body = recovery_body(first);
  // A missing master auth key counts as a malformed body and gives 400. A well-formed but wrong
  // one, tried next, gives 403.
  EXPECT_EQ(api("POST", "/api/vault/recovery", s.token, body).status, 400) << "needs the master auth key";
  // The wrong key goes into a copy, so body stays reusable and its salt can be compared with the
  // stored one below.
  json wrong_key = body;
  wrong_key["masterAuthKey"] = random_b64(32);
  EXPECT_EQ(api("POST", "/api/vault/recovery", s.token, wrong_key).status, 403);
  ASSERT_EQ(api("POST", "/api/vault/recovery", s.token, with_key(body)).status, 200);
  Reply params = api("GET", "/api/vault/recovery/params", s.token);
  EXPECT_EQ(params.body["enabled"], true);
  EXPECT_EQ(params.body["salt"], body["salt"]);
  EXPECT_TRUE(params.body["createdAt"].is_number_integer());

  Reply opened = api("POST", "/api/vault/recovery/unlock", s.token, json{{"recoveryAuthKey", first}});
  ASSERT_EQ(opened.status, 200) << opened.raw;
  // With no manifest and no entry yet there is nothing sealed under the key to check it against.
  EXPECT_EQ(opened.body, (json{{"wrappedVaultKey", body["wrappedVaultKey"]},
                               {"wrappedVaultKeyIv", body["wrappedVaultKeyIv"]}, {"keyGen", 0},
                               {"manifest", nullptr}, {"item", nullptr}}));

  // A new key replaces the old one.
  std::string second = random_b64(32);
  // Replacing takes the master auth key but not the old recovery key.
  ASSERT_EQ(api("POST", "/api/vault/recovery", s.token, with_key(recovery_body(second))).status, 200);
  // This counts as one wrong try, well under the limit of five, so the next unlock is still judged
  // on its key.
  EXPECT_EQ(api("POST", "/api/vault/recovery/unlock", s.token, json{{"recoveryAuthKey", first}}).status, 403);
  EXPECT_EQ(api("POST", "/api/vault/recovery/unlock", s.token, json{{"recoveryAuthKey", second}}).status, 200);

  // Removal is sent without a body, so the session alone is enough for it.
  ASSERT_EQ(api("DELETE", "/api/vault/recovery", s.token).status, 200);
  EXPECT_EQ(api("GET", "/api/vault/recovery/params", s.token).body["enabled"], false);
  Reply gone = api("POST", "/api/vault/recovery/unlock", s.token, json{{"recoveryAuthKey", second}});
  // With no key set the answer is 404 rather than 403, which lets a client tell "nothing to unlock
  // with" from "wrong key".
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body["error"], "No recovery key is set on this account.");

  // Another account's key is its own.
  Session other = sign_in_with_vault("rk-other@example.com");
  EXPECT_EQ(api("GET", "/api/vault/recovery/params", other.token).body["enabled"], false);
}

// Each case spoils one member of an otherwise valid body, so a 400 can be put down to that member.
TEST_F(RecoveryTest, BodiesAreValidated) {
  Session s = sign_in_with_vault("rk-validate@example.com");
  // Most cases are proper base64 of the wrong length: 15 bytes for 16, 31 for 32, 32 for 48 and 16
  // for 12. The other two are a null and a string that does not decode.
  const std::pair<const char*, json> cases[] = {
      {"salt", random_b64(15)},          {"recoveryAuthKey", random_b64(31)}, {"recoveryAuthKey", nullptr},
      {"wrappedVaultKey", random_b64(32)}, {"wrappedVaultKeyIv", random_b64(16)}, {"salt", "not base64!"},
  };
  for (const auto& [member, value] : cases) {
    // The body is built anew for each case so that an earlier bad value does not linger, and it
    // carries the master auth key so that its absence cannot cause the 400.
    json body = with_key(recovery_body(random_b64(32)));
    body[member] = value;
    EXPECT_EQ(api("POST", "/api/vault/recovery", s.token, body).status, 400) << member;
  }
  // None of the refused bodies may have stored a key.
  EXPECT_EQ(api("GET", "/api/vault/recovery/params", s.token).body["enabled"], false);
  // No recovery key is set here, yet the answer is 400 and not 404: the form of the key is checked
  // before the account's state.
  EXPECT_EQ(api("POST", "/api/vault/recovery/unlock", s.token, json{{"recoveryAuthKey", "short"}}).status, 400);
}

// Five wrong keys are answered with 403, and after that the account gets 429 until 15 minutes have
// passed. The test moves the service's clock instead of waiting.
TEST_F(RecoveryTest, WrongKeysAreLimitedPerAccount) {
  Session s = sign_in_with_vault("rk-limit@example.com");
  std::string right = random_b64(32);
  ASSERT_EQ(api("POST", "/api/vault/recovery", s.token, with_key(recovery_body(right))).status, 200);
  for (int i = 0; i < 5; ++i) {
    Reply wrong = api("POST", "/api/vault/recovery/unlock", s.token, json{{"recoveryAuthKey", random_b64(32)}});
    ASSERT_EQ(wrong.status, 403) << i;
    EXPECT_EQ(wrong.body["error"], "That recovery key does not open this vault.");
  }
  // The limit holds for the right key too, for reset-master, and from another session.
  Reply limited = api("POST", "/api/vault/recovery/unlock", s.token, json{{"recoveryAuthKey", right}});
  // Even the right key is refused, so the limit has to be applied before the key is compared.
  // Otherwise the replies would still reveal a correct guess.
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body["error"], "Too many wrong recovery keys. Try again in 15 minutes.");
  Session second = sign_in("rk-limit@example.com");
  EXPECT_EQ(api("POST", "/api/vault/recovery/unlock", second.token, json{{"recoveryAuthKey", right}}).status, 429);
  // Unlock and reset-master share one count. With separate counts, the second endpoint would give
  // five more guesses.
  EXPECT_EQ(api("POST", "/api/vault/recovery/reset-master", s.token, reset_body(right, random_b64(32))).status, 429);

  // Another account is not affected.
  Session other = sign_in_with_vault("rk-limit-other@example.com");
  std::string other_key = random_b64(32);
  ASSERT_EQ(api("POST", "/api/vault/recovery", other.token, with_key(recovery_body(other_key))).status, 200);
  EXPECT_EQ(api("POST", "/api/vault/recovery/unlock", other.token, json{{"recoveryAuthKey", other_key}}).status, 200);

  // After the window the right key works, and a success clears the count.
  ASSERT_EQ(test_control("/__test/clock", json{{"advanceMs", 14 * 60 * 1000}}).status, 200);
  // 14 of the 15 minutes have passed, so the message counts down to 1 and uses the singular
  // "minute".
  EXPECT_EQ(api("POST", "/api/vault/recovery/unlock", s.token, json{{"recoveryAuthKey", right}}).body["error"],
            "Too many wrong recovery keys. Try again in 1 minute.");
  // 14 + 1 = 15 minutes since the wrong tries. The refused calls in between, including the one at
  // minute 14, must not have restarted the window.
  ASSERT_EQ(test_control("/__test/clock", json{{"advanceMs", 60 * 1000}}).status, 200);
  EXPECT_EQ(api("POST", "/api/vault/recovery/unlock", s.token, json{{"recoveryAuthKey", right}}).status, 200);
  // Four wrong keys stay one below the limit. If the earlier five still counted, the first of
  // these would already get 429.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(api("POST", "/api/vault/recovery/unlock", s.token, json{{"recoveryAuthKey", random_b64(32)}}).status, 403);
  EXPECT_EQ(api("POST", "/api/vault/recovery/unlock", s.token, json{{"recoveryAuthKey", right}}).status, 200);
}

// Refused resets come first and must change nothing. Then one accepted reset has to swap the salt,
// master auth key and wrapped key together, keep the calling session and end the other one.
TEST_F(RecoveryTest, ResetMasterReplacesTheKeysAtOnceAndSignsOthersOut) {
  Session s = sign_in_with_vault("rk-reset@example.com");
  Session other = sign_in("rk-reset@example.com");
  std::string right = random_b64(32);
  ASSERT_EQ(api("POST", "/api/vault/recovery", s.token, with_key(recovery_body(right))).status, 200);
  std::string new_master = random_b64(32);

  json wrong = reset_body(random_b64(32), new_master);
  EXPECT_EQ(api("POST", "/api/vault/recovery/reset-master", s.token, wrong).status, 403);
  // The recovery key is right here, so the 400 comes from the zero iteration count.
  json bad = reset_body(right, new_master);
  bad["iterations"] = 0;
  EXPECT_EQ(api("POST", "/api/vault/recovery/reset-master", s.token, bad).status, 400);
  // with_key still supplies the master auth key from the vault's setup. It opens the vault here
  // and must fail after the reset.
  EXPECT_EQ(api("POST", "/api/vault/unlock", s.token, with_key({})).status, 200) << "nothing changed yet";
  EXPECT_EQ(api("GET", "/api/account/me", other.token).status, 200);

  json body = reset_body(right, new_master);
  ASSERT_EQ(api("POST", "/api/vault/recovery/reset-master", s.token, body).status, 200);
  // Setup also used 3 iterations, so it is the salt that proves the parameters were replaced.
  EXPECT_EQ(api("GET", "/api/vault/params", s.token).body,
            (json{{"vaultSetup", true}, {"salt", body["salt"]}, {"iterations", 3}}));
  EXPECT_EQ(api("POST", "/api/vault/unlock", s.token, with_key({})).status, 403) << "the old master auth key is gone";
  // The session that asked for the reset goes on working with its old token.
  Reply unlocked = api("POST", "/api/vault/unlock", s.token, json{{"masterAuthKey", new_master}});
  ASSERT_EQ(unlocked.status, 200);
  EXPECT_EQ(unlocked.body["wrappedVaultKey"], body["wrappedVaultKey"]);
  EXPECT_EQ(unlocked.body["wrappedVaultKeyIv"], body["wrappedVaultKeyIv"]);
  EXPECT_EQ(api("GET", "/api/account/me", other.token).status, 401) << "other sessions are signed out";
  // The recovery key still opens the vault after a master password change.
  EXPECT_EQ(api("POST", "/api/vault/recovery/unlock", s.token, json{{"recoveryAuthKey", right}}).status, 200);
}

TEST_F(RecoveryTest, SecurityEventsAreStored) {
  Session s = sign_in("events@example.com");
  ASSERT_EQ(api("POST", "/api/account/security-event", s.token, json{{"event", "vault_backup_created"}, {"count", 3}}).status, 200);
  // A count of zero is valid; the negative one below is not.
  ASSERT_EQ(api("POST", "/api/account/security-event", s.token, json{{"event", "vault_backup_restored"}, {"count", 0}}).status, 200);
  // Covers an unknown event name, an empty one, a missing one, a negative count and a count sent
  // as a string.
  for (const json& bad : {json{{"event", "DROP TABLE"}, {"count", 1}}, json{{"event", ""}}, json{{"count", 1}},
                          json{{"event", "vault_exported_plaintext"}, {"count", -1}},
                          json{{"event", "vault_exported_plaintext"}, {"count", "3"}}}) {
    EXPECT_EQ(api("POST", "/api/account/security-event", s.token, bad).status, 400) << bad.dump();
  }
  json events = api("GET", "/api/account/security-log", s.token).body["events"];
  // Exactly two entries: the refused events left no trace, and signing in adds nothing to this
  // list.
  ASSERT_EQ(events.size(), 2u);
  // The log is newest first, so the event sent second is at index 0.
  EXPECT_EQ(events[0]["event"], "vault_backup_restored");
  EXPECT_EQ(events[0]["count"], 0);
  EXPECT_EQ(events[1]["event"], "vault_backup_created");
  EXPECT_EQ(events[1]["count"], 3);
  // The log belongs to the account, and an empty one is an empty array, not null.
  EXPECT_EQ(api("GET", "/api/account/security-log", sign_in("events-other@example.com").token).body["events"], json::array());
}

}  // namespace
}  // namespace devservice_test
