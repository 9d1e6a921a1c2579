/*
 * Connects the shell's commands to the saved session token and the browser sign-in. Commands that
 * read the keyring or the machine id hand that work to on_blocking_pool and wait, getting a thrown
 * exception back as an error string. login_command passes the same helper into session::login, so
 * the blocking parts of a sign-in take that route too. end_session differs: it uses the store on
 * the calling thread and leaves only the revocation to the worker pool.
 */
#include "app/session_commands.h"

#include <cstdio>
#include <exception>
#include <optional>

#include "app/app_context.h"
#include "session/device_id.h"
#include "session/login.h"
#include "session/session_store.h"

namespace corvane::app {
namespace {

// Runs fn on the blocking pool and waits; a task that ends abnormally becomes its description.
template <class F>
auto on_blocking_pool(AppContext& ctx, F fn) -> std::expected<std::invoke_result_t<F>, std::string> {
  try {
    // run_and_wait stores whatever fn throws in its future and rethrows it on this waiting thread,
    // so the handlers below see failures from the pool's thread.
    return ctx.blocking.run_and_wait(std::move(fn));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("task ended abnormally"));
  }
}

}  // namespace

CommandResult login_command(AppContext& ctx) {
  if (!ctx.session_store) return std::unexpected(not_available);
  auto origin = session::parse_service_origin(ctx.service_origin);
  if (!origin) return std::unexpected(origin.error());
  session::BrowserSignIn sign_in;
  sign_in.origin = *origin;
  sign_in.open_browser = [&ctx](const std::string& url) { return ctx.opener.open_and_wait(url).has_value(); };
  // Flattens two layers of failure into one SignInResult: the outer error means the task threw,
  // the inner one is what part itself returned.
  auto run_blocking = [&ctx](std::function<session::SignInResult()> part) -> session::SignInResult {
    auto result = on_blocking_pool(ctx, std::move(part));
    if (!result) return std::unexpected(result.error());
    return std::move(*result);
  };
  auto done = session::login(sign_in, *ctx.session_store, run_blocking);
  if (!done) return std::unexpected(done.error());
  return nullptr;
}

CommandResult cancel_login_command(AppContext&) {
  session::login_cancel().request();
  return nullptr;
}

CommandResult has_session_command(AppContext& ctx) {
  if (!ctx.session_store) return false;
  auto token = on_blocking_pool(ctx, [&ctx] { return ctx.session_store->load(); });
  // A failed read and an empty store both answer false here, while load_session_token reports them
  // with different errors.
  return token && token->has_value();
}

std::expected<std::string, std::string> load_session_token(AppContext& ctx) {
  const std::string none = "no saved session";
  if (!ctx.session_store) return std::unexpected(none);
  auto token = on_blocking_pool(ctx, [&ctx] { return ctx.session_store->load(); });
  if (!token) return std::unexpected(token.error());
  // token is an optional inside an expected: one star reaches the optional, two reach the string.
  if (!*token) return std::unexpected(none);
  return std::move(**token);
}

std::string read_device_id(AppContext& ctx) {
  if (!ctx.machine_id) return {};
  auto id = on_blocking_pool(ctx, [&ctx] { return session::device_id(*ctx.machine_id, ctx.device_id_app_key); });
  return id ? *id : std::string();
}

void end_session(AppContext& ctx) {
  if (!ctx.session_store) return;
  // Read before clear() removes it, because the revocation below still needs the token.
  std::optional<std::string> token = ctx.session_store->load();
  ctx.session_store->clear();
  if (!token || !ctx.revoke_token) return;
  ctx.workers.submit([revoke = ctx.revoke_token, token = std::move(*token)] {
    if (auto ended = revoke(token); !ended) std::fprintf(stderr, "sign-out: %s\n", ended.error().c_str());
  });
}

}  // namespace corvane::app
