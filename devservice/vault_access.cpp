#include "vault_access.h"

#include "body_fields.h"
#include "codec.h"

namespace devservice {

std::optional<Vault> find_vault(Connection& db, std::int64_t account_id) {
  auto st = db.prepare(
      "SELECT salt, iterations, wrapped_key, wrapped_key_iv, key_gen, prev_wrapped_key, prev_wrapped_key_iv, "
      "prev_key_gen, master_auth_hash FROM vaults WHERE account_id = ?1");
  st.bind(1, account_id);
  if (!st.step()) return std::nullopt;
  return Vault{st.text(0),    st.integer(1),       st.text(2),          st.text(3),
               st.integer(4), st.optional_text(5), st.optional_text(6), st.optional_integer(7),
               st.text(8)};
}

std::string master_auth_hash(const std::string& master_auth_key_b64) {
  // The key is 32 bytes of HKDF output, so one SHA-256 is enough to keep it out of the store.
  return sha256(*base64_decode(master_auth_key_b64));
}

Vault require_master_auth(ApiRequest& call, const char* member) {
  const std::string& key = require_base64(call.body, member, kMasterAuthKeyBytes, kMasterAuthKeyBytes);
  auto vault = find_vault(call.db, call.caller.account_id);
  if (!vault) throw HttpError(404, "No vault is set up for this account yet.");
  std::int64_t retry_after_ms = 0;
  auto outcome = call.service.master_auth_limit.check(
      call.caller.account_id, call.now(),
      [&] { return equal_constant_time(master_auth_hash(key), vault->master_auth_hash); }, retry_after_ms);
  if (outcome == MasterAuthLimit::Outcome::locked) {
    const std::int64_t minutes = (retry_after_ms + 59999) / 60000;
    throw HttpError(429,
                    "Too many incorrect master password attempts. Try again in " + std::to_string(minutes) +
                        (minutes == 1 ? " minute." : " minutes."),
                    json{{"retryAfter", (retry_after_ms + 999) / 1000}});
  }
  if (outcome == MasterAuthLimit::Outcome::wrong) throw HttpError(403, "Incorrect master password.");
  return *vault;
}

}  // namespace devservice
