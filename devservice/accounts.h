// Accounts and sessions. Session tokens are 32 random bytes; only their SHA-256 is stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "database.h"
#include "http_api.h"

namespace devservice {

// Lower-cased, trimmed e-mail address, or none when it does not look like one.
std::optional<std::string> normalize_email(const std::string& text);

struct Account {
  std::int64_t id = 0;
  std::string email;
  std::optional<std::string> password_hash;
};

std::optional<Account> find_account(Connection& db, const std::string& email);
// The account a test control names by the body's `email`: 400 for a malformed address, 404 for none.
std::int64_t named_account(const nlohmann::json& body, Connection& db);
std::int64_t create_account(Connection& db, const std::string& email, const std::optional<std::string>& password_hash,
                            std::int64_t now);

// Returns the new session's token (the only time it exists in the clear).
std::string create_session(Connection& db, std::int64_t account_id, const std::string& client, std::int64_t now);
// The signed-in session the token names, unless it has ended: unused for longer than `idle_ms`, or
// older than `lifetime_ms`. An ended session is deleted, so it cannot come back.
std::optional<Caller> session_for_token(Connection& db, const std::string& token, std::int64_t now,
                                        std::int64_t idle_ms, std::int64_t lifetime_ms);
// Signs the account out everywhere but the caller's session; returns how many sessions ended.
std::int64_t end_other_sessions(Connection& db, const Caller& caller);
// Records the device and app headers sent with a signed-in call.
void record_client(Connection& db, const Caller& caller, const std::string& device, const std::string& app,
                   std::int64_t now);

// Argon2id through libsodium's string format.
std::string hash_password(const std::string& password);
bool password_matches(const std::string& hash, const std::string& password);

}  // namespace devservice
