// Families: one owner, members, the family key wrapped per member and per generation, and the
// family's item records. The service never sees the family key itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "http_api.h"

namespace devservice {

struct Family {
  std::int64_t id = 0;
  std::int64_t owner_id = 0;
  std::int64_t key_gen = 0;
  bool rekey_needed = false;
};

std::optional<Family> family_of(Connection& db, std::int64_t account_id);
// The caller's family; 404 when the caller belongs to none.
Family require_family(ApiRequest& call);

bool is_member(Connection& db, const Family& family, std::int64_t account_id);
// The family key of the current generation, wrapped to this member, when it holds one.
std::optional<std::string> member_key(Connection& db, const Family& family, std::int64_t account_id);
// No member holds a key of the current generation: the owner may create the first one.
bool needs_key(Connection& db, const Family& family);

// Membership changes (the service's account pages own them; tests reach them as controls).
std::int64_t create_family(Connection& db, std::int64_t owner_id, const std::string& owner_name, std::int64_t now);
void add_member(Connection& db, const Family& family, std::int64_t account_id, const std::string& name, std::int64_t now);
// The leaver's key copies go, and the remaining members are asked for a new key: the leaver may
// have kept the old one.
void remove_member(Connection& db, const Family& family, std::int64_t account_id);

}  // namespace devservice
