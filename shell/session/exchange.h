#pragma once
#include <chrono>
#include <expected>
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

}  // namespace corvane::session
