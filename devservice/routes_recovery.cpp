// The recovery key: a salt, a verifier (kept only as a hash) and the vault key wrapped under a key
// the service never sees; unlocking with it is limited per account, resetting the master password
// with it signs out every other session.
#include "accounts.h"
#include "body_fields.h"
#include "codec.h"
#include "routes.h"
#include "vault_access.h"

namespace devservice {
namespace {

constexpr std::size_t kAuthKeyBytes = 32;
constexpr std::int64_t kMaxFailures = 5;
constexpr std::int64_t kFailureWindowMs = 15 * 60 * 1000;
constexpr const char* kNoKey = "No recovery key is set on this account.";
constexpr const char* kWrongKey = "That recovery key does not open this vault.";

struct RecoveryKey {
  std::string salt;
  std::string auth_hash;
  std::string wrapped_key;
  std::string wrapped_key_iv;
  std::int64_t created_at = 0;
};

// A key made before the vault key's last rotation no longer unwraps the current key: it is gone.
std::optional<RecoveryKey> active_key(Connection& db, std::int64_t account_id) {
  auto st = db.prepare(
      "SELECT r.salt, r.auth_hash, r.wrapped_key, r.wrapped_key_iv, r.created_at FROM recovery_keys r "
      "JOIN vaults v ON v.account_id = r.account_id WHERE r.account_id = ?1 AND r.key_gen = v.key_gen");
  st.bind(1, account_id);
  if (!st.step()) return std::nullopt;
  return RecoveryKey{st.text(0), st.text(1), st.text(2), st.text(3), st.integer(4)};
}

json params(ApiRequest& call) {
  auto key = active_key(call.db, call.caller.account_id);
  if (!key) return json{{"enabled", false}, {"createdAt", nullptr}, {"salt", nullptr}};
  return json{{"enabled", true}, {"createdAt", key->created_at}, {"salt", key->salt}};
}

json set(ApiRequest& call) {
  const auto& body = call.body;
  const std::string& salt = require_base64(body, "salt", kSaltBytes, kSaltBytes);
  const std::string& auth = require_base64(body, "recoveryAuthKey", kAuthKeyBytes, kAuthKeyBytes);
  const std::string& wrapped = require_base64(body, "wrappedVaultKey", kWrappedKeyBytes, kWrappedKeyBytes);
  const std::string& wrapped_iv = require_base64(body, "wrappedVaultKeyIv", kIvBytes, kIvBytes);
  // The key is stamped with the current generation, so it must wrap the current key.
  VaultRequest request(call, {.sealed = true});
  auto st = call.db.prepare(
      "INSERT INTO recovery_keys (account_id, salt, auth_hash, wrapped_key, wrapped_key_iv, key_gen, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (account_id) DO UPDATE SET salt = excluded.salt, "
      "auth_hash = excluded.auth_hash, wrapped_key = excluded.wrapped_key, wrapped_key_iv = excluded.wrapped_key_iv, "
      "key_gen = excluded.key_gen, created_at = excluded.created_at");
  st.bind(1, call.caller.account_id).bind(2, salt).bind_blob(3, sha256(*base64_decode(auth)));
  st.bind(4, wrapped).bind(5, wrapped_iv).bind(6, request.vault().key_gen).bind(7, call.now());
  st.run();
  auto clear = call.db.prepare("DELETE FROM recovery_attempts WHERE account_id = ?1");
  clear.bind(1, call.caller.account_id);
  clear.run();
  request.commit();
  return json::object();
}

json remove(ApiRequest& call) {
  auto st = call.db.prepare("DELETE FROM recovery_keys WHERE account_id = ?1");
  st.bind(1, call.caller.account_id);
  st.run();
  return json::object();
}

// Checks the recovery auth key inside the caller's transaction; none when it is wrong. Failures
// count per account; once the limit is reached even the right key waits until the window has passed.
std::optional<RecoveryKey> match_recovery_auth(ApiRequest& call) {
  const std::string& auth = require_base64(call.body, "recoveryAuthKey", kAuthKeyBytes, kAuthKeyBytes);
  std::int64_t account = call.caller.account_id;
  std::int64_t now = call.now();
  std::int64_t failures = 0;
  std::int64_t window_start = now;
  auto read = call.db.prepare("SELECT failures, window_start FROM recovery_attempts WHERE account_id = ?1");
  read.bind(1, account);
  if (read.step() && now - read.integer(1) < kFailureWindowMs) {
    failures = read.integer(0);
    window_start = read.integer(1);
  }
  if (failures >= kMaxFailures) {
    std::int64_t minutes = (window_start + kFailureWindowMs - now + 59999) / 60000;
    throw HttpError(429, "Too many wrong recovery keys. Try again in " + std::to_string(minutes) +
                             (minutes == 1 ? " minute." : " minutes."));
  }
  auto key = active_key(call.db, account);
  if (!key) throw HttpError(404, kNoKey);
  if (equal_constant_time(sha256(*base64_decode(auth)), key->auth_hash)) {
    auto clear = call.db.prepare("DELETE FROM recovery_attempts WHERE account_id = ?1");
    clear.bind(1, account);
    clear.run();
    return *key;
  }
  auto count = call.db.prepare(
      "INSERT INTO recovery_attempts (account_id, failures, window_start) VALUES (?1, ?2, ?3) "
      "ON CONFLICT (account_id) DO UPDATE SET failures = excluded.failures, window_start = excluded.window_start");
  count.bind(1, account).bind(2, failures + 1).bind(3, window_start);
  count.run();
  return std::nullopt;
}

// The failed attempt must be stored even though the call fails, so the refusal comes after commit.
RecoveryKey checked_recovery_auth(ApiRequest& call, Transaction& tx) {
  auto key = match_recovery_auth(call);
  if (!key) {
    tx.commit();
    throw HttpError(403, kWrongKey);
  }
  return *key;
}

// Something sealed under the current vault key, for the device to check that the unwrapped key
// opens this vault before it resets the master password with it: the manifest, else one record.
json sealed_sample(Connection& db, std::int64_t account_id) {
  json sample{{"manifest", nullptr}, {"item", nullptr}};
  auto manifest = db.prepare("SELECT rev, iv, ct FROM manifests WHERE account_id = ?1");
  manifest.bind(1, account_id);
  if (manifest.step()) {
    sample["manifest"] = json{{"rev", manifest.integer(0)}, {"iv", manifest.text(1)}, {"ct", manifest.text(2)}};
    return sample;
  }
  auto item = db.prepare("SELECT id, iv, ct FROM items WHERE account_id = ?1 ORDER BY seq DESC LIMIT 1");
  item.bind(1, account_id);
  if (item.step()) sample["item"] = json{{"id", item.text(0)}, {"iv", item.text(1)}, {"ct", item.text(2)}};
  return sample;
}

json unlock(ApiRequest& call) {
  Transaction tx(call.db);
  RecoveryKey key = checked_recovery_auth(call, tx);
  auto vault = find_vault(call.db, call.caller.account_id);
  json reply = sealed_sample(call.db, call.caller.account_id);
  tx.commit();
  reply["wrappedVaultKey"] = key.wrapped_key;
  reply["wrappedVaultKeyIv"] = key.wrapped_key_iv;
  reply["keyGen"] = vault->key_gen;
  return reply;
}

json reset_master(ApiRequest& call) {
  MasterKeyMaterial next = require_master_key_material(call.body);
  std::int64_t account = call.caller.account_id;

  // Salt, time cost, verifier and wrapped key change together or not at all.
  Transaction tx(call.db);
  checked_recovery_auth(call, tx);
  replace_master_key(call.db, account, next);
  end_other_sessions(call.db, call.caller);
  auto event = call.db.prepare(
      "INSERT INTO security_events (account_id, event, count, created_at) VALUES (?1, 'vault_master_reset_recovery', NULL, ?2)");
  event.bind(1, account).bind(2, call.now());
  event.run();
  tx.commit();
  return json::object();
}

}  // namespace

void register_recovery_routes(Router& router) {
  router.api(Method::Get, "/api/vault/recovery/params", params);
  router.api(Method::Post, "/api/vault/recovery", set);
  router.api(Method::Delete, "/api/vault/recovery", remove);
  router.api(Method::Post, "/api/vault/recovery/unlock", unlock);
  router.api(Method::Post, "/api/vault/recovery/reset-master", reset_master);
}

}  // namespace devservice
