#include "session/login.h"

#include "session/exchange.h"

namespace corvane::session {

std::expected<void, std::string> login(const BrowserSignIn& sign_in, SessionStore& store,
                                       std::chrono::milliseconds exchange_limit) {
  auto code = browser_sign_in(sign_in);
  if (!code) return std::unexpected(code.error());
  auto token = exchange_code(sign_in.origin, code->code, code->verifier, exchange_limit);
  if (!token) return std::unexpected(token.error());
  return store.save(*token);
}

}  // namespace corvane::session
