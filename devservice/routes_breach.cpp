// Breach checks: a short-lived pass, then range queries in the public range format. Only a
// 5-digit hash prefix arrives; the client matches suffixes itself. A range query without a live
// pass answers `captcha: true`, which tells the client to obtain a new pass.
#include "body_fields.h"
#include "pwned_ranges.h"
#include "routes.h"
#include "vault_access.h"

namespace devservice {
namespace {

void require_vault_scope(const json& body) {
  if (require_string(body, "scope") != "vault") throw HttpError(400, "scope must be \"vault\"");
}

json obtain_pass(ApiRequest& call) {
  require_vault_scope(call.body);
  require_master_auth(call);
  std::int64_t expires = call.now() + kBreachPassTtlMs;
  auto st = call.db.prepare(
      "INSERT INTO breach_passes (session_id, expires_at) VALUES (?1, ?2) "
      "ON CONFLICT(session_id) DO UPDATE SET expires_at = excluded.expires_at");
  st.bind(1, call.caller.session_id).bind(2, expires);
  st.step();
  return json{{"expiresAt", expires}};
}

bool has_live_pass(ApiRequest& call) {
  auto st = call.db.prepare("SELECT expires_at FROM breach_passes WHERE session_id = ?1");
  st.bind(1, call.caller.session_id);
  return st.step() && st.integer(0) > call.now();
}

json range(ApiRequest& call) {
  require_vault_scope(call.body);
  const std::string& prefix = require_string(call.body, "prefix");
  if (!is_range_prefix(prefix)) throw HttpError(400, "prefix must be 5 upper-case hexadecimal digits");
  if (!call.body.contains("json") || call.body["json"] != true) throw HttpError(400, "json must be true");
  if (!has_live_pass(call)) {
    throw HttpError(403, "The breach check needs a new pass. Please try again.", json{{"captcha", true}});
  }
  auto text = call.service.pwned.range(prefix);
  if (!text) throw HttpError(503, "The breach list is not available on this service.");
  return json{{"range", *text}};
}

}  // namespace

void register_breach_routes(Router& router) {
  router.api(Method::Post, "/api/breach/pass", obtain_pass);
  router.api(Method::Post, "/api/pwned/range", range);
}

}  // namespace devservice
