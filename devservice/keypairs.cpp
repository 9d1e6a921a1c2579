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

void reseal_private_key(Connection& db, std::int64_t account_id, const Envelope& sealed) {
  auto st = db.prepare("UPDATE keypairs SET priv_iv = ?2, priv_ct = ?3 WHERE account_id = ?1");
  st.bind(1, account_id).bind(2, sealed.iv).bind(3, sealed.ct);
  st.run();
}

}  // namespace devservice
