// The signed-in account's vault and the master-auth-key check that guards its data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "body_fields.h"
#include "http_api.h"

namespace devservice {

inline constexpr std::size_t kMasterAuthKeyBytes = 32;
inline constexpr std::size_t kSaltBytes = 16;
// A 32-byte vault key under AES-GCM.
inline constexpr std::size_t kWrappedKeyBytes = 32 + 16;

struct Vault {
  std::string salt;
  std::int64_t iterations = 0;
  std::string wrapped_key;
  std::string wrapped_key_iv;
  std::int64_t key_gen = 0;
  std::optional<std::string> prev_wrapped_key;
  std::optional<std::string> prev_wrapped_key_iv;
  std::optional<std::int64_t> prev_key_gen;
  std::string master_auth_hash;
};

// What a master password sets: its KDF parameters, its proof and the vault key wrapped under it
// (the body members salt, iterations, masterAuthKey, wrappedVaultKey, wrappedVaultKeyIv).
struct MasterKeyMaterial {
  std::string salt;
  std::int64_t iterations = 0;
  std::string master_auth_key;
  std::string wrapped_key;
  std::string wrapped_key_iv;
};
MasterKeyMaterial require_master_key_material(const json& body);

std::optional<Vault> find_vault(Connection& db, std::int64_t account_id);
// The caller's vault; 404 with `missing` when it has none yet.
Vault require_vault(ApiRequest& call, const char* missing);

// Hash kept for a master auth key (the decoded 32 bytes).
std::string master_auth_hash(const std::string& master_auth_key_b64);

// For every call whose body carries `masterAuthKey`: 404 without a vault, 400 for a malformed
// key, 403 when it does not match, 429 while too many wrong keys lock the account
// (MasterAuthLimit). Returns the vault.
Vault require_master_auth(ApiRequest& call, const char* member = "masterAuthKey");

// A write sealed under a vault key may name its generation as `keyGen`; 409 when that key is no
// longer the current one (another device rotated it), so nothing lands under a retired key.
void require_current_key(const json& body, const Vault& vault);

// What a vault route proves before it runs.
struct VaultCheck {
  const char* key_member = "masterAuthKey";  // the body member that carries the master auth key
  bool sealed = false;                        // a write under the vault key: its `keyGen` must be current
};

// The prologue of every route that changes the vault, run after the body's own members were read:
// the write transaction opens first, so no rotation or other device lands between the checks and
// the write; then the master auth key (require_master_auth) and, for a sealed write, the key
// generation (require_current_key). Nothing is written unless the route commits.
class VaultRequest {
 public:
  explicit VaultRequest(ApiRequest& call, VaultCheck check = {});
  const Vault& vault() const { return vault_; }
  void commit() { tx_.commit(); }

 private:
  Transaction tx_;
  Vault vault_;
};

// A new master password: its KDF parameters, proof and wrap of the vault key; the previous
// generation's wrap too when given (none keeps the stored one).
void replace_master_key(Connection& db, std::int64_t account_id, const MasterKeyMaterial& next,
                        const std::optional<Envelope>& previous = std::nullopt);

}  // namespace devservice
