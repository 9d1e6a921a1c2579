/*
 * Chains the browser sign-in, the code exchange and the store, stopping at the first error and
 * passing its text on unchanged.
 */
#include "session/login.h"

#include "session/exchange.h"

namespace corvane::session {

std::expected<void, std::string> login(const BrowserSignIn& sign_in, SessionStore& store,
                                       const BlockingRunner& run_blocking, std::chrono::milliseconds exchange_limit) {
  // Holds sign_in by reference, so it must not run after login returns.
  auto browser_part = [&sign_in] { return browser_sign_in(sign_in); };
  auto code = run_blocking ? run_blocking(browser_part) : browser_part();
  if (!code) return std::unexpected(code.error());
  auto token = exchange_code(sign_in.origin, code->code, code->verifier, exchange_limit);
  if (!token) return std::unexpected(token.error());
  return store.save(*token);
}

}  // namespace corvane::session
