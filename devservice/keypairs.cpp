/*
 * Hands out an account's public keys and replaces the sealed private halves in its row. In test
 * mode a substituted key wins over the stored one, and `served_keys` goes through the same lookup,
 * so both give the same answer. The reseal functions are plain updates that change nothing when no
 * row matches.
 */
#include "keypairs.h"

#include "test_controls.h"

namespace devservice {

std::optional<std::string> served_public_key(Connection& db, const Service& service, std::int64_t account_id) {
  if (service.test) {
    if (auto substitute = service.test->substituted_public_key(account_id)) return substitute;
  }
  auto st = db.prepare("SELECT pub_key FROM keypairs WHERE account_id = ?1");
  st.bind(1, account_id);
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

json served_keys(Connection& db, const Service& service, std::int64_t account_id) {
  auto pub_key = served_public_key(db, service, account_id);
  auto st = db.prepare("SELECT sign_pub FROM keypairs WHERE account_id = ?1");
  st.bind(1, account_id);
  // A missing row and a NULL column both end as no `signPub` member, while a missing `pubKey` is
  // sent as null.
  std::optional<std::string> sign_pub = st.step() ? st.optional_text(0) : std::nullopt;
  json keys{{"pubKey", pub_key ? json(*pub_key) : json(nullptr)}};
  if (sign_pub) keys["signPub"] = *sign_pub;
  return keys;
}

void reseal_private_key(Connection& db, std::int64_t account_id, const Envelope& sealed) {
  auto st = db.prepare("UPDATE keypairs SET priv_iv = ?2, priv_ct = ?3 WHERE account_id = ?1");
  st.bind(1, account_id).bind(2, sealed.iv).bind(3, sealed.ct);
  st.run();
}

void reseal_signing_key(Connection& db, std::int64_t account_id, const Envelope& sealed) {
  auto st = db.prepare(
      "UPDATE keypairs SET sign_priv_iv = ?2, sign_priv_ct = ?3 WHERE account_id = ?1 AND sign_pub IS NOT NULL");
  st.bind(1, account_id).bind(2, sealed.iv).bind(3, sealed.ct);
  st.run();
}

std::optional<std::string> optional_signature(const json& body) {
  // The `contains` test must come first, because `[]` on a const object requires the key to exist.
  if (!body.contains("signature") || body["signature"].is_null()) return std::nullopt;
  return require_base64(body, "signature", kSignatureBytes, kSignatureBytes);
}

}  // namespace devservice
