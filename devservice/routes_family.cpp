// The family vault: entries every member reads and writes, sealed under a family key that the
// members hand to each other wrapped to their public keys. The service checks who may write what
// under which key generation; it never sees a key.
#include <map>
#include <set>

#include "body_fields.h"
#include "codec.h"
#include "family.h"
#include "family_manifest.h"
#include "keypairs.h"
#include "routes.h"
#include "vault_access.h"

namespace devservice {
namespace {

// RSA-OAEP output is the modulus size: 2048 to 4096-bit keys.
constexpr std::size_t kMinWrappedKeyBytes = 256;
constexpr std::size_t kMaxWrappedKeyBytes = 512;
// Error texts reach the user as they are.
constexpr const char* kNoSuchItem = "This entry no longer exists.";
constexpr const char* kFamilyChanged = "The family vault changed while its key was being replaced. Reload it and try again.";

struct MemberKey {
  std::int64_t account_id = 0;
  std::string wrapped_key;
  std::optional<std::string> signature;  // the giver's, over the hand-out; checked by the receiver
};

std::vector<MemberKey> require_keys(const json& body) {
  auto it = body.find("keys");
  if (it == body.end() || !it->is_array()) throw HttpError(400, "keys must be an array");
  std::vector<MemberKey> keys;
  std::set<std::int64_t> seen;
  for (const json& entry : *it) {
    if (!entry.is_object()) throw HttpError(400, "keys must hold objects");
    MemberKey key{require_integer(entry, "accountId", 1, kMaxKeyGen),
                  require_base64(entry, "wrappedKey", kMinWrappedKeyBytes, kMaxWrappedKeyBytes),
                  optional_signature(entry)};
    if (!seen.insert(key.account_id).second) throw HttpError(400, "keys repeat the account " + std::to_string(key.account_id));
    keys.push_back(std::move(key));
  }
  return keys;
}

void require_members(Connection& db, const Family& family, const std::vector<MemberKey>& keys) {
  for (const auto& key : keys)
    if (!is_member(db, family, key.account_id))
      throw HttpError(400, "account " + std::to_string(key.account_id) + " is not in this family");
}

bool names_account(const std::vector<MemberKey>& keys, std::int64_t account_id) {
  for (const auto& key : keys)
    if (key.account_id == account_id) return true;
  return false;
}

// The caller gives the keys: each copy remembers its giver, whose signature the receiver checks.
void store_keys(Connection& db, const Family& family, std::int64_t key_gen, std::int64_t giver_id,
                const std::vector<MemberKey>& keys) {
  for (const auto& key : keys) {
    // A member who already holds this generation keeps its copy.
    auto st = db.prepare(
        "INSERT INTO family_keys (family_id, key_gen, account_id, wrapped_key, giver_id, signature) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT DO NOTHING");
    st.bind(1, family.id).bind(2, key_gen).bind(3, key.account_id).bind(4, key.wrapped_key).bind(5, giver_id);
    st.bind(6, key.signature);
    st.run();
  }
}

// Public keys as the service hands them out (test mode may substitute one).
json members_json(Connection& db, const Service& service, const Family& family) {
  json members = json::array();
  auto st = db.prepare(
      "SELECT m.account_id, a.email, m.name, "
      "EXISTS (SELECT 1 FROM family_keys k WHERE k.family_id = m.family_id AND k.account_id = m.account_id "
      "AND k.key_gen = ?2) "
      "FROM family_members m JOIN accounts a ON a.id = m.account_id WHERE m.family_id = ?1 "
      "ORDER BY m.joined_at, m.account_id");
  st.bind(1, family.id).bind(2, family.key_gen);
  while (st.step()) {
    json member{{"accountId", st.integer(0)}, {"email", st.text(1)}, {"name", st.text(2)}, {"hasKey", st.integer(3) != 0}};
    json keys = served_keys(db, service, st.integer(0));
    if (!keys["pubKey"].is_null()) member.update(keys);
    members.push_back(std::move(member));
  }
  return members;
}

// Most recently created or updated first.
json items_json(Connection& db, const Family& family) {
  json items = json::array();
  auto st = db.prepare(
      "SELECT id, iv, ct, v, key_gen, updated_at FROM family_items WHERE family_id = ?1 ORDER BY seq DESC");
  st.bind(1, family.id);
  while (st.step()) {
    json item{{"id", st.text(0)}, {"iv", st.text(1)}, {"ct", st.text(2)}, {"keyGen", st.integer(4)}, {"updatedAt", st.integer(5)}};
    if (!st.is_null(3)) item["v"] = st.integer(3);
    items.push_back(std::move(item));
  }
  return items;
}

json open_vault(ApiRequest& call) {
  // One snapshot: a rekey between the reads would pair the key of one generation with items of another.
  FamilyRequest request(call);
  const Family& family = request.family();
  std::int64_t me = call.caller.account_id;
  json reply{
      {"ownerId", family.owner_id},
      {"isOwner", family.owner_id == me},
      {"members", members_json(call.db, call.service, family)},
      {"needsKey", needs_key(call.db, family)},
      {"rekeyNeeded", family.rekey_needed},
      {"keyGen", family.key_gen},
      {"items", items_json(call.db, family)},
      {"manifest", family_manifest_json(call.db, family)},
  };
  if (auto key = member_key(call.db, family, me)) {
    reply["myKey"] = key->wrapped_key;
    reply["myKeyGiver"] = key->giver_id ? json(*key->giver_id) : json(nullptr);
    reply["myKeySignature"] = key->signature ? json(*key->signature) : json(nullptr);
  }
  request.commit();
  return reply;
}

// Hands the current key to members. The first key of a family is the owner's to create, and its
// own copy comes with it, or the key would be stored for others but not for the one who made it.
json share_keys(ApiRequest& call) {
  std::vector<MemberKey> keys = require_keys(call.body);
  FamilyRequest request(call, {.sealed = true});
  const Family& family = request.family();
  std::int64_t me = call.caller.account_id;
  if (needs_key(call.db, family)) {
    if (family.owner_id != me) throw HttpError(403, "Only the family's owner can create its key.");
    if (!names_account(keys, me)) throw HttpError(400, "keys must hold the owner's own copy");
  } else if (!member_key(call.db, family, me)) {
    throw HttpError(403, kNoFamilyKeyHeld);
  }
  require_members(call.db, family, keys);
  store_keys(call.db, family, family.key_gen, me, keys);
  request.commit();
  return json::object();
}

std::map<std::string, std::int64_t> stored_versions(Connection& db, const Family& family) {
  std::map<std::string, std::int64_t> versions;
  auto st = db.prepare("SELECT id, updated_at FROM family_items WHERE family_id = ?1");
  st.bind(1, family.id);
  while (st.step()) versions[st.text(0)] = st.integer(1);
  return versions;
}

// A new key for every item at once. The items sent must be exactly the stored ones, in the
// versions the client read: an entry written or added since would otherwise stay under the old
// key or go back to an older content.
json rekey(ApiRequest& call) {
  std::vector<SealedItem> items = require_sealed_items(call.body, true);
  std::vector<MemberKey> keys = require_keys(call.body);
  FamilyRequest request(call, {.sealed = true, .holder = true});
  const Family& family = request.family();
  std::int64_t me = call.caller.account_id;
  if (!names_account(keys, me)) throw HttpError(400, "keys must hold your own copy");
  require_members(call.db, family, keys);
  std::map<std::string, std::int64_t> stored = stored_versions(call.db, family);
  if (stored.size() != items.size()) throw HttpError(409, kFamilyChanged);
  for (const auto& item : items) {
    auto it = stored.find(item.id);
    if (it == stored.end() || (item.updated_at && *item.updated_at != it->second)) throw HttpError(409, kFamilyChanged);
  }

  std::int64_t next = family.key_gen + 1;
  // The new key's manifest lands with it; one sealed under the old key would name a retired key.
  if (call.body.contains("manifest")) store_family_manifest(call.db, family, call.body["manifest"], next);
  else drop_family_manifest(call.db, family);
  for (const auto& item : items) {
    auto reseal = call.db.prepare("UPDATE family_items SET iv = ?3, ct = ?4, key_gen = ?5 WHERE id = ?1 AND family_id = ?2");
    reseal.bind(1, item.id).bind(2, family.id).bind(3, item.sealed.iv).bind(4, item.sealed.ct).bind(5, next);
    reseal.run();
  }
  // Older generations open nothing that is stored any more.
  auto drop = call.db.prepare("DELETE FROM family_keys WHERE family_id = ?1");
  drop.bind(1, family.id);
  drop.run();
  store_keys(call.db, family, next, me, keys);
  auto advance = call.db.prepare("UPDATE families SET key_gen = ?2, rekey_needed = 0 WHERE id = ?1");
  advance.bind(1, family.id).bind(2, next);
  advance.run();
  request.commit();
  return json{{"keyGen", next}};
}

json create_item(ApiRequest& call) {
  Envelope envelope = require_envelope(call.body);
  FamilyRequest request(call, {.sealed = true, .holder = true});
  const Family& family = request.family();
  std::string id = random_id();
  std::int64_t now = call.now();
  auto st = call.db.prepare(
      "INSERT INTO family_items (id, family_id, iv, ct, key_gen, updated_at, seq) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
      "(SELECT COALESCE(MAX(seq), 0) + 1 FROM family_items WHERE family_id = ?2))");
  st.bind(1, id).bind(2, family.id).bind(3, envelope.iv).bind(4, envelope.ct).bind(5, family.key_gen).bind(6, now);
  st.run();
  request.commit();
  return json{{"id", id}, {"updatedAt", now}};
}

json update_item(ApiRequest& call) {
  std::string id = call.path_id(kNoSuchItem);
  Envelope envelope = require_envelope(call.body);
  FamilyRequest request(call, {.sealed = true, .holder = true});
  const Family& family = request.family();
  std::int64_t now = call.now();
  auto st = call.db.prepare(
      "UPDATE family_items SET iv = ?3, ct = ?4, key_gen = ?5, updated_at = ?6, "
      "seq = (SELECT MAX(seq) + 1 FROM family_items WHERE family_id = ?2) WHERE id = ?1 AND family_id = ?2");
  st.bind(1, id).bind(2, family.id).bind(3, envelope.iv).bind(4, envelope.ct).bind(5, family.key_gen).bind(6, now);
  st.run();
  if (call.db.changes() == 0) throw HttpError(404, kNoSuchItem);
  request.commit();
  return json{{"updatedAt", now}};
}

// Deleting needs the key too: a member who cannot read the entries may not remove them.
json delete_item(ApiRequest& call) {
  std::string id = call.path_id(kNoSuchItem);
  FamilyRequest request(call, {.holder = true});
  const Family& family = request.family();
  auto st = call.db.prepare("DELETE FROM family_items WHERE id = ?1 AND family_id = ?2");
  st.bind(1, id).bind(2, family.id);
  st.run();
  if (call.db.changes() == 0) throw HttpError(404, kNoSuchItem);
  request.commit();
  return json::object();
}

}  // namespace

void register_family_routes(Router& router) {
  router.api(Method::Post, "/api/family/vault/open", open_vault);
  router.api(Method::Post, "/api/family/vault/keys", share_keys);
  router.api(Method::Post, "/api/family/vault/rekey", rekey);
  router.api(Method::Post, "/api/family/vault/items", create_item);
  router.api(Method::Put, R"(/api/family/vault/items/([^/]+))", update_item);
  router.api(Method::Delete, R"(/api/family/vault/items/([^/]+))", delete_item);
}

}  // namespace devservice
