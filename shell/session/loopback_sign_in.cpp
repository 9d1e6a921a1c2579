#include "session/loopback_sign_in.h"

#include <optional>

#include "session/callback.h"

namespace corvane::session {

LoginCancel& login_cancel() {
  static LoginCancel cancel;
  return cancel;
}

std::expected<SignInCode, std::string> browser_sign_in(const BrowserSignIn& options) {
  // Closed on every way out by its destructor; later requests to the port are refused.
  auto listener = LoopbackListener::open(options.limits);
  if (!listener) return std::unexpected("could not start local login listener: " + listener.error());
  const unsigned port = listener->port();
  if (port == 0) return std::unexpected(std::string("unexpected loopback address"));

  auto state = random_hex(24, options.entropy);
  if (!state) return std::unexpected(state.error());
  auto verifier = random_hex(32, options.entropy);
  if (!verifier) return std::unexpected(verifier.error());
  const std::string url = sign_in_url(options.origin, redirect_url(port, *state), code_challenge(*verifier));

  options.cancel->reset();
  if (auto checked = check_sign_in_url(url, options.origin); !checked) return std::unexpected(checked.error());
  if (!options.open_browser || !options.open_browser(url)) {
    return std::unexpected(std::string("could not open the system browser"));
  }

  using Clock = LoopbackListener::Clock;
  const auto deadline = Clock::now() + options.time_limit;
  std::optional<CallbackDecision> ending;
  auto answer = [&](std::string_view target) {
    CallbackDecision decision = decide_callback(target, *state);
    HttpReply reply{decision.status, decision.content_type, decision.body};
    if (decision.outcome != CallbackDecision::Outcome::keep_waiting) ending = std::move(decision);
    return reply;
  };
  // One request at a time, on this thread: the listener never waits longer than one poll,
  // so a cancel, the deadline or the code each end the attempt at once.
  while (!ending) {
    if (options.cancel->consume()) return std::unexpected(std::string("cancelled"));
    auto now = Clock::now();
    if (now > deadline) return std::unexpected(std::string("login timed out"));
    auto served = listener->serve_one(std::min<Clock::time_point>(now + options.poll, deadline), answer);
    if (!served) return std::unexpected("login listener error: " + served.error());
    if (!*served && Clock::now() >= deadline) {
      return std::unexpected(std::string("login timed out \u2014 no response from browser"));
    }
  }
  if (ending->outcome == CallbackDecision::Outcome::cancelled) return std::unexpected(std::string("cancelled"));
  return SignInCode{std::move(ending->code), std::move(*verifier)};
}

}  // namespace corvane::session
