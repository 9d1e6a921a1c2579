// The sealed vault manifest: stored as sent, replaced only by a compare-and-swap on its revision.
#include "manifest_store.h"

#include "body_fields.h"
#include "routes.h"
#include "test_controls.h"
#include "vault_access.h"

namespace devservice {
namespace {

// Measured in revision numbers, not in rows; see the pruning in store_manifest.
constexpr std::int64_t kKeptRevisions = 20;

json get_manifest(ApiRequest& call) {
  require_master_auth(call);
  std::int64_t account = call.caller.account_id;
  // service.test is tested for null before each use here. A hidden manifest gives the same reply
  // as an account that has none.
  if (call.service.test && call.service.test->hides_manifest(account)) return json{{"manifest", nullptr}};
  auto older = call.service.test ? call.service.test->manifest_rev(account) : std::nullopt;
  // An older revision that is no longer in the history falls through to the current manifest.
  if (older) {
    auto st = call.db.prepare("SELECT rev, iv, ct FROM manifest_history WHERE account_id = ?1 AND rev = ?2");
    st.bind(1, account).bind(2, *older);
    if (st.step()) return json{{"manifest", {{"rev", st.integer(0)}, {"iv", st.text(1)}, {"ct", st.text(2)}}}};
  }
  auto st = call.db.prepare("SELECT rev, iv, ct FROM manifests WHERE account_id = ?1");
  st.bind(1, account);
  if (!st.step()) return json{{"manifest", nullptr}};
  return json{{"manifest", {{"rev", st.integer(0)}, {"iv", st.text(1)}, {"ct", st.text(2)}}}};
}

json put_manifest(ApiRequest& call) {
  // The upper bound is one below rev's, so a greater rev always exists for an accepted prevRev.
  std::int64_t prev_rev = require_integer(call.body, "prevRev", 0, kMaxRevision - 1);
  std::int64_t rev = require_integer(call.body, "rev", 1, kMaxRevision);
  if (rev <= prev_rev) throw HttpError(400, "rev must be greater than prevRev");
  Envelope sealed = require_manifest_envelope(call.body);
  require_master_auth(call);
  std::int64_t account = call.caller.account_id;

  // The check and the write are one transaction: of two writers on the same prevRev one wins.
  Transaction tx(call.db);
  std::int64_t current = stored_revision(call.db, account);
  bool refused = call.service.test && call.service.test->refuses_manifest_writes(account);
  // A refusal set by a test looks like a real conflict, except that the reported rev may equal the
  // prevRev sent.
  if (refused || current != prev_rev) throw HttpError(409, "manifest revision conflict", json{{"rev", current}});
  store_manifest(call.db, account, rev, sealed, call.now());
  tx.commit();
  return json::object();
}

}  // namespace

// Returns 0 when nothing is stored. rotate demands exactly this value plus one, so an account
// without a manifest must rotate with rev 1.
std::int64_t stored_revision(Connection& db, std::int64_t account_id) {
  auto st = db.prepare("SELECT rev FROM manifests WHERE account_id = ?1");
  st.bind(1, account_id);
  return st.step() ? st.integer(0) : 0;
}

// Overwrites without comparing revisions. Callers must check stored_revision first, inside the
// same transaction, as put_manifest and rotate do; otherwise a stale write would replace a newer
// manifest.
void store_manifest(Connection& db, std::int64_t account, std::int64_t rev, const Envelope& sealed, std::int64_t now) {
  auto put = db.prepare(
      "INSERT INTO manifests (account_id, rev, iv, ct, updated_at) VALUES (?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT (account_id) DO UPDATE SET rev = excluded.rev, iv = excluded.iv, ct = excluded.ct, "
      "updated_at = excluded.updated_at");
  put.bind(1, account).bind(2, rev).bind(3, sealed.iv).bind(4, sealed.ct).bind(5, now);
  put.run();
  // The history also receives the current revision, so it can serve this one after later writes
  // replace the row above.
  auto keep = db.prepare(
      "INSERT OR REPLACE INTO manifest_history (account_id, rev, iv, ct) VALUES (?1, ?2, ?3, ?4)");
  keep.bind(1, account).bind(2, rev).bind(3, sealed.iv).bind(4, sealed.ct);
  keep.run();
  // Storing rev 25 deletes 5 and below, leaving at most 6 to 25. Up to rev 20 the bound is zero or
  // less and nothing goes. A jump from 5 to 40 deletes up to 20, so just 40 remains.
  auto prune = db.prepare("DELETE FROM manifest_history WHERE account_id = ?1 AND rev <= ?2");
  prune.bind(1, account).bind(2, rev - kKeptRevisions);
  prune.run();
}

void register_manifest_routes(Router& router) {
  router.api(Method::Post, "/api/vault/manifest/get", get_manifest);
  router.api(Method::Put, "/api/vault/manifest", put_manifest);
}

}  // namespace devservice
