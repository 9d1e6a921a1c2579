/*
 * Loads an account's vault row, makes the caller prove knowledge of its master auth key, and
 * stores new master key material. A changing route builds a VaultRequest, which opens a
 * transaction and then calls require_master_auth; that loads the row through require_vault and
 * lets the service's attempt limiter run the hash comparison. Sealed writes also have their key
 * generation compared. Refusals leave as HttpError, so a route that gets past the constructor
 * holds a checked vault and must still call commit.
 */
#include "vault_access.h"

#include "body_fields.h"
#include "codec.h"

namespace devservice {

namespace {
constexpr std::int64_t kMinIterations = 1;
constexpr std::int64_t kMaxIterations = 16;
}  // namespace

// Equal lower and upper bounds demand an exact length, such as 48 bytes for the wrapped key.
// Braces evaluate left to right, so of several bad members the first in this order is the one
// reported.
MasterKeyMaterial require_master_key_material(const json& body) {
  return MasterKeyMaterial{
      require_base64(body, "salt", kSaltBytes, kSaltBytes),
      require_integer(body, "iterations", kMinIterations, kMaxIterations),
      require_base64(body, "masterAuthKey", kMasterAuthKeyBytes, kMasterAuthKeyBytes),
      require_base64(body, "wrappedVaultKey", kWrappedKeyBytes, kWrappedKeyBytes),
      require_base64(body, "wrappedVaultKeyIv", kIvBytes, kIvBytes),
  };
}

std::optional<Vault> find_vault(Connection& db, std::int64_t account_id) {
  auto st = db.prepare(
      "SELECT salt, iterations, wrapped_key, wrapped_key_iv, key_gen, prev_wrapped_key, prev_wrapped_key_iv, "
      "prev_key_gen, master_auth_hash FROM vaults WHERE account_id = ?1");
  st.bind(1, account_id);
  if (!st.step()) return std::nullopt;
  // The indexes follow the SELECT list and the braces follow the field order of Vault, so a new
  // column has to be placed consistently in all three.
  return Vault{st.text(0),    st.integer(1),       st.text(2),          st.text(3),
               st.integer(4), st.optional_text(5), st.optional_text(6), st.optional_integer(7),
               st.text(8)};
}

// The decoded value is dereferenced without a test, so the text must already have passed
// require_base64.
std::string master_auth_hash(const std::string& master_auth_key_b64) {
  // The key is 32 bytes of HKDF output, so one SHA-256 is enough to keep it out of the store.
  return sha256(*base64_decode(master_auth_key_b64));
}

Vault require_vault(ApiRequest& call, const char* missing) {
  auto vault = find_vault(call.db, call.caller.account_id);
  if (!vault) throw HttpError(404, missing);
  return *vault;
}

Vault require_master_auth(ApiRequest& call, const char* member) {
  const std::string& key = require_base64(call.body, member, kMasterAuthKeyBytes, kMasterAuthKeyBytes);
  Vault vault = require_vault(call, "No vault is set up for this account yet.");
  std::int64_t retry_after_ms = 0;
  // Hashing happens only if the limiter calls this lambda. The constant-time comparison keeps
  // timing from telling how much of a hash matched.
  auto outcome = call.service.master_auth_limit.check(
      call.caller.account_id, call.now(),
      [&] { return equal_constant_time(master_auth_hash(key), vault.master_auth_hash); }, retry_after_ms);
  if (outcome == MasterAuthLimit::Outcome::locked) {
    // Both waits round up so the client is not told to retry too early: 61000 ms gives 2 minutes
    // in the text and 61 in retryAfter.
    const std::int64_t minutes = (retry_after_ms + 59999) / 60000;
    throw HttpError(429,
                    "Too many incorrect master password attempts. Try again in " + std::to_string(minutes) +
                        (minutes == 1 ? " minute." : " minutes."),
                    json{{"retryAfter", (retry_after_ms + 999) / 1000}});
  }
  if (outcome == MasterAuthLimit::Outcome::wrong) throw HttpError(403, "Incorrect master password.");
  return vault;
}

void require_current_key(const json& body, const Vault& vault) {
  if (!body.contains("keyGen")) return;
  if (require_integer(body, "keyGen", 0, std::int64_t(1) << 53) != vault.key_gen)
    throw HttpError(409, "This vault's key was rotated on another device. Reload the vault to continue.");
}

// Members initialise in declaration order, so tx_ must stay declared before vault_; otherwise the
// vault would be read outside the transaction.
VaultRequest::VaultRequest(ApiRequest& call, VaultCheck check)
    : tx_(call.db), vault_(require_master_auth(call, check.key_member)) {
  if (check.sealed) require_current_key(call.body, vault_);
}

void replace_master_key(Connection& db, std::int64_t account_id, const MasterKeyMaterial& next,
                        const std::optional<Envelope>& previous) {
  // This only updates an existing row, and it leaves key_gen and prev_key_gen as they are.
  auto st = db.prepare(
      "UPDATE vaults SET salt = ?2, iterations = ?3, master_auth_hash = ?4, wrapped_key = ?5, wrapped_key_iv = ?6, "
      "prev_wrapped_key = COALESCE(?7, prev_wrapped_key), prev_wrapped_key_iv = COALESCE(?8, prev_wrapped_key_iv) "
      "WHERE account_id = ?1");
  st.bind(1, account_id).bind(2, next.salt).bind(3, next.iterations).bind_blob(4, master_auth_hash(next.master_auth_key));
  st.bind(5, next.wrapped_key).bind(6, next.wrapped_key_iv);
  st.bind(7, previous ? std::optional(previous->ct) : std::nullopt);
  st.bind(8, previous ? std::optional(previous->iv) : std::nullopt);
  st.run();
}

}  // namespace devservice
