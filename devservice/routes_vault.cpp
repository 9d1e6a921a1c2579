// The vault: key parameters, setup, unlock and the item records (Envelopes the service cannot read).
#include "attachments.h"
#include "body_fields.h"
#include "codec.h"
#include "item_records.h"
#include "manifest_store.h"
#include "routes.h"
#include "test_controls.h"
#include "vault_access.h"

namespace devservice {
namespace {

// Error texts reach the user as they are.
constexpr const char* kNoSuchItem = "This entry no longer exists.";

json params(ApiRequest& call) {
  auto vault = find_vault(call.db, call.caller.account_id);
  if (!vault) return json{{"vaultSetup", false}};
  return json{{"vaultSetup", true}, {"salt", vault->salt}, {"iterations", vault->iterations}};
}

json setup(ApiRequest& call) {
  MasterKeyMaterial m = require_master_key_material(call.body);
  // The insert itself decides who is first: on a conflict it changes no row, changes() is 0 and
  // the caller gets 409, while the stored keys stay as they were. A separate lookup beforehand
  // would leave a gap between two setups.
  auto st = call.db.prepare(
      "INSERT INTO vaults (account_id, salt, iterations, master_auth_hash, wrapped_key, wrapped_key_iv, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (account_id) DO NOTHING");
  st.bind(1, call.caller.account_id).bind(2, m.salt).bind(3, m.iterations).bind_blob(4, master_auth_hash(m.master_auth_key));
  st.bind(5, m.wrapped_key).bind(6, m.wrapped_key_iv).bind(7, call.now());
  st.run();
  if (call.db.changes() == 0) throw HttpError(409, "A vault is already set up for this account.");
  return json::object();
}

// Keeps an absent value in the reply as null, so unlock sends the same set of key fields either
// way.
json null_or(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

// require_master_auth runs first, so no record is read if it throws. The reply is built as text
// because test mode can splice in records that do not fit ItemRecord.
ApiReply unlock(ApiRequest& call) {
  Vault vault = require_master_auth(call);
  std::vector<ItemRecord> items = stored_item_records(call.db, call.caller.account_id);
  if (call.service.test) call.service.test->apply_to_items(call.caller.account_id, items);
  json keys{
      {"wrappedVaultKey", vault.wrapped_key},
      {"wrappedVaultKeyIv", vault.wrapped_key_iv},
      {"keyGen", vault.key_gen},
      {"prevWrappedVaultKey", null_or(vault.prev_wrapped_key)},
      {"prevWrappedVaultKeyIv", null_or(vault.prev_wrapped_key_iv)},
      {"prevKeyGen", vault.prev_key_gen ? json(*vault.prev_key_gen) : json(nullptr)},
  };
  // For example {"keyGen":3} loses its brace and becomes {"keyGen":3,"items":[...]}. The added
  // comma relies on keys not being empty.
  std::string text = keys.dump();
  text.pop_back();  // reopen the object for the items
  std::string records = records_json(items);
  if (call.service.test) call.service.test->append_raw_records(call.caller.account_id, records);
  text += ",\"items\":" + records + '}';
  return ApiReply::from_text(std::move(text));
}

json create_item(ApiRequest& call) {
  Envelope envelope = require_envelope(call.body);
  VaultRequest request(call, {.sealed = true});
  std::string id = random_id();
  std::int64_t now = call.now();
  // seq is one above the account's highest: with 1, 2 and 5 stored the new record gets 6. For the
  // first record MAX is null, and COALESCE makes it 1.
  auto st = call.db.prepare(
      "INSERT INTO items (id, account_id, iv, ct, updated_at, seq) VALUES (?1, ?2, ?3, ?4, ?5, "
      "(SELECT COALESCE(MAX(seq), 0) + 1 FROM items WHERE account_id = ?2))");
  st.bind(1, id).bind(2, call.caller.account_id).bind(3, envelope.iv).bind(4, envelope.ct).bind(5, now);
  st.run();
  request.commit();
  return json{{"id", id}, {"updatedAt", now}};
}

// SQL reads the right-hand sides from the row before the update, so prev_iv gets the old iv
// although iv is set too; a second update overwrites that older copy. seq becomes the highest plus
// one: updating the first of 1, 2, 3 gives it 4.
json update_item(ApiRequest& call) {
  std::string id = call.path_id(kNoSuchItem);
  Envelope envelope = require_envelope(call.body);
  VaultRequest request(call, {.sealed = true});
  std::int64_t now = call.now();
  // The replaced bytes are kept as the record's older copy (test mode can serve them back).
  auto st = call.db.prepare(
      "UPDATE items SET prev_iv = iv, prev_ct = ct, iv = ?3, ct = ?4, updated_at = ?5, "
      "seq = (SELECT MAX(seq) + 1 FROM items WHERE account_id = ?2) WHERE id = ?1 AND account_id = ?2");
  st.bind(1, id).bind(2, call.caller.account_id).bind(3, envelope.iv).bind(4, envelope.ct).bind(5, now);
  st.run();
  // An id from another account matches no row and gets the same 404 as a missing one; the throw
  // skips commit.
  if (call.db.changes() == 0) throw HttpError(404, kNoSuchItem);
  request.commit();
  return json{{"updatedAt", now}};
}

json delete_item(ApiRequest& call) {
  std::string id = call.path_id(kNoSuchItem);
  // The entry's files go with it, or they would be listed and re-keyed forever.
  VaultRequest request(call);
  auto st = call.db.prepare("DELETE FROM items WHERE id = ?1 AND account_id = ?2");
  st.bind(1, id).bind(2, call.caller.account_id);
  st.run();
  // Checked before the attachments are touched, so an id that is not this account's ends here.
  if (call.db.changes() == 0) throw HttpError(404, kNoSuchItem);
  delete_item_attachments(call.db, call.caller.account_id, id);
  request.commit();
  return json::object();
}

// Records of this vault sealed again under the current key, and the manifest that lists them, as
// one write: either both land or neither does. Order and age stay as they were.
json reseal_items(ApiRequest& call) {
  std::vector<SealedItem> items = require_sealed_items(call.body, false);
  if (!call.body.contains("manifest") || !call.body["manifest"].is_object()) throw HttpError(400, "manifest must be an object");
  const json& manifest = call.body["manifest"];
  // The upper bound is one lower than for rev, so a greater rev is still possible. Revisions may
  // skip: prevRev 4 with rev 7 passes.
  std::int64_t prev_rev = require_integer(manifest, "prevRev", 0, kMaxRevision - 1);
  std::int64_t rev = require_integer(manifest, "rev", 1, kMaxRevision);
  if (rev <= prev_rev) throw HttpError(400, "rev must be greater than prevRev");
  Envelope sealed_manifest = require_manifest_envelope(manifest);
  require_integer(call.body, "keyGen", 0, kMaxRevision);  // the write must name its key
  std::int64_t account = call.caller.account_id;
  VaultRequest request(call, {.sealed = true});
  // The client names the revision it built on. If 5 is stored and it sent prevRev 4, another write
  // came in between and it gets 409 with rev 5. A refusal set by a test gives the same error.
  std::int64_t current = stored_revision(call.db, account);
  bool refused = call.service.test && call.service.test->refuses_manifest_writes(account);
  if (refused || current != prev_rev) throw HttpError(409, "manifest revision conflict", json{{"rev", current}});
  for (const auto& item : items) {
    auto st = call.db.prepare("UPDATE items SET prev_iv = iv, prev_ct = ct, iv = ?3, ct = ?4 WHERE id = ?1 AND account_id = ?2");
    st.bind(1, item.id).bind(2, account).bind(3, item.sealed.iv).bind(4, item.sealed.ct);
    st.run();
    // One missing record stops the whole write: the throw comes before store_manifest and commit.
    if (call.db.changes() == 0) throw HttpError(409, kNoSuchItem);
  }
  store_manifest(call.db, account, rev, sealed_manifest, call.now());
  request.commit();
  return json::object();
}

}  // namespace

void register_vault_routes(Router& router) {
  router.api(Method::Get, "/api/vault/params", params);
  router.api(Method::Post, "/api/vault/setup", setup);
  router.api(Method::Post, "/api/vault/unlock", unlock);
  router.api(Method::Post, "/api/vault/items", create_item);
  // reseal is a POST and the patterns below take PUT and DELETE, so it is not read as an item id.
  router.api(Method::Post, "/api/vault/items/reseal", reseal_items);
  router.api(Method::Put, R"(/api/vault/items/([^/]+))", update_item);
  router.api(Method::Delete, R"(/api/vault/items/([^/]+))", delete_item);
}

}  // namespace devservice
