/*
 * Checks the mission fields of a request body and stores, lists and expires missions in the
 * database. The `require_` functions throw a 400 on bad input, so a handler can run them before it
 * writes anything. Items are written with their list position and read back by it, which keeps the
 * order the client sent.
 */
#include "missions.h"

#include <algorithm>

#include "codec.h"
#include "http_api.h"

namespace devservice {
namespace {

constexpr std::size_t kCodeHashDigits = 64;
constexpr std::size_t kMaxMissionItems = 500;

}  // namespace

void purge_expired_missions(Connection& db, std::int64_t now) {
  // The end is exclusive: a mission with `expires_at` equal to `now` is already deleted.
  auto st = db.prepare("DELETE FROM missions WHERE expires_at <= ?1");
  st.bind(1, now);
  st.run();
}

// The result refers to the string inside `body`, so it must not outlive it.
const std::string& require_code_hash(const nlohmann::json& body) {
  const std::string& hash = require_string(body, "codeHash");
  bool hex = std::all_of(hash.begin(), hash.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  // The length test also refuses an empty string, for which `all_of` is true.
  if (hash.size() != kCodeHashDigits || !hex) throw HttpError(400, "codeHash must be 64 lower-case hexadecimal digits");
  return hash;
}

const std::string& require_mission_name(const nlohmann::json& body) {
  const std::string& name = require_string(body, "name");
  // The limit counts characters, not bytes, so 60 two-byte letters still pass.
  if (utf8_length(name) > kMaxMissionNameChars) throw HttpError(400, "A mission's name can be at most 60 characters.");
  return name;
}

std::vector<Envelope> require_mission_items(const nlohmann::json& body) {
  auto it = body.find("items");
  if (it == body.end() || !it->is_array()) throw HttpError(400, "items must be an array of envelopes");
  if (it->empty()) throw HttpError(400, "A mission needs at least one entry.");
  if (it->size() > kMaxMissionItems) throw HttpError(400, "A mission can hold at most 500 entries.");
  std::vector<Envelope> items;
  for (const auto& item : *it) {
    if (!item.is_object()) throw HttpError(400, "items must be an array of envelopes");
    items.push_back(require_envelope(item));
  }
  return items;
}

// Clears the old list and inserts the new one in separate statements. No transaction is opened
// here, so the caller has to hold one for the swap to be all or nothing.
void replace_mission_items(Connection& db, const std::string& mission_id, const std::vector<Envelope>& items) {
  auto clear = db.prepare("DELETE FROM mission_items WHERE mission_id = ?1");
  clear.bind(1, mission_id);
  clear.run();
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto st = db.prepare("INSERT INTO mission_items (mission_id, seq, iv, ct) VALUES (?1, ?2, ?3, ?4)");
    st.bind(1, mission_id).bind(2, std::int64_t(i)).bind(3, items[i].iv).bind(4, items[i].ct);
    st.run();
  }
}

nlohmann::json mission_items_json(Connection& db, const std::string& mission_id) {
  nlohmann::json items = nlohmann::json::array();
  auto st = db.prepare("SELECT iv, ct FROM mission_items WHERE mission_id = ?1 ORDER BY seq");
  st.bind(1, mission_id);
  while (st.step()) items.push_back({{"iv", st.text(0)}, {"ct", st.text(1)}});
  return items;
}

std::string pass_auth_hash(const std::string& pass_auth_key_b64) {
  // 32 bytes of HKDF output: one SHA-256 keeps it out of the store.
  return sha256(*base64_decode(pass_auth_key_b64));
}

}  // namespace devservice
