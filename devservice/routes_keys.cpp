// The two operations that change the vault's keys: a key rotation (a new vault key, every item
// and the manifest re-sealed in one request) and a master password change (the same vault key
// wrapped under a new password).
#include <set>

#include "accounts.h"
#include "attachments.h"
#include "body_fields.h"
#include "emergency.h"
#include "keypairs.h"
#include "manifest_store.h"
#include "routes.h"
#include "vault_access.h"

namespace devservice {
namespace {

// Error texts reach the user as they are.
constexpr const char* kVaultChanged =
    "The vault changed on another device while rotating. Nothing was changed — reload it and try again.";
constexpr const char* kAttachmentsBehind =
    "Some attachments still wait for the last key rotation. Unlock again to finish it, then rotate.";

std::set<std::string> stored_item_ids(Connection& db, std::int64_t account_id) {
  std::set<std::string> ids;
  auto st = db.prepare("SELECT id FROM items WHERE account_id = ?1");
  st.bind(1, account_id);
  while (st.step()) ids.insert(st.text(0));
  return ids;
}

json rotate(ApiRequest& call) {
  const json& body = call.body;
  const std::string& wrapped = require_base64(body, "wrappedVaultKey", kWrappedKeyBytes, kWrappedKeyBytes);
  const std::string& wrapped_iv = require_base64(body, "wrappedVaultKeyIv", kIvBytes, kIvBytes);
  std::vector<SealedItem> items = require_sealed_items(body, false);
  std::optional<Envelope> private_key = optional_envelope(body, "privIv", "privCt");
  std::optional<Envelope> signing_key = optional_envelope(body, "signPrivIv", "signPrivCt");
  if (!body.contains("manifest") || !body["manifest"].is_object()) throw HttpError(400, "manifest must be an object");
  std::int64_t manifest_rev = require_integer(body["manifest"], "rev", 1, kMaxRevision);
  Envelope manifest = require_manifest_envelope(body["manifest"]);
  std::int64_t account = call.caller.account_id;

  // One transaction: another device's write either lands before (and the ids or the revision no
  // longer match) or after (and meets the new manifest revision).
  VaultRequest request(call);
  const Vault& vault = request.vault();
  if (attachments_behind(call.db, account, vault.key_gen) > 0) throw HttpError(409, kAttachmentsBehind);
  std::set<std::string> sent;
  for (const auto& item : items) sent.insert(item.id);
  if (sent != stored_item_ids(call.db, account)) throw HttpError(409, kVaultChanged);
  std::int64_t current_rev = stored_revision(call.db, account);
  if (manifest_rev != current_rev + 1) throw HttpError(409, kVaultChanged, json{{"rev", current_rev}});

  std::int64_t key_gen = vault.key_gen + 1;
  auto keys = call.db.prepare(
      "UPDATE vaults SET prev_wrapped_key = wrapped_key, prev_wrapped_key_iv = wrapped_key_iv, prev_key_gen = key_gen, "
      "wrapped_key = ?2, wrapped_key_iv = ?3, key_gen = ?4 WHERE account_id = ?1");
  keys.bind(1, account).bind(2, wrapped).bind(3, wrapped_iv).bind(4, key_gen);
  keys.run();
  // Same record, new key: order and age stay as they were (the age of a password is its updatedAt).
  for (const auto& item : items) {
    auto reseal = call.db.prepare(
        "UPDATE items SET prev_iv = iv, prev_ct = ct, iv = ?3, ct = ?4 WHERE id = ?1 AND account_id = ?2");
    reseal.bind(1, item.id).bind(2, account).bind(3, item.sealed.iv).bind(4, item.sealed.ct);
    reseal.run();
  }
  store_manifest(call.db, account, manifest_rev, manifest, call.now());
  if (private_key) reseal_private_key(call.db, account, *private_key);
  if (signing_key) reseal_signing_key(call.db, account, *signing_key);
  // Whatever wrapped the old vault key ends with it.
  end_emergency_grants(call.db, account);
  auto had_recovery = call.db.prepare("SELECT 1 FROM recovery_keys WHERE account_id = ?1");
  had_recovery.bind(1, account);
  bool recovery_invalidated = had_recovery.step();
  auto drop_recovery = call.db.prepare("DELETE FROM recovery_keys WHERE account_id = ?1");
  drop_recovery.bind(1, account);
  drop_recovery.run();
  request.commit();
  return json{{"keyGen", key_gen}, {"recoveryInvalidated", recovery_invalidated}};
}

json change_master(ApiRequest& call) {
  MasterKeyMaterial next = require_master_key_material(call.body);
  // The previous vault key, wrapped again under the new password, when the client holds one.
  std::optional<Envelope> previous;
  if (call.body.contains("prevWrappedVaultKey") || call.body.contains("prevWrappedVaultKeyIv")) {
    previous = Envelope{require_base64(call.body, "prevWrappedVaultKeyIv", kIvBytes, kIvBytes),
                        require_base64(call.body, "prevWrappedVaultKey", kWrappedKeyBytes, kWrappedKeyBytes)};
  }
  std::int64_t account = call.caller.account_id;
  // A wrap of a key another device has rotated away would leave every record unreadable.
  VaultRequest request(call, {.key_member = "oldMasterAuthKey", .sealed = true});
  if (previous && !request.vault().prev_key_gen) throw HttpError(409, "This vault holds no previous key to keep.");
  replace_master_key(call.db, account, next, previous);
  // Whoever knew the old password is signed out everywhere but here.
  end_other_sessions(call.db, call.caller);
  request.commit();
  return json::object();
}

}  // namespace

void register_key_routes(Router& router) {
  router.api(Method::Post, "/api/vault/rotate", rotate);
  router.api(Method::Post, "/api/vault/change-master", change_master);
}

}  // namespace devservice
