// The account keypair: stored once, read back by the owner. In test mode,
// POST /__test/substitute-public-key hands other accounts a different public key for an account,
// as a compromised service would, so the client's key pinning can be exercised.
#include "accounts.h"
#include "keypairs.h"
#include "routes.h"
#include "test_controls.h"
#include "vault_access.h"

namespace devservice {
namespace {

json keypair_get(ApiRequest& call) {
  auto st = call.db.prepare(
      "SELECT pub_key, priv_iv, priv_ct, sign_pub, sign_priv_iv, sign_priv_ct FROM keypairs WHERE account_id = ?1");
  st.bind(1, call.caller.account_id);
  if (!st.step()) return json::object();
  json reply{{"pubKey", st.text(0)}, {"privIv", st.text(1)}, {"privCt", st.text(2)}};
  if (!st.is_null(3)) reply.update(json{{"signPub", st.text(3)}, {"signPrivIv", st.text(4)}, {"signPrivCt", st.text(5)}});
  return reply;
}

// The signing key's public half and its private half sealed under the vault key, or none.
struct SigningKey {
  std::string pub;
  Envelope priv;
};

std::optional<SigningKey> optional_signing_key(const json& body) {
  auto priv = optional_envelope(body, "signPrivIv", "signPrivCt");
  bool has_pub = body.contains("signPub") && !body["signPub"].is_null();
  if (!priv && !has_pub) return std::nullopt;
  if (!priv) throw HttpError(400, "signPrivIv and signPrivCt must come with signPub");
  return SigningKey{require_base64(body, "signPub", kSigningKeyBytes, kSigningKeyBytes), *priv};
}

// Others have wrapped keys to the stored public key: replacing it would strand what they gave. The
// first keypair is a key write like any other: a session token alone must not choose the key that
// others will wrap their keys to.
json keypair_set(ApiRequest& call) {
  const std::string& pub_key = require_base64(call.body, "pubKey", kMinPublicKeyBytes, kMaxPublicKeyBytes);
  Envelope priv = require_envelope(call.body, "privIv", "privCt");
  std::optional<SigningKey> signing = optional_signing_key(call.body);
  VaultRequest request(call);
  auto st = call.db.prepare(
      "INSERT INTO keypairs (account_id, pub_key, priv_iv, priv_ct, created_at, sign_pub, sign_priv_iv, sign_priv_ct) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT (account_id) DO NOTHING");
  st.bind(1, call.caller.account_id).bind(2, pub_key).bind(3, priv.iv).bind(4, priv.ct).bind(5, call.now());
  if (signing) st.bind(6, signing->pub).bind(7, signing->priv.iv).bind(8, signing->priv.ct);
  else st.bind_null(6).bind_null(7).bind_null(8);
  st.run();
  if (call.db.changes() == 0) throw HttpError(409, "This account already has a keypair.");
  request.commit();
  return json::object();
}

// The same private key sealed again in a newer form; the public key stays. It names the vault key
// generation it was sealed under: one sealed under a key a rotation retired would be lost.
json keypair_reseal(ApiRequest& call) {
  Envelope priv = require_envelope(call.body, "privIv", "privCt");
  if (!call.body.contains("keyGen")) throw HttpError(400, "keyGen must be an integer");
  Transaction tx(call.db);
  auto vault = find_vault(call.db, call.caller.account_id);
  if (!vault) throw HttpError(404, "Set up your vault first.");
  require_current_key(call.body, *vault);
  reseal_private_key(call.db, call.caller.account_id, priv);
  if (call.db.changes() == 0) throw HttpError(404, "This account has no keypair.");
  tx.commit();
  return json::object();
}

// An account made before signing keys gets one, once: what others verified against it must keep
// verifying. It is sealed under the vault key, so it names that key's generation like any key write.
json signing_key_set(ApiRequest& call) {
  std::optional<SigningKey> signing = optional_signing_key(call.body);
  if (!signing) throw HttpError(400, "signPub must be given");
  if (!call.body.contains("keyGen")) throw HttpError(400, "keyGen must be an integer");
  VaultRequest request(call, {.sealed = true});
  auto st = call.db.prepare(
      "UPDATE keypairs SET sign_pub = ?2, sign_priv_iv = ?3, sign_priv_ct = ?4 WHERE account_id = ?1 AND sign_pub IS NULL");
  st.bind(1, call.caller.account_id).bind(2, signing->pub).bind(3, signing->priv.iv).bind(4, signing->priv.ct);
  st.run();
  if (call.db.changes() == 0) {
    auto has = call.db.prepare("SELECT 1 FROM keypairs WHERE account_id = ?1");
    has.bind(1, call.caller.account_id);
    if (!has.step()) throw HttpError(404, "This account has no keypair.");
    throw HttpError(409, "This account already has a signing key.");
  }
  request.commit();
  return json::object();
}

json substitute_public_key(const json& body, Connection& db, Service& service) {
  std::int64_t account = named_account(body, db);
  std::string pub_key = require_base64(body, "pubKey", kMinPublicKeyBytes, kMaxPublicKeyBytes);
  service.test->update(account, [&](Tampering& t) { t.public_key = pub_key; });
  return json::object();
}

}  // namespace

void register_keypair_routes(Router& router) {
  router.api(Method::Get, "/api/account/keypair", keypair_get);
  router.api(Method::Post, "/api/account/keypair", keypair_set);
  router.api(Method::Post, "/api/account/keypair/reseal", keypair_reseal);
  router.api(Method::Post, "/api/account/keypair/signing", signing_key_set);
  router.test_control("/__test/substitute-public-key", substitute_public_key);
}

}  // namespace devservice
