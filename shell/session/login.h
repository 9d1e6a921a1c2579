#pragma once
#include <chrono>
#include <expected>
#include <string>

#include "session/loopback_sign_in.h"
#include "session/session_store.h"

namespace corvane::session {

// Browser sign-in, code exchange, then the token into the store. Blocking.
// On any failure nothing is stored and the previous session stays.
std::expected<void, std::string> login(const BrowserSignIn& sign_in, SessionStore& store,
                                       std::chrono::milliseconds exchange_limit = std::chrono::seconds(20));

}  // namespace corvane::session
