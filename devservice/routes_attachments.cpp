// Attachment records of the vault: the listing that every unlock reads. Names and bytes are
// Envelopes the service cannot read; each carries the key generation that sealed it.
#include "routes.h"
#include "vault_access.h"

namespace devservice {
namespace {

json list(ApiRequest& call) {
  require_master_auth(call);
  json out = json::array();
  auto st = call.db.prepare(
      "SELECT id, item_id, name_iv, name_ct, key_gen, bytes, created_at FROM attachments "
      "WHERE account_id = ?1 ORDER BY created_at, id");
  st.bind(1, call.caller.account_id);
  while (st.step()) {
    out.push_back(json{{"id", st.text(0)}, {"itemId", st.text(1)}, {"nameIv", st.text(2)}, {"nameCt", st.text(3)},
                       {"keyGen", st.integer(4)}, {"bytes", st.integer(5)}, {"createdAt", st.integer(6)}});
  }
  return json{{"attachments", std::move(out)}};
}

}  // namespace

void register_attachment_routes(Router& router) {
  router.api(Method::Post, "/api/vault/attachments", list);
}

}  // namespace devservice
