// The signed-in account and its sessions.
#include <algorithm>
#include <cctype>

#include "accounts.h"
#include "body_fields.h"
#include "routes.h"
#include "test_controls.h"
#include "vault_access.h"

namespace devservice {
namespace {

constexpr std::size_t kMaxEventName = 64;
constexpr std::int64_t kMaxEventCount = 1000000;

// In test mode a control may replace the reported address; without an override, value_or keeps the
// caller's own. vaultSetup only says whether a vault is found for the account.
json me(ApiRequest& call) {
  std::string email = call.caller.email;
  if (call.service.test) email = call.service.test->reported_email(call.caller.account_id).value_or(email);
  return json{{"email", email}, {"vaultSetup", find_vault(call.db, call.caller.account_id).has_value()}};
}

// Deletes just the session that made this call, so other sessions of the account stay signed in.
json logout(ApiRequest& call) {
  auto st = call.db.prepare("DELETE FROM sessions WHERE id = ?1");
  st.bind(1, call.caller.session_id);
  st.run();
  return json::object();
}

json revoke_others(ApiRequest& call) {
  return json{{"revoked", end_other_sessions(call.db, call.caller)}};
}

// Clears all device rows of the account, the current device's included. Sessions are untouched,
// and having no devices still counts as success.
json forget_devices(ApiRequest& call) {
  auto st = call.db.prepare("DELETE FROM devices WHERE account_id = ?1");
  st.bind(1, call.caller.account_id);
  st.run();
  return json::object();
}

// Events the vault page reports about itself (a backup made, a plaintext export, a restore).
json security_event(ApiRequest& call) {
  const std::string& event = require_string(call.body, "event");
  // Only lower-case letters and underscores pass: "backup_made" is accepted, while "Backup" or
  // "export2" gets 400. The unsigned char parameter matters because std::islower is undefined for
  // negative values.
  bool known = !event.empty() && event.size() <= kMaxEventName &&
               std::all_of(event.begin(), event.end(), [](unsigned char c) { return std::islower(c) || c == '_'; });
  if (!known) throw HttpError(400, "event must be a lower-case name");
  // A missing count and an explicit null are treated alike; both are stored as NULL, which keeps
  // "no count" distinct from a count of 0.
  std::optional<std::int64_t> count;
  if (call.body.contains("count") && !call.body["count"].is_null())
    count = require_integer(call.body, "count", 0, kMaxEventCount);
  auto st = call.db.prepare("INSERT INTO security_events (account_id, event, count, created_at) VALUES (?1, ?2, ?3, ?4)");
  st.bind(1, call.caller.account_id).bind(2, event).bind(4, call.now());
  if (count) st.bind(3, *count); else st.bind_null(3);
  st.run();
  return json::object();
}

json security_log(ApiRequest& call) {
  json events = json::array();
  // Ordering by id rather than time puts the newest first even when timestamps are equal. Rows
  // past the latest 100 stay stored but are not listed.
  auto st = call.db.prepare(
      "SELECT event, count, created_at FROM security_events WHERE account_id = ?1 ORDER BY id DESC LIMIT 100");
  st.bind(1, call.caller.account_id);
  while (st.step()) {
    auto count = st.optional_integer(1);
    events.push_back(json{{"event", st.text(0)}, {"count", count ? json(*count) : json(nullptr)}, {"createdAt", st.integer(2)}});
  }
  return json{{"events", events}};
}

}  // namespace

void register_account_routes(Router& router) {
  router.api(Method::Get, "/api/account/me", me);
  router.api(Method::Post, "/api/account/logout", logout);
  router.api(Method::Post, "/api/account/sessions/revoke-others", revoke_others);
  router.api(Method::Post, "/api/account/devices/forget", forget_devices);
  router.api(Method::Post, "/api/account/security-event", security_event);
  router.api(Method::Get, "/api/account/security-log", security_log);
}

}  // namespace devservice
