// E-mail aliases: masked addresses that forward to the account's address, up to ten per account.
// In test mode, POST /__test/forwarding sets where an account stands with mail routing and
// POST /__test/alias-mail delivers one message to an alias the way the routing would.
#include "accounts.h"
#include "body_fields.h"
#include "codec.h"
#include "forwarding.h"
#include "routes.h"

namespace devservice {
namespace {

// This limit and the label limit below are also written out in create_alias's error texts, so
// change both together.
constexpr std::int64_t kMaxAliases = 10;
constexpr std::size_t kMaxLabelChars = 60;
// Eight characters from a 32-character alphabet give 32^8, about 1.1 trillion, possible addresses
// per domain.
constexpr std::size_t kLocalPartChars = 8;
constexpr int kAddressAttempts = 4;
// Must hold exactly 32 characters (26 letters and 6 digits), because new_address indexes it with
// the low five bits of a byte.
constexpr const char* kAddressAlphabet = "abcdefghijklmnopqrstuvwxyz234567";
// Error texts reach the user as they are.
constexpr const char* kNoSuchAlias = "This alias no longer exists.";

// An account without a row and a stored state that doesn't parse both count as NotConfigured, so
// callers never handle a missing state.
Forwarding forwarding_of(Connection& db, std::int64_t account_id) {
  auto st = db.prepare("SELECT state FROM alias_forwarding WHERE account_id = ?1");
  st.bind(1, account_id);
  if (!st.step()) return Forwarding::NotConfigured;
  return forwarding_from_name(st.text(0)).value_or(Forwarding::NotConfigured);
}

json forwarding_for(ApiRequest& call) {
  return forwarding_json(forwarding_of(call.db, call.caller.account_id), call.caller.email);
}

// Reads columns by position, so it fits only statements built from kAliasColumns, and only after
// step() has returned a row.
json alias_json(Statement& st) {
  return json{{"id", st.text(0)},
              {"alias", st.text(1)},
              {"label", st.text(2)},
              {"emails_forwarded", st.integer(3)},
              {"active", st.integer(4) != 0}};
}

// The column order is what alias_json expects, and the trailing space lets callers append their
// WHERE clause directly.
constexpr const char* kAliasColumns = "SELECT id, address, label, emails_forwarded, active FROM aliases ";

json list_aliases(ApiRequest& call) {
  json aliases = json::array();
  // rowid breaks ties between aliases created in the same instant, keeping the order stable.
  auto st = call.db.prepare(std::string(kAliasColumns) + "WHERE account_id = ?1 ORDER BY created_at DESC, rowid DESC");
  st.bind(1, call.caller.account_id);
  while (st.step()) aliases.push_back(alias_json(st));
  return json{{"aliases", aliases}, {"forwarding", forwarding_for(call)}, {"domain", call.service.options.alias_domain}};
}

std::string new_address(const std::string& domain) {
  std::string local = "vault-";
  // Masking with 31 picks each character equally often, since 256 is a multiple of 32. A byte of
  // 37 gives index 5, "f"; 255 gives index 31, "7".
  for (unsigned char b : random_bytes(kLocalPartChars)) local += kAddressAlphabet[b & 31];
  return local + "@" + domain;
}

json create_alias(ApiRequest& call) {
  std::string label;
  if (call.body.contains("label") && !call.body["label"].is_null()) label = require_string(call.body, "label");
  // The limit counts characters, not bytes, so accented or non-Latin labels get the same room.
  if (utf8_length(label) > kMaxLabelChars) throw HttpError(400, "A label can be at most 60 characters.");
  // Counting and inserting share one transaction, so the count still holds when the row is stored.
  // Each throw below leaves before the commit.
  Transaction tx(call.db);
  auto count = call.db.prepare("SELECT COUNT(*) FROM aliases WHERE account_id = ?1");
  count.bind(1, call.caller.account_id);
  count.step();
  // Switched-off aliases count too; only deleting one frees a place.
  if (count.integer(0) >= kMaxAliases)
    throw HttpError(409, "You already have 10 aliases, the most an account can have. Delete one to create another.");
  std::string id = random_id();
  std::string address;
  // A taken address makes the INSERT do nothing and changes() return 0, so the loop draws another,
  // up to four times. The id can be reused because a failed attempt stores no row.
  for (int attempt = 0; attempt < kAddressAttempts && address.empty(); ++attempt) {
    std::string candidate = new_address(call.service.options.alias_domain);
    auto st = call.db.prepare(
        "INSERT INTO aliases (id, account_id, address, label, created_at) VALUES (?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT (address) DO NOTHING");
    st.bind(1, id).bind(2, call.caller.account_id).bind(3, candidate).bind(4, label).bind(5, call.now());
    st.run();
    if (call.db.changes() == 1) address = candidate;
  }
  if (address.empty()) throw HttpError(503, "Couldn't find a free alias address. Please try again.");
  tx.commit();
  // The INSERT sets neither emails_forwarded nor active, so this reply relies on the table's
  // defaults being 0 and 1.
  return json{{"id", id}, {"alias", address}, {"label", label}, {"emails_forwarded", 0}, {"active", true},
              {"forwarding", forwarding_for(call)}};
}

json toggle_alias(ApiRequest& call) {
  std::string id = call.path_id(kNoSuchAlias);
  // 1 - active turns 1 into 0 and 0 into 1, so sending the request twice restores the old state.
  // Matching on the account as well gives someone else's alias the same 404 as a missing one.
  auto st = call.db.prepare("UPDATE aliases SET active = 1 - active WHERE id = ?1 AND account_id = ?2");
  st.bind(1, id).bind(2, call.caller.account_id);
  st.run();
  if (call.db.changes() == 0) throw HttpError(404, kNoSuchAlias);
  auto row = call.db.prepare(std::string(kAliasColumns) + "WHERE id = ?1 AND account_id = ?2");
  row.bind(1, id).bind(2, call.caller.account_id);
  // No transaction spans the update and this read, so the alias may have been deleted in between.
  if (!row.step()) throw HttpError(404, kNoSuchAlias);
  return alias_json(row);
}

json delete_alias(ApiRequest& call) {
  std::string id = call.path_id(kNoSuchAlias);
  auto st = call.db.prepare("DELETE FROM aliases WHERE id = ?1 AND account_id = ?2");
  st.bind(1, id).bind(2, call.caller.account_id);
  st.run();
  if (call.db.changes() == 0) throw HttpError(404, kNoSuchAlias);
  return json::object();
}

// The confirmation mail itself is the routing's to send; the service records the request.
json resend_verification(ApiRequest& call) {
  // Only a pending address gets past these two checks. That state can only come from a stored row,
  // so the UPDATE below has one to change and needs no insert.
  Forwarding state = forwarding_of(call.db, call.caller.account_id);
  if (state == Forwarding::NotConfigured)
    throw HttpError(409, "Forwarding isn't configured on the server yet, so there is nothing to verify.");
  if (state == Forwarding::Verified) throw HttpError(409, "Your address is already verified.");
  auto st = call.db.prepare("UPDATE alias_forwarding SET resent_at = ?2 WHERE account_id = ?1");
  st.bind(1, call.caller.account_id).bind(2, call.now());
  st.run();
  return json{{"forwarding", forwarding_for(call)}};
}

json set_forwarding(const json& body, Connection& db, Service&) {
  std::int64_t account = named_account(body, db);
  auto state = forwarding_from_name(require_string(body, "state"));
  if (!state) throw HttpError(400, "state must be none, pending or verified");
  // The upsert lets a test move an account between states repeatedly; an existing row keeps its
  // resent_at.
  auto st = db.prepare(
      "INSERT INTO alias_forwarding (account_id, state) VALUES (?1, ?2) "
      "ON CONFLICT (account_id) DO UPDATE SET state = excluded.state");
  st.bind(1, account).bind(2, forwarding_name(*state));
  st.run();
  return json::object();
}

// An unknown address is a 404, but an alias that is switched off or lacks working forwarding is a
// normal reply with delivered false and an unchanged counter.
json deliver_mail(const json& body, Connection& db, Service&) {
  const std::string& address = require_string(body, "alias");
  // One transaction covers the alias, the forwarding state and the counter, so the decision and
  // the count agree.
  Transaction tx(db);
  auto st = db.prepare("SELECT id, account_id, active FROM aliases WHERE address = ?1");
  st.bind(1, address);
  if (!st.step()) throw HttpError(404, "no such alias");
  std::string id = st.text(0);
  std::int64_t account = st.integer(1);
  bool active = st.integer(2) != 0;
  bool delivered = alias_delivers(active, forwarding_of(db, account));
  if (delivered) {
    auto count = db.prepare("UPDATE aliases SET emails_forwarded = emails_forwarded + 1 WHERE id = ?1");
    count.bind(1, id);
    count.run();
  }
  tx.commit();
  return json{{"delivered", delivered}};
}

}  // namespace

void register_alias_routes(Router& router) {
  router.api(Method::Get, "/api/aliases", list_aliases);
  router.api(Method::Post, "/api/aliases", create_alias);
  router.api(Method::Post, "/api/aliases/verify/resend", resend_verification);
  // [^/]+ cannot cross a slash, so an id is a single path segment.
  router.api(Method::Patch, R"(/api/aliases/([^/]+)/toggle)", toggle_alias);
  router.api(Method::Delete, R"(/api/aliases/([^/]+))", delete_alias);
  // Test controls receive the body, database and service but no caller, which is why
  // set_forwarding takes the account from the body.
  router.test_control("/__test/forwarding", set_forwarding);
  router.test_control("/__test/alias-mail", deliver_mail);
}

}  // namespace devservice
