// The family vault's manifest: written by a member who holds the current family key, after each
// change to the family's records (a rekey stores its new manifest in the same request).
#include "body_fields.h"
#include "family_manifest.h"
#include "manifest_store.h"
#include "routes.h"

namespace devservice {
namespace {

// Gives 0 for a family without a manifest row. Stored revisions start at 1, so 0 is free to mean
// "none yet", and a first write passes the check with prevRev 0.
std::int64_t stored_family_revision(Connection& db, const Family& family) {
  auto st = db.prepare("SELECT rev FROM family_manifests WHERE family_id = ?1");
  st.bind(1, family.id);
  return st.step() ? st.integer(0) : 0;
}

json put_manifest(ApiRequest& call) {
  FamilyRequest request(call, {.sealed = true, .holder = true});
  const Family& family = request.family();
  // The generation comes from the family's record, not from the body, so a client cannot label its
  // manifest with another one. A refusal throws before the commit below.
  store_family_manifest(call.db, family, call.body, family.key_gen);
  request.commit();
  return json::object();
}

}  // namespace

// Without a row the result is JSON null, which open_vault passes on as the manifest's value.
json family_manifest_json(Connection& db, const Family& family) {
  auto st = db.prepare("SELECT rev, key_gen, iv, ct FROM family_manifests WHERE family_id = ?1");
  st.bind(1, family.id);
  if (!st.step()) return nullptr;
  return json{{"rev", st.integer(0)}, {"keyGen", st.integer(1)}, {"iv", st.text(2)}, {"ct", st.text(3)}};
}

// Compare-and-swap on the revision; the caller must commit. key_gen is a parameter because rekey
// stores under the next generation while family.key_gen still holds the old one.
void store_family_manifest(Connection& db, const Family& family, const json& manifest, std::int64_t key_gen) {
  if (!manifest.is_object()) throw HttpError(400, "manifest must be an object");
  std::int64_t prev_rev = require_integer(manifest, "prevRev", 0, kMaxRevision - 1);
  std::int64_t rev = require_integer(manifest, "rev", 1, kMaxRevision);
  // Gaps are accepted: with 4 stored, prevRev 4 and rev 9 pass.
  if (rev <= prev_rev) throw HttpError(400, "rev must be greater than prevRev");
  Envelope sealed = require_manifest_envelope(manifest);
  std::int64_t current = stored_family_revision(db, family);
  // If two writers both send prevRev 5 and rev 6, the second finds 6 stored and gets a 409
  // carrying rev 6.
  if (current != prev_rev) throw HttpError(409, "family manifest revision conflict", json{{"rev", current}});
  auto put = db.prepare(
      "INSERT INTO family_manifests (family_id, rev, key_gen, iv, ct) VALUES (?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT (family_id) DO UPDATE SET rev = excluded.rev, key_gen = excluded.key_gen, iv = excluded.iv, "
      "ct = excluded.ct");
  put.bind(1, family.id).bind(2, rev).bind(3, key_gen).bind(4, sealed.iv).bind(5, sealed.ct);
  put.run();
}

// Revision counting starts over after this: the next store must send prevRev 0.
void drop_family_manifest(Connection& db, const Family& family) {
  auto st = db.prepare("DELETE FROM family_manifests WHERE family_id = ?1");
  st.bind(1, family.id);
  st.run();
}

void register_family_manifest_routes(Router& router) {
  router.api(Method::Put, "/api/family/vault/manifest", put_manifest);
}

}  // namespace devservice
