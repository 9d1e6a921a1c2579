// Missions: time-limited encrypted copies of a few entries that a holder opens with a code and a
// passcode. The service keeps only the code's hash, a hash of the passcode's auth key, wrapped
// keys and Envelopes; it deletes a mission when its time is up or after too many wrong passcodes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "body_fields.h"
#include "database.h"

namespace devservice {

inline constexpr std::int64_t kMaxMissionDurationMs = std::int64_t(30) * 24 * 3600 * 1000;
inline constexpr std::size_t kMaxMissionNameChars = 60;

// Deletes every mission whose end has passed; each mission route runs it first, so an ended
// mission is gone before anyone can list, open or change it.
void purge_expired_missions(Connection& db, std::int64_t now);

// `codeHash`: the 64 lower-case hexadecimal digits of a code's hash.
const std::string& require_code_hash(const nlohmann::json& body);
// `name`: at most 60 characters, may be empty.
const std::string& require_mission_name(const nlohmann::json& body);
// `items`: a non-empty array of Envelopes.
std::vector<Envelope> require_mission_items(const nlohmann::json& body);

void replace_mission_items(Connection& db, const std::string& mission_id, const std::vector<Envelope>& items);
nlohmann::json mission_items_json(Connection& db, const std::string& mission_id);

// Hash kept for a passcode's auth key (the decoded 32 bytes), like the master auth key's.
std::string pass_auth_hash(const std::string& pass_auth_key_b64);

}  // namespace devservice
