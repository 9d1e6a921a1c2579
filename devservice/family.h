// Families: one owner, members, the family key wrapped per member and per generation, and the
// family's item records. The service never sees the family key itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "http_api.h"
#include "vault_access.h"

namespace devservice {

inline constexpr std::int64_t kMaxKeyGen = std::int64_t(1) << 53;
// Error texts reach the user as they are.
inline constexpr const char* kNoFamilyKeyHeld = "You don't hold the family vault's key yet.";

struct Family {
  std::int64_t id = 0;
  std::int64_t owner_id = 0;
  std::int64_t key_gen = 0;
  bool rekey_needed = false;
};

std::optional<Family> family_of(Connection& db, std::int64_t account_id);
// The caller's family; 404 when the caller belongs to none.
Family require_family(ApiRequest& call);

// What a family route proves before it runs, beyond the master password.
struct FamilyCheck {
  bool sealed = false;  // the body's `keyGen` must be the family key's current generation (else 409)
  bool holder = false;  // the caller must hold the current family key (else 403)
};

// The prologue of every family vault route: the vault's (VaultRequest: one transaction, the master
// auth key), then the caller's family (404 outside one) and the checks asked for.
class FamilyRequest {
 public:
  explicit FamilyRequest(ApiRequest& call, FamilyCheck check = {});
  const Family& family() const { return family_; }
  void commit() { vault_.commit(); }

 private:
  VaultRequest vault_;
  Family family_;
};

bool is_member(Connection& db, const Family& family, std::int64_t account_id);
// One member's copy of the family key: wrapped to its public key by a giver, who signed it.
struct MemberKeyCopy {
  std::string wrapped_key;
  std::optional<std::int64_t> giver_id;
  std::optional<std::string> signature;
};
// The family key of the current generation, wrapped to this member, when it holds one.
std::optional<MemberKeyCopy> member_key(Connection& db, const Family& family, std::int64_t account_id);
// No member holds a key of the current generation: the owner may create the first one.
bool needs_key(Connection& db, const Family& family);

// Membership changes (the service's account pages own them; tests reach them as controls).
std::int64_t create_family(Connection& db, std::int64_t owner_id, const std::string& owner_name, std::int64_t now);
void add_member(Connection& db, const Family& family, std::int64_t account_id, const std::string& name, std::int64_t now);
// The leaver's key copies go, and the remaining members are asked for a new key: the leaver may
// have kept the old one.
void remove_member(Connection& db, const Family& family, std::int64_t account_id);

}  // namespace devservice
