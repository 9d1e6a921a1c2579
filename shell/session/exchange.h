#pragma once
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "session/sign_in_url.h"

namespace corvane::session {

// The reply rules of the code exchange, in order: the body must be a JSON
// object whatever the status; a 2xx with a non-empty token succeeds; otherwise
// the service's error text, or a fixed one.
std::expected<std::string, std::string> read_token_reply(long status, std::string_view body);

// POSTs the code and verifier to the service and returns the session token.
std::expected<std::string, std::string> exchange_code(const ServiceOrigin& origin, const std::string& code,
                                                      const std::string& verifier,
                                                      std::chrono::milliseconds time_limit = std::chrono::seconds(20));

// Ends the session at the service: POST /api/account/logout with the token. A 2xx or a 401
// (the token is already unknown there) is success; anything else, or no reply in time, fails.
std::expected<void, std::string> revoke_token(const ServiceOrigin& origin, const std::string& token,
                                              std::chrono::milliseconds time_limit = std::chrono::seconds(5));

// How the application revokes a token; null: sign-out forgets it only locally.
using RevokeToken = std::function<std::expected<void, std::string>(const std::string& token)>;

}  // namespace corvane::session
