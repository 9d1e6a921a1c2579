// The signed-in account and its sessions.
#include "routes.h"
#include "test_controls.h"
#include "vault_access.h"

namespace devservice {
namespace {

json me(ApiRequest& call) {
  std::string email = call.caller.email;
  if (call.service.test) email = call.service.test->reported_email(call.caller.account_id).value_or(email);
  return json{{"email", email}, {"vaultSetup", find_vault(call.db, call.caller.account_id).has_value()}};
}

json logout(ApiRequest& call) {
  auto st = call.db.prepare("DELETE FROM sessions WHERE id = ?1");
  st.bind(1, call.caller.session_id);
  st.run();
  return json::object();
}

json revoke_others(ApiRequest& call) {
  auto st = call.db.prepare("DELETE FROM sessions WHERE account_id = ?1 AND id != ?2");
  st.bind(1, call.caller.account_id).bind(2, call.caller.session_id);
  st.run();
  return json{{"revoked", call.db.changes()}};
}

json forget_devices(ApiRequest& call) {
  auto st = call.db.prepare("DELETE FROM devices WHERE account_id = ?1");
  st.bind(1, call.caller.account_id);
  st.run();
  return json::object();
}

}  // namespace

void register_account_routes(Router& router) {
  router.api(Method::Get, "/api/account/me", me);
  router.api(Method::Post, "/api/account/logout", logout);
  router.api(Method::Post, "/api/account/sessions/revoke-others", revoke_others);
  router.api(Method::Post, "/api/account/devices/forget", forget_devices);
}

}  // namespace devservice
