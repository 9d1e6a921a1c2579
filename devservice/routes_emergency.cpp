// Emergency access between accounts. A grantor invites a contact by e-mail; the contact accepts;
// the grantor wraps the vault key to the contact's public key, which makes a grant. The grantee
// may request access, which opens after the grant's waiting period unless the grantor declines
// first, or at once when the grantor approves. The vault is handed out only then: the page shows
// what the service decides here. A decline or a revocation arms the grant again; a vault key
// rotation ends every grant of the vault (routes_keys.cpp).
#include <array>
#include <algorithm>

#include "accounts.h"
#include "body_fields.h"
#include "codec.h"
#include "emergency.h"
#include "item_records.h"
#include "keypairs.h"
#include "routes.h"
#include "vault_access.h"

namespace devservice {
namespace {

constexpr std::array<std::int64_t, 5> kWaitDays = {1, 3, 7, 14, 30};
constexpr std::int64_t kDayMs = 24 * 3600 * 1000;
// Trusted contacts and open invitations of one grantor together; each invitation mails someone.
constexpr std::int64_t kMaxContacts = 20;
// RSA-OAEP with a 2048-bit key; larger keys give longer ciphertexts.
constexpr std::size_t kMinWrappedBytes = 128;
constexpr std::size_t kMaxWrappedBytes = 1024;

constexpr const char* kArmed = "active";
constexpr const char* kRequested = "requested";
constexpr const char* kApproved = "approved";

// Error texts reach the user as they are.
constexpr const char* kNoSuchInvite = "This invitation no longer exists.";
constexpr const char* kNoSuchContact = "This emergency contact no longer exists.";
constexpr const char* kNoVaultYet = "Set up your vault first.";

json key_or_null(const std::optional<std::string>& key) { return key ? json(*key) : json(nullptr); }
json time_or_null(const std::optional<std::int64_t>& ms) { return ms ? json(*ms) : json(nullptr); }

// The service keeps no display names: the page shows the e-mail address in their place.
json person(const std::string& id, const std::string& email) {
  return json{{"id", id}, {"name", ""}, {"email", email}};
}

json invite(ApiRequest& call) {
  auto email = normalize_email(require_string(call.body, "email"));
  if (!email) throw HttpError(400, "Enter a valid e-mail address.");
  std::int64_t wait_days = require_integer(call.body, "waitDays", 1, 30);
  if (std::find(kWaitDays.begin(), kWaitDays.end(), wait_days) == kWaitDays.end())
    throw HttpError(400, "waitDays must be 1, 3, 7, 14 or 30");
  if (*email == call.caller.email) throw HttpError(400, "You can't be your own emergency contact.");
  Transaction tx(call.db);
  require_vault(call, kNoVaultYet);
  auto granted = call.db.prepare(
      "SELECT 1 FROM emergency_grants g JOIN accounts a ON a.id = g.grantee_id WHERE g.grantor_id = ?1 AND a.email = ?2");
  granted.bind(1, call.caller.account_id).bind(2, *email);
  if (granted.step()) throw HttpError(409, "That person is already one of your trusted contacts.");
  auto held = call.db.prepare(
      "SELECT (SELECT COUNT(*) FROM emergency_invites WHERE grantor_id = ?1) + "
      "(SELECT COUNT(*) FROM emergency_grants WHERE grantor_id = ?1)");
  held.bind(1, call.caller.account_id);
  held.step();
  if (held.integer(0) >= kMaxContacts)
    throw HttpError(409, "You can have at most 20 trusted contacts and invitations. Remove one to invite someone else.");
  auto st = call.db.prepare(
      "INSERT INTO emergency_invites (id, grantor_id, grantee_email, wait_days, created_at) VALUES (?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT (grantor_id, grantee_email) DO NOTHING");
  st.bind(1, random_id()).bind(2, call.caller.account_id).bind(3, *email).bind(4, wait_days).bind(5, call.now());
  st.run();
  if (call.db.changes() == 0) throw HttpError(409, "That person has already been invited.");
  tx.commit();
  return json::object();
}

json cancel_invite(ApiRequest& call) {
  auto st = call.db.prepare("DELETE FROM emergency_invites WHERE id = ?1 AND grantor_id = ?2");
  st.bind(1, call.path_id(kNoSuchInvite)).bind(2, call.caller.account_id);
  st.run();
  if (call.db.changes() == 0) throw HttpError(404, kNoSuchInvite);
  return json::object();
}

// Only the invited address answers, and only while the invitation is open.
json accept_invite(ApiRequest& call) {
  auto st = call.db.prepare(
      "UPDATE emergency_invites SET accepted = 1 WHERE id = ?1 AND grantee_email = ?2 AND accepted = 0");
  st.bind(1, call.path_id(kNoSuchInvite)).bind(2, call.caller.email);
  st.run();
  if (call.db.changes() == 0) throw HttpError(404, kNoSuchInvite);
  return json::object();
}

json decline_invite(ApiRequest& call) {
  auto st = call.db.prepare("DELETE FROM emergency_invites WHERE id = ?1 AND grantee_email = ?2 AND accepted = 0");
  st.bind(1, call.path_id(kNoSuchInvite)).bind(2, call.caller.email);
  st.run();
  if (call.db.changes() == 0) throw HttpError(404, kNoSuchInvite);
  return json::object();
}

// The grantor wraps the vault key to the accepted invitee's public key and signs the hand-out; the
// grant remembers the key generation it opens, and keeps the invitation's id, which the signature
// names.
json add_contact(ApiRequest& call) {
  const std::string& invite_id = require_string(call.body, "inviteId");
  const std::string& wrapped = require_base64(call.body, "wrappedVaultKey", kMinWrappedBytes, kMaxWrappedBytes);
  std::optional<std::string> signature = optional_signature(call.body);
  if (!call.body.contains("keyGen")) throw HttpError(400, "keyGen must be an integer");
  Transaction tx(call.db);
  Vault vault = require_vault(call, kNoVaultYet);
  // A key wrapped before another device's rotation would open nothing the grant is meant for.
  require_current_key(call.body, vault);
  auto inv = call.db.prepare(
      "SELECT i.wait_days, a.id FROM emergency_invites i JOIN accounts a ON a.email = i.grantee_email "
      "WHERE i.id = ?1 AND i.grantor_id = ?2 AND i.accepted = 1");
  inv.bind(1, invite_id).bind(2, call.caller.account_id);
  if (!inv.step()) throw HttpError(404, kNoSuchInvite);
  std::int64_t wait_days = inv.integer(0);
  std::int64_t grantee = inv.integer(1);
  auto grant = call.db.prepare(
      "INSERT INTO emergency_grants (id, grantor_id, grantee_id, wait_days, wrapped_key, key_gen, status, created_at, "
      "signature) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT DO NOTHING");
  grant.bind(1, invite_id).bind(2, call.caller.account_id).bind(3, grantee).bind(4, wait_days).bind(5, wrapped);
  grant.bind(6, vault.key_gen).bind(7, kArmed).bind(8, call.now()).bind(9, signature);
  grant.run();
  if (call.db.changes() == 0) throw HttpError(409, "That person is already one of your trusted contacts.");
  auto done = call.db.prepare("DELETE FROM emergency_invites WHERE id = ?1");
  done.bind(1, invite_id);
  done.run();
  tx.commit();
  return json::object();
}

json list_contacts(ApiRequest& call) {
  std::int64_t me = call.caller.account_id;
  json grantor = json::array();
  auto mine = call.db.prepare(
      "SELECT g.id, a.email, g.status, g.wait_days, g.unlock_at, a.id FROM emergency_grants g "
      "JOIN accounts a ON a.id = g.grantee_id WHERE g.grantor_id = ?1 ORDER BY g.created_at, g.id");
  mine.bind(1, me);
  while (mine.step()) {
    json g = person(mine.text(0), mine.text(1));
    g.update(json{{"status", mine.text(2)}, {"waitDays", mine.integer(3)}, {"unlockAt", time_or_null(mine.optional_integer(4))}});
    g.update(served_keys(call.db, call.service, mine.integer(5)));
    grantor.push_back(g);
  }
  json invites = json::array();
  auto out = call.db.prepare(
      "SELECT i.id, i.grantee_email, i.accepted, a.id FROM emergency_invites i "
      "LEFT JOIN accounts a ON a.email = i.grantee_email WHERE i.grantor_id = ?1 ORDER BY i.created_at, i.id");
  out.bind(1, me);
  while (out.step()) {
    json i = person(out.text(0), out.text(1));
    bool accepted = out.integer(2) != 0 && !out.is_null(3);
    i["status"] = accepted ? "accepted" : "pending";
    if (accepted) i.update(served_keys(call.db, call.service, out.integer(3)));
    invites.push_back(i);
  }
  json grantee = json::array();
  auto theirs = call.db.prepare(
      "SELECT g.id, a.email, g.status, g.wait_days, g.unlock_at, a.id FROM emergency_grants g "
      "JOIN accounts a ON a.id = g.grantor_id WHERE g.grantee_id = ?1 ORDER BY g.created_at, g.id");
  theirs.bind(1, me);
  while (theirs.step()) {
    json g = person(theirs.text(0), theirs.text(1));
    g.update(json{{"status", theirs.text(2)}, {"waitDays", theirs.integer(3)}, {"unlockAt", time_or_null(theirs.optional_integer(4))}});
    g.update(served_keys(call.db, call.service, theirs.integer(5)));
    grantee.push_back(g);
  }
  json incoming = json::array();
  auto in = call.db.prepare(
      "SELECT i.id, a.email, i.wait_days FROM emergency_invites i JOIN accounts a ON a.id = i.grantor_id "
      "WHERE i.grantee_email = ?1 AND i.accepted = 0 ORDER BY i.created_at, i.id");
  in.bind(1, call.caller.email);
  while (in.step()) {
    json i = person(in.text(0), in.text(1));
    i["waitDays"] = in.integer(2);
    incoming.push_back(i);
  }
  return json{{"grantor", grantor}, {"invites", invites}, {"grantee", grantee}, {"incoming", incoming}};
}

json remove_contact(ApiRequest& call) {
  auto st = call.db.prepare("DELETE FROM emergency_grants WHERE id = ?1 AND grantor_id = ?2");
  st.bind(1, call.path_id(kNoSuchContact)).bind(2, call.caller.account_id);
  st.run();
  if (call.db.changes() == 0) throw HttpError(404, kNoSuchContact);
  return json::object();
}

// The grantee asks; the waiting period starts now.
json request_access(ApiRequest& call) {
  std::string id = call.path_id(kNoSuchContact);
  Transaction tx(call.db);
  auto st = call.db.prepare("SELECT status, wait_days FROM emergency_grants WHERE id = ?1 AND grantee_id = ?2");
  st.bind(1, id).bind(2, call.caller.account_id);
  if (!st.step()) throw HttpError(404, kNoSuchContact);
  if (st.text(0) != kArmed) throw HttpError(409, "Access has already been requested.");
  std::int64_t unlock_at = call.now() + st.integer(1) * kDayMs;
  auto up = call.db.prepare("UPDATE emergency_grants SET status = ?2, unlock_at = ?3 WHERE id = ?1");
  up.bind(1, id).bind(2, kRequested).bind(3, unlock_at);
  up.run();
  tx.commit();
  return json::object();
}

json approve(ApiRequest& call) {
  auto st = call.db.prepare(
      "UPDATE emergency_grants SET status = ?3 WHERE id = ?1 AND grantor_id = ?2 AND status = ?4");
  st.bind(1, call.path_id(kNoSuchContact)).bind(2, call.caller.account_id).bind(3, kApproved).bind(4, kRequested);
  st.run();
  if (call.db.changes() == 0) throw HttpError(409, "There is no pending request to approve.");
  return json::object();
}

// Declines a request, or revokes granted access, even once the waiting period has passed: the
// grant is armed again and opens nothing until a new request.
json reject(ApiRequest& call) {
  auto st = call.db.prepare(
      "UPDATE emergency_grants SET status = ?3, unlock_at = NULL WHERE id = ?1 AND grantor_id = ?2 "
      "AND status IN (?4, ?5)");
  st.bind(1, call.path_id(kNoSuchContact)).bind(2, call.caller.account_id).bind(3, kArmed);
  st.bind(4, kRequested).bind(5, kApproved);
  st.run();
  if (call.db.changes() == 0) throw HttpError(409, "There is no request or access to decline.");
  return json::object();
}

json open_vault(ApiRequest& call) {
  std::string id = call.path_id(kNoSuchContact);
  auto st = call.db.prepare(
      "SELECT grantor_id, wrapped_key, key_gen, status, unlock_at, signature FROM emergency_grants "
      "WHERE id = ?1 AND grantee_id = ?2");
  st.bind(1, id).bind(2, call.caller.account_id);
  if (!st.step()) throw HttpError(404, kNoSuchContact);
  std::int64_t grantor = st.integer(0);
  std::string wrapped = st.text(1);
  std::int64_t key_gen = st.integer(2);
  std::string status = st.text(3);
  std::optional<std::int64_t> unlock_at = st.optional_integer(4);
  std::optional<std::string> signature = st.optional_text(5);
  bool open = status == kApproved || (status == kRequested && unlock_at && call.now() >= *unlock_at);
  if (!open) throw HttpError(403, "Emergency access to this vault is not available.");
  // A rotation ends grants; one that somehow outlived it would wrap a retired key.
  auto vault = find_vault(call.db, grantor);
  if (!vault || vault->key_gen != key_gen) throw HttpError(404, kNoSuchContact);
  json items = json::array();
  for (const auto& record : stored_item_records(call.db, grantor)) items.push_back(to_json(record));
  // The grantor's manifest, which the grantee opens with the same key, tells the form each record was sealed in.
  json manifest = nullptr;
  auto sealed = call.db.prepare("SELECT rev, iv, ct FROM manifests WHERE account_id = ?1");
  sealed.bind(1, grantor);
  if (sealed.step()) manifest = json{{"rev", sealed.integer(0)}, {"iv", sealed.text(1)}, {"ct", sealed.text(2)}};
  json reply{{"wrappedVaultKey", wrapped}, {"keyGen", key_gen}, {"items", items}, {"signature", key_or_null(signature)},
             {"manifest", manifest}};
  reply.update(served_keys(call.db, call.service, grantor));
  return reply;
}

}  // namespace

void end_emergency_grants(Connection& db, std::int64_t grantor_id) {
  auto st = db.prepare("DELETE FROM emergency_grants WHERE grantor_id = ?1");
  st.bind(1, grantor_id);
  st.run();
}

void register_emergency_routes(Router& router) {
  router.api(Method::Post, "/api/emergency/invites", invite);
  router.api(Method::Delete, R"(/api/emergency/invites/([^/]+))", cancel_invite);
  router.api(Method::Post, R"(/api/emergency/invites/([^/]+)/accept)", accept_invite);
  router.api(Method::Post, R"(/api/emergency/invites/([^/]+)/decline)", decline_invite);
  router.api(Method::Get, "/api/emergency/contacts", list_contacts);
  router.api(Method::Post, "/api/emergency/contacts", add_contact);
  router.api(Method::Delete, R"(/api/emergency/contacts/([^/]+))", remove_contact);
  router.api(Method::Post, R"(/api/emergency/contacts/([^/]+)/request)", request_access);
  router.api(Method::Post, R"(/api/emergency/contacts/([^/]+)/approve)", approve);
  router.api(Method::Post, R"(/api/emergency/contacts/([^/]+)/reject)", reject);
  router.api(Method::Get, R"(/api/emergency/contacts/([^/]+)/vault)", open_vault);
}

}  // namespace devservice
