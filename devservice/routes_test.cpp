// Test mode only: POST /__test/* lets a test make the service misbehave the way a compromised
// service could (withhold, add, replace, reorder records, serve an older manifest), move the
// clock, attach notice headers to every reply, make the API answer 503, and read what reached the
// API. Without --test-mode none of this exists.
#include "accounts.h"
#include "body_fields.h"
#include "codec.h"
#include "routes.h"
#include "test_controls.h"

namespace devservice {
namespace {

using TestHandler = json (*)(const json& body, Service& service);

std::int64_t account_of(const json& body, Service& service) {
  auto lease = service.db.acquire();
  return named_account(body, *lease);
}

json withhold(const json& body, Service& service) {
  std::int64_t account = account_of(body, service);
  std::string id = require_string(body, "id");
  service.test->update(account, [&](Tampering& t) { t.withheld.insert(id); });
  return json::object();
}

// Adds a record the account never wrote; random bytes unless the test gives them.
json add(const json& body, Service& service) {
  std::int64_t account = account_of(body, service);
  ItemRecord record{
      body.contains("id") ? require_string(body, "id") : random_id(),
      body.contains("iv") ? require_string(body, "iv") : base64_encode(random_bytes(kIvBytes)),
      body.contains("ct") ? require_string(body, "ct") : base64_encode(random_bytes(48)),
      std::nullopt,
      service.clock.now_ms(),
  };
  service.test->update(account, [&](Tampering& t) { t.added.push_back(record); });
  return json{{"record", to_json(record)}};
}

// Serves a record's bytes from before its last update, or the bytes the test gives.
json replace(const json& body, Service& service) {
  std::int64_t account = account_of(body, service);
  std::string id = require_string(body, "id");
  std::pair<std::string, std::string> bytes;
  if (body.contains("iv") || body.contains("ct")) {
    bytes = {require_string(body, "iv"), require_string(body, "ct")};
  } else {
    auto lease = service.db.acquire();
    auto st = lease->prepare("SELECT prev_iv, prev_ct FROM items WHERE id = ?1 AND account_id = ?2");
    st.bind(1, id).bind(2, account);
    if (!st.step()) throw HttpError(404, "item not found");
    if (st.is_null(0)) throw HttpError(409, "item has no older copy");
    bytes = {st.text(0), st.text(1)};
  }
  service.test->update(account, [&](Tampering& t) { t.replaced[id] = bytes; });
  return json::object();
}

// Serves the record's bytes from before its last update beside its current ones, under the same
// id: after the current copy, or before it with `first`.
json repeat(const json& body, Service& service) {
  std::int64_t account = account_of(body, service);
  std::string id = require_string(body, "id");
  bool first = body.contains("first") && body["first"].is_boolean() && body["first"].get<bool>();
  auto lease = service.db.acquire();
  auto st = lease->prepare("SELECT prev_iv, prev_ct, updated_at FROM items WHERE id = ?1 AND account_id = ?2");
  st.bind(1, id).bind(2, account);
  if (!st.step()) throw HttpError(404, "item not found");
  if (st.is_null(0)) throw HttpError(409, "item has no older copy");
  ItemRecord stale{id, st.text(0), st.text(1), std::nullopt, st.integer(2)};
  service.test->update(account, [&](Tampering& t) { (first ? t.prepended : t.added).push_back(stale); });
  return json::object();
}

// Appends any JSON value to the vault's records as it is: a null, a record with an id that is
// not text, whatever a broken service could send.
json add_raw(const json& body, Service& service) {
  std::int64_t account = account_of(body, service);
  if (!body.contains("record")) throw HttpError(400, "record is required");
  std::string raw = body["record"].dump();
  service.test->update(account, [&](Tampering& t) { t.raw.push_back(raw); });
  return json::object();
}

json no_manifest(const json& body, Service& service) {
  std::int64_t account = account_of(body, service);
  service.test->update(account, [&](Tampering& t) { t.hide_manifest = true; });
  return json::object();
}

json refuse_manifest_writes(const json& body, Service& service) {
  std::int64_t account = account_of(body, service);
  service.test->update(account, [&](Tampering& t) { t.refuse_manifest_writes = true; });
  return json::object();
}

// Reports the account under another e-mail text, such as the same address with an invisible character.
json report_email(const json& body, Service& service) {
  std::int64_t account = account_of(body, service);
  std::string as = require_string(body, "as");
  service.test->update(account, [&](Tampering& t) { t.email = as; });
  return json::object();
}

// With `order` (ids), those records come first in that order; without it the list is reversed.
json reorder(const json& body, Service& service) {
  std::int64_t account = account_of(body, service);
  std::optional<std::vector<std::string>> order;
  if (body.contains("order")) {
    if (!body["order"].is_array()) throw HttpError(400, "order must be an array of ids");
    order.emplace();
    for (const auto& id : body["order"]) {
      if (!id.is_string()) throw HttpError(400, "order must be an array of ids");
      order->push_back(id.get<std::string>());
    }
  }
  service.test->update(account, [&](Tampering& t) {
    t.order = order;
    t.reversed = !order;
  });
  return json::object();
}

// Serves the manifest of revision `rev`, or the one before the current revision.
json older_manifest(const json& body, Service& service) {
  std::int64_t account = account_of(body, service);
  auto lease = service.db.acquire();
  std::int64_t rev = 0;
  if (body.contains("rev")) {
    rev = require_integer(body, "rev", 1, std::int64_t(1) << 53);
  } else {
    auto st = lease->prepare(
        "SELECT MAX(rev) FROM manifest_history WHERE account_id = ?1 AND "
        "rev < (SELECT rev FROM manifests WHERE account_id = ?1)");
    st.bind(1, account);
    if (!st.step() || st.is_null(0)) throw HttpError(409, "no older manifest");
    rev = st.integer(0);
  }
  auto st = lease->prepare("SELECT 1 FROM manifest_history WHERE account_id = ?1 AND rev = ?2");
  st.bind(1, account).bind(2, rev);
  if (!st.step()) throw HttpError(404, "no manifest with that revision");
  service.test->update(account, [&](Tampering& t) { t.manifest_rev = rev; });
  return json{{"rev", rev}};
}

json reset(const json& body, Service& service) {
  service.test->reset(account_of(body, service));
  return json::object();
}

json advance_clock(const json& body, Service& service) {
  service.clock.advance(require_integer(body, "advanceMs", 0, std::int64_t(365) * 24 * 3600 * 1000));
  return json{{"now", service.clock.now_ms()}};
}

// An empty or absent kind removes the notice.
json notice(const json& body, Service& service) {
  auto text = [&](const char* name) { return body.contains(name) ? require_string(body, name) : std::string(); };
  service.test->set_notice(Notice{text("kind"), text("feature"), text("message")});
  return json::object();
}

json outage(const json& body, Service& service) {
  if (!body.contains("on") || !body["on"].is_boolean()) throw HttpError(400, "on must be true or false");
  service.test->set_outage(body["on"].get<bool>());
  return json::object();
}

// Every limit on wrong guesses starts afresh: sign-in passwords, master auth keys, mission codes.
json reset_throttles(const json&, Service& service) {
  service.sign_in_by_account.reset();
  service.sign_in_by_address.reset();
  service.mission_probes.reset();
  service.master_auth_limit.reset();
  return json::object();
}

json request_log(const json&, Service& service) {
  json out = json::array();
  for (const auto& r : service.test->take_request_log())
    out.push_back(json{{"method", r.method}, {"path", r.path}, {"body", r.body}, {"status", r.status}});
  return json{{"requests", out}};
}

}  // namespace

void register_test_routes(Router& router) {
  if (!router.service().test) return;
  static constexpr std::pair<const char*, TestHandler> kEndpoints[] = {
      {"/__test/withhold", withhold},   {"/__test/add", add},
      {"/__test/replace", replace},     {"/__test/reorder", reorder},
      {"/__test/older-manifest", older_manifest}, {"/__test/reset", reset},
      {"/__test/clock", advance_clock}, {"/__test/notice", notice},
      {"/__test/repeat", repeat},       {"/__test/add-raw", add_raw},
      {"/__test/no-manifest", no_manifest}, {"/__test/refuse-manifest-writes", refuse_manifest_writes},
      {"/__test/report-email", report_email},
      {"/__test/requests", request_log}, {"/__test/outage", outage},
      {"/__test/reset-throttles", reset_throttles},
  };
  for (auto [path, handler] : kEndpoints) router.test_control(path, handler);
}

}  // namespace devservice
