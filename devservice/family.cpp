/*
 * Looks up an account's family, its members and their key copies, and changes membership, all
 * through SQL on a connection the caller passes in. The Family loaded by family_of is a snapshot
 * handed to the other functions, and its key_gen decides which key rows count as current. The
 * membership writes take several statements and open no transaction of their own, so a caller that
 * needs them to land together must hold one.
 */
#include "family.h"

#include "body_fields.h"

namespace devservice {

std::optional<Family> family_of(Connection& db, std::int64_t account_id) {
  auto st = db.prepare(
      "SELECT f.id, f.owner_id, f.key_gen, f.rekey_needed FROM family_members m JOIN families f ON f.id = m.family_id "
      "WHERE m.account_id = ?1");
  st.bind(1, account_id);
  // Only the first row is read; add_member keeps an account to one family by refusing a second.
  if (!st.step()) return std::nullopt;
  return Family{st.integer(0), st.integer(1), st.integer(2), st.integer(3) != 0};
}

Family require_family(ApiRequest& call) {
  auto family = family_of(call.db, call.caller.account_id);
  if (!family) throw HttpError(404, "You don't belong to a family.");
  return *family;
}

// vault_ is declared before family_, so the transaction is already open when the generation is
// read. With key_gen 4 stored, a body naming 3 gets a 409, and the exception leaves before any
// commit.
FamilyRequest::FamilyRequest(ApiRequest& call, FamilyCheck check) : vault_(call), family_(require_family(call)) {
  // Every write names the generation it was sealed under: nothing lands under a replaced key.
  if (check.sealed && require_integer(call.body, "keyGen", 0, kMaxKeyGen) != family_.key_gen)
    throw HttpError(409, "The family vault's key was replaced. Reload the family vault to continue.");
  // A copy from an older generation does not count, because member_key filters on family_.key_gen.
  if (check.holder && !member_key(call.db, family_, call.caller.account_id))
    throw HttpError(403, kNoFamilyKeyHeld);
}

bool is_member(Connection& db, const Family& family, std::int64_t account_id) {
  auto st = db.prepare("SELECT 1 FROM family_members WHERE family_id = ?1 AND account_id = ?2");
  st.bind(1, family.id).bind(2, account_id);
  return st.step();
}

std::optional<MemberKeyCopy> member_key(Connection& db, const Family& family, std::int64_t account_id) {
  auto st = db.prepare(
      "SELECT wrapped_key, giver_id, signature FROM family_keys WHERE family_id = ?1 AND account_id = ?2 AND key_gen = ?3");
  st.bind(1, family.id).bind(2, account_id).bind(3, family.key_gen);
  if (!st.step()) return std::nullopt;
  return MemberKeyCopy{st.text(0), st.optional_integer(1), st.optional_text(2)};
}

bool needs_key(Connection& db, const Family& family) {
  auto st = db.prepare("SELECT 1 FROM family_keys WHERE family_id = ?1 AND key_gen = ?2 LIMIT 1");
  st.bind(1, family.id).bind(2, family.key_gen);
  // A row means somebody holds the current key, hence the negation.
  return !st.step();
}

std::int64_t create_family(Connection& db, std::int64_t owner_id, const std::string& owner_name, std::int64_t now) {
  // Checked before the insert, so a refused owner leaves no empty family behind.
  if (family_of(db, owner_id)) throw HttpError(409, "That account already belongs to a family.");
  auto st = db.prepare("INSERT INTO families (owner_id, created_at) VALUES (?1, ?2) RETURNING id");
  st.bind(1, owner_id).bind(2, now);
  if (!st.step()) throw HttpError(500, "family insert returned nothing");
  std::int64_t id = st.integer(0);
  // add_member reads only the id of this Family; the other fields are just filled in.
  add_member(db, Family{id, owner_id, 0, false}, owner_id, owner_name, now);
  return id;
}

void add_member(Connection& db, const Family& family, std::int64_t account_id, const std::string& name, std::int64_t now) {
  if (family_of(db, account_id)) throw HttpError(409, "That account already belongs to a family.");
  auto st = db.prepare("INSERT INTO family_members (account_id, family_id, name, joined_at) VALUES (?1, ?2, ?3, ?4)");
  st.bind(1, account_id).bind(2, family.id).bind(3, name).bind(4, now);
  st.run();
}

void remove_member(Connection& db, const Family& family, std::int64_t account_id) {
  if (account_id == family.owner_id) throw HttpError(409, "The owner cannot leave the family.");
  auto leave = db.prepare("DELETE FROM family_members WHERE family_id = ?1 AND account_id = ?2");
  leave.bind(1, family.id).bind(2, account_id);
  leave.run();
  // Must come right after the first delete: changes() would count the rows of a later statement.
  if (db.changes() == 0) throw HttpError(404, "That account is not in this family.");
  // No filter on key_gen, so copies of every generation go.
  auto keys = db.prepare("DELETE FROM family_keys WHERE family_id = ?1 AND account_id = ?2");
  keys.bind(1, family.id).bind(2, account_id);
  keys.run();
  // Only raises the flag; key_gen stays, and so does the caller's Family snapshot.
  auto rekey = db.prepare("UPDATE families SET rekey_needed = 1 WHERE id = ?1");
  rekey.bind(1, family.id);
  rekey.run();
}

}  // namespace devservice
