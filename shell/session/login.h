#pragma once
#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "session/loopback_sign_in.h"
#include "session/session_store.h"

namespace corvane::session {

using SignInResult = std::expected<SignInCode, std::string>;
// Runs the blocking browser part where the caller keeps its blocking work; empty: right here.
using BlockingRunner = std::function<SignInResult(std::function<SignInResult()>)>;

// Browser sign-in, code exchange, then the token into the store.
// On any failure nothing is stored and the previous session stays.
std::expected<void, std::string> login(const BrowserSignIn& sign_in, SessionStore& store,
                                       const BlockingRunner& run_blocking = {},
                                       std::chrono::milliseconds exchange_limit = std::chrono::seconds(20));

}  // namespace corvane::session
