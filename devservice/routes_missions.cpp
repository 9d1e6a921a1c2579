// The owner's side of missions: create, list, read the entries back, change and delete. Every
// call but delete proves the master password. In test mode, POST /__test/legacy-mission adds a
// mission of the earlier kind (no code, no keys) to an account.
#include "accounts.h"
#include "codec.h"
#include "missions.h"
#include "routes.h"
#include "vault_access.h"

namespace devservice {
namespace {

// Must equal the size open_mission demands of the holder's passAuthKey, or a mission could be
// created that no passcode opens.
constexpr std::size_t kPassAuthKeyBytes = 32;
// Also the floor in update_mission, so an owner cannot end a mission by sending 0; delete_mission
// is the way to do that.
constexpr std::int64_t kMinDurationMs = 60 * 1000;
constexpr std::int64_t kMinIterations = 1;
constexpr std::int64_t kMaxIterations = 16;
// open_mission destroys the mission once its wrong tries reach the chosen limit: with 1 the first
// wrong passcode destroys it, with 10 the tenth does.
constexpr std::int64_t kMinFails = 1;
constexpr std::int64_t kMaxFails = 10;
// The refusal in create_mission spells out the number 100, so the two have to change together.
constexpr std::int64_t kMaxMissionsPerAccount = 100;
// Error texts reach the user as they are.
constexpr const char* kNoSuchMission = "This mission no longer exists. It may have ended.";
constexpr const char* kLegacyUnchangeable =
    "This mission was made with the old Mission Mode and can't be changed. Delete it and make a new one.";

// A whole number above the maximum is picked out first to get a plain sentence: 31 days,
// 2678400000 ms, gives the 30-day text. Anything else goes to require_integer with the same
// bounds.
std::int64_t require_duration(const json& body) {
  auto it = body.find("durationMs");
  if (it != body.end() && it->is_number_integer() && it->get<std::int64_t>() > kMaxMissionDurationMs)
    throw HttpError(400, "A mission can last at most 30 days.");
  return require_integer(body, "durationMs", kMinDurationMs, kMaxMissionDurationMs);
}

// Whether the caller's mission, still running, is of the earlier kind; 404 when there is none.
bool owned_legacy_flag(ApiRequest& call, const std::string& id) {
  auto st = call.db.prepare("SELECT legacy FROM missions WHERE id = ?1 AND account_id = ?2 AND expires_at > ?3");
  st.bind(1, id).bind(2, call.caller.account_id).bind(3, call.now());
  // Another account's mission, an ended one and an unknown id all give this same 404, so the reply
  // does not tell a caller which ids exist.
  if (!st.step()) throw HttpError(404, kNoSuchMission);
  return st.integer(0) != 0;
}

// Every field is checked before the database is touched. Two wrapped keys are kept: wrappedKey
// goes back to the holder from open_mission, ownerKey to the owner from list_missions. The code
// also comes in two forms: the hash that find_by_code looks up, and the envelope that
// list_missions returns.
json create_mission(ApiRequest& call) {
  const json& body = call.body;
  require_master_auth(call);
  const std::string& name = require_mission_name(body);
  const std::string& salt = require_base64(body, "passSalt", kSaltBytes, kSaltBytes);
  std::int64_t iterations = require_integer(body, "passIterations", kMinIterations, kMaxIterations);
  const std::string& pass_key = require_base64(body, "passAuthKey", kPassAuthKeyBytes, kPassAuthKeyBytes);
  const std::string& wrapped_key = require_base64(body, "wrappedKey", kWrappedKeyBytes, kWrappedKeyBytes);
  const std::string& wrapped_iv = require_base64(body, "wrappedKeyIv", kIvBytes, kIvBytes);
  const std::string& owner_key = require_base64(body, "ownerKey", kWrappedKeyBytes, kWrappedKeyBytes);
  const std::string& owner_iv = require_base64(body, "ownerKeyIv", kIvBytes, kIvBytes);
  const std::string& code_hash = require_code_hash(body);
  Envelope code = require_envelope(body, "codeIv", "codeCt");
  std::int64_t duration = require_duration(body);
  std::int64_t max_fails = require_integer(body, "maxFails", kMinFails, kMaxFails);
  std::vector<Envelope> items = require_mission_items(body);

  // The count below does not look at expires_at, so ended missions must go first or they would
  // still take up places in the limit.
  purge_expired_missions(call.db, call.now());
  // Count and insert share one transaction, so two simultaneous calls at 99 missions cannot both
  // pass the check and end at 101.
  Transaction tx(call.db);
  // One reading of the clock serves created_at, expires_at and the reply, so the three agree.
  std::int64_t now = call.now();
  auto count = call.db.prepare("SELECT COUNT(*) FROM missions WHERE account_id = ?1");
  count.bind(1, call.caller.account_id);
  count.step();
  if (count.integer(0) >= kMaxMissionsPerAccount)
    throw HttpError(409, "You already have 100 missions. Delete one to make another.");
  std::string id = random_id();
  auto st = call.db.prepare(
      "INSERT INTO missions (id, account_id, code_hash, name, pass_salt, pass_iterations, pass_auth_hash, wrapped_key, "
      "wrapped_key_iv, owner_key, owner_key_iv, code_iv, code_ct, max_fails, expires_at, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16) ON CONFLICT (code_hash) DO NOTHING");
  st.bind(1, id).bind(2, call.caller.account_id).bind(3, code_hash).bind(4, name).bind(5, salt).bind(6, iterations);
  st.bind_blob(7, pass_auth_hash(pass_key)).bind(8, wrapped_key).bind(9, wrapped_iv).bind(10, owner_key);
  st.bind(11, owner_iv).bind(12, code.iv).bind(13, code.ct).bind(14, max_fails).bind(15, now + duration).bind(16, now);
  st.run();
  // DO NOTHING turns a clash on code_hash into zero changed rows instead of an SQL error. The
  // count has to be read here, before replace_mission_items runs statements of its own.
  if (call.db.changes() == 0) throw HttpError(409, "Another mission already has this code. Please try again.");
  replace_mission_items(call.db, id, items);
  tx.commit();
  return json{{"id", id}, {"expiresAt", now + duration}};
}

// Rows are picked by account alone, with no test of expires_at, so the purge must come before the
// query. Missions created in the same millisecond are ordered by rowid, newest first.
json list_missions(ApiRequest& call) {
  require_master_auth(call);
  purge_expired_missions(call.db, call.now());
  auto st = call.db.prepare(
      "SELECT id, name, (SELECT COUNT(*) FROM mission_items WHERE mission_id = missions.id), expires_at, "
      "last_opened_at, fails, legacy, code_iv, code_ct, owner_key, owner_key_iv FROM missions "
      "WHERE account_id = ?1 ORDER BY created_at DESC, rowid DESC");
  st.bind(1, call.caller.account_id);
  json missions = json::array();
  // Captures the statement by reference and so reads the row the loop stands on. Legacy missions
  // have no values in these columns; null says so, where an empty string would look like data.
  auto text_or_null = [&](int column) { return st.is_null(column) ? json(nullptr) : json(st.text(column)); };
  while (st.step()) {
    missions.push_back(json{{"id", st.text(0)},
                            {"name", st.text(1)},
                            {"itemCount", st.integer(2)},
                            {"expiresAt", st.integer(3)},
                            {"lastOpenedAt", st.is_null(4) ? json(nullptr) : json(st.integer(4))},
                            {"fails", st.integer(5)},
                            {"legacy", st.integer(6) != 0},
                            {"codeIv", text_or_null(7)},
                            {"codeCt", text_or_null(8)},
                            {"ownerKey", text_or_null(9)},
                            {"ownerKeyIv", text_or_null(10)}});
  }
  return json{{"missions", missions}};
}

json mission_items(ApiRequest& call) {
  std::string id = call.path_id(kNoSuchMission);
  require_master_auth(call);
  purge_expired_missions(call.db, call.now());
  // Called just for its 404; the flag is dropped because entries of either kind may be read. It
  // must stay ahead of mission_items_json, which is given the id but not the account.
  owned_legacy_flag(call, id);
  return json{{"items", mission_items_json(call.db, id)}};
}

// Either new entries (with the name) or a new end, counted from now; the code, the passcode and
// the failure limit never change.
json update_mission(ApiRequest& call) {
  std::string id = call.path_id(kNoSuchMission);
  require_master_auth(call);
  const json& body = call.body;
  bool entries = body.contains("items");
  bool extend = body.contains("durationMs");
  // A name sent alone is refused here too, since it is read only together with items.
  if (!entries && !extend) throw HttpError(400, "Nothing to change: send name and items, or durationMs.");
  std::optional<std::string> name;
  std::vector<Envelope> items;
  if (entries) {
    name = require_mission_name(body);
    items = require_mission_items(body);
  }
  std::int64_t duration = extend ? require_duration(body) : 0;

  purge_expired_missions(call.db, call.now());
  Transaction tx(call.db);
  // Checked inside the transaction so that ownership and kind still hold for the writes below,
  // which select the mission by id alone.
  if (owned_legacy_flag(call, id)) throw HttpError(409, kLegacyUnchangeable);
  if (entries) {
    auto st = call.db.prepare("UPDATE missions SET name = ?2 WHERE id = ?1");
    st.bind(1, id).bind(2, *name);
    st.run();
    replace_mission_items(call.db, id, items);
  }
  json reply = json::object();
  if (extend) {
    // The new end replaces the old one and may be earlier: with ten days left, a durationMs of
    // 3600000 ends the mission an hour from now.
    std::int64_t expires = call.now() + duration;
    auto st = call.db.prepare("UPDATE missions SET expires_at = ?2 WHERE id = ?1");
    st.bind(1, id).bind(2, expires);
    st.run();
    reply["expiresAt"] = expires;
  }
  tx.commit();
  return reply;
}

json delete_mission(ApiRequest& call) {
  std::string id = call.path_id(kNoSuchMission);
  purge_expired_missions(call.db, call.now());
  // The account in the condition makes the ownership check and the delete one statement. The
  // legacy flag is not consulted, because deleting is the one change such missions allow.
  auto st = call.db.prepare("DELETE FROM missions WHERE id = ?1 AND account_id = ?2");
  st.bind(1, id).bind(2, call.caller.account_id);
  st.run();
  if (call.db.changes() == 0) throw HttpError(404, kNoSuchMission);
  return json::object();
}

// Leaves the code, passcode and key columns unset; legacy = 1 keeps the row out of find_by_code.
// The field checks sit in the bind calls, ahead of run, so a bad field stores nothing.
json add_legacy_mission(const json& body, Connection& db, Service& service) {
  std::int64_t account = named_account(body, db);
  std::int64_t now = service.clock.now_ms();
  std::string id = random_id();
  auto st = db.prepare(
      "INSERT INTO missions (id, account_id, name, max_fails, expires_at, legacy, created_at) "
      "VALUES (?1, ?2, ?3, 5, ?4, 1, ?5)");
  st.bind(1, id).bind(2, account).bind(3, require_mission_name(body));
  st.bind(4, now + require_duration(body)).bind(5, now);
  st.run();
  return json{{"id", id}};
}

}  // namespace

void register_mission_routes(Router& router) {
  // These handlers read call.caller.account_id, hence api and not the api_public used for the
  // holder's routes.
  router.api(Method::Post, "/api/mission/create", create_mission);
  router.api(Method::Post, "/api/mission/list", list_missions);
  router.api(Method::Post, R"(/api/mission/([^/]+)/items)", mission_items);
  router.api(Method::Post, R"(/api/mission/([^/]+)/update)", update_mission);
  router.api(Method::Delete, R"(/api/mission/([^/]+))", delete_mission);
  router.test_control("/__test/legacy-mission", add_legacy_mission);
}

}  // namespace devservice
