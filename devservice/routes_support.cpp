// Support access as the vault sees it: whether staff access is live, and the integrity reports a
// client sends while it is (which records failed and how, never their contents). In test mode,
// POST /__test/support-grant sets an account's grant and POST /__test/integrity-reports reads
// back what was stored.
#include "accounts.h"
#include "body_fields.h"
#include "routes.h"

namespace devservice {
namespace {

// Bounds on one report. Ids are counted per finding, not per report, and kMaxText counts bytes, so
// an accented letter uses up more than one.
constexpr std::size_t kMaxFindings = 64;
constexpr std::size_t kMaxIds = 10000;
constexpr std::size_t kMaxText = 128;
// The cast comes before the shift: a 32-bit int cannot hold 1 << 31, which is 2147483648.
constexpr std::int64_t kMaxCount = std::int64_t(1) << 31;

struct Grant {
  bool live = false;
  std::string requested_by;
};

// An account without a row gets the default Grant, so no grant and a switched-off grant both read
// as not live.
Grant grant_of(Connection& db, std::int64_t account_id) {
  auto st = db.prepare("SELECT live, requested_by FROM support_grants WHERE account_id = ?1");
  st.bind(1, account_id);
  if (!st.step()) return {};
  return Grant{st.integer(0) != 0, st.text(1)};
}

json support_grant(ApiRequest& call) {
  Grant grant = grant_of(call.db, call.caller.account_id);
  json reply{{"live", grant.live}};
  // A switched-off grant can still have a name in the table; it is sent only while the grant is
  // live.
  if (grant.live) reply["requestedBy"] = grant.requested_by;
  return reply;
}

// Refuses empty text and anything over 128 bytes. It returns a reference, not a copy; the callers
// copy it into their JSON at once.
const std::string& short_text(const json& body, const char* name) {
  const std::string& text = require_string(body, name);
  if (text.empty() || text.size() > kMaxText) throw HttpError(400, std::string(name) + " must be a short text");
  return text;
}

// Keeps exactly the fields the report may carry; anything else in the body is dropped.
json checked_report(const json& body) {
  // contains must come before the brackets: reading a missing key of a const json is undefined. It
  // is also false when body is not an object, so such a body ends in the 400.
  if (!body.contains("findings") || !body["findings"].is_array() || body["findings"].size() > kMaxFindings) {
    throw HttpError(400, "findings must be an array");
  }
  json findings = json::array();
  for (const auto& f : body["findings"]) {
    if (!f.is_object() || !f.contains("ids") || !f["ids"].is_array() || f["ids"].size() > kMaxIds) {
      throw HttpError(400, "each finding needs code, n and ids");
    }
    json ids = json::array();
    // An id may be empty, unlike code and agent; one wrong id rejects the whole report.
    for (const auto& id : f["ids"]) {
      if (!id.is_string() || id.get<std::string>().size() > kMaxText) throw HttpError(400, "ids must be short texts");
      ids.push_back(id);
    }
    findings.push_back(json{{"code", short_text(f, "code")}, {"n", require_integer(f, "n", 0, kMaxCount)}, {"ids", ids}});
  }
  json report{{"findings", findings},
               {"itemsTotal", require_integer(body, "itemsTotal", 0, kMaxCount)},
               {"unreadable", require_integer(body, "unreadable", 0, kMaxCount)},
               {"agent", short_text(body, "agent")}};
  // Left out of the stored report when the client leaves it out. Up to 2^53 a double holds every
  // integer exactly.
  if (body.contains("manifestRev")) report["manifestRev"] = require_integer(body, "manifestRev", 0, std::int64_t(1) << 53);
  return report;
}

json integrity_report(ApiRequest& call) {
  // The grant is read afresh for each report, so switching it off stops the next one, whatever its
  // body holds.
  if (!grant_of(call.db, call.caller.account_id).live) throw HttpError(403, "Support access is not active on this account.");
  json report = checked_report(call.body);
  auto st = call.db.prepare("INSERT INTO integrity_reports (account_id, report, created_at) VALUES (?1, ?2, ?3)");
  st.bind(1, call.caller.account_id).bind(2, report.dump()).bind(3, call.now());
  st.run();
  return json::object();
}

std::int64_t test_account(const json& body, Connection& db) {
  auto email = normalize_email(require_string(body, "email"));
  if (!email) throw HttpError(400, "email is not an e-mail address");
  auto account = find_account(db, *email);
  if (!account) throw HttpError(404, "no such account");
  return account->id;
}

json set_grant(const json& body, Connection& db) {
  std::int64_t account = test_account(body, db);
  // Only a JSON true switches the grant on; 1, "true" or a missing field switches it off.
  // is_boolean guards get<bool>, which throws on other types.
  bool live = body.contains("live") && body["live"].is_boolean() && body["live"].get<bool>();
  std::string who = body.contains("requestedBy") ? require_string(body, "requestedBy") : std::string();
  // One row per account: a later call overwrites both columns, so leaving out requestedBy also
  // clears the earlier name.
  auto st = db.prepare(
      "INSERT INTO support_grants (account_id, requested_by, live) VALUES (?1, ?2, ?3) "
      "ON CONFLICT (account_id) DO UPDATE SET requested_by = excluded.requested_by, live = excluded.live");
  st.bind(1, account).bind(2, who).bind(3, std::int64_t(live ? 1 : 0));
  st.run();
  return json::object();
}

json read_reports(const json& body, Connection& db) {
  std::int64_t account = test_account(body, db);
  json reports = json::array();
  // Each stored text is parsed again, so the reply nests objects rather than quoted strings.
  auto st = db.prepare("SELECT report FROM integrity_reports WHERE account_id = ?1 ORDER BY id");
  st.bind(1, account);
  while (st.step()) reports.push_back(json::parse(st.text(0)));
  return json{{"reports", reports}};
}

}  // namespace

void register_support_routes(Router& router) {
  router.api(Method::Get, "/api/vault/support-grant", support_grant);
  router.api(Method::Post, "/api/vault/integrity-report", integrity_report);
  if (!router.service().test) return;
  using Control = json (*)(const json&, Connection&);
  static constexpr std::pair<const char*, Control> kControls[] = {
      {"/__test/support-grant", set_grant}, {"/__test/integrity-reports", read_reports}};
  for (auto [path, control] : kControls) {
    // control is captured by value because the loop variable is gone when a request arrives. The
    // lease is held until control returns.
    router.test_control(path, [control](const json& body, Service& service) {
      auto lease = service.db.acquire();
      return control(body, *lease);
    });
  }
}

}  // namespace devservice
