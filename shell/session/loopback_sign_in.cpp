#include "session/loopback_sign_in.h"

#include <httplib.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "session/callback.h"

namespace corvane::session {
namespace {

using Clock = std::chrono::steady_clock;

// Shared by the waiting loop and the listener's worker threads.
struct Attempt {
  std::mutex mutex;
  std::condition_variable changed;
  std::string state;
  std::optional<CallbackDecision> ending;  // the request that ended the attempt
  bool listener_failed = false;
  bool over = false;  // the loop has returned; nothing more is decided
};

httplib::Server::HandlerResponse answer(Attempt& attempt, const httplib::Request& request,
                                        httplib::Response& response) {
  std::lock_guard lock(attempt.mutex);
  if (attempt.over || attempt.ending) {
    response.status = 410;  // the attempt has already been decided
    return httplib::Server::HandlerResponse::Handled;
  }
  if (attempt.state.empty()) {  // no state yet: nothing can match it
    response.set_content(failure_page(), "text/html; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  }
  CallbackDecision decision = decide_callback(request.target, attempt.state);
  response.status = decision.status;
  if (!decision.body.empty()) response.set_content(decision.body, decision.content_type.c_str());
  if (decision.outcome != CallbackDecision::Outcome::keep_waiting) {
    attempt.ending = std::move(decision);
    attempt.changed.notify_all();
  }
  return httplib::Server::HandlerResponse::Handled;
}

// Runs the accept loop on its own thread and closes it on every way out.
class Listener {
 public:
  explicit Listener(std::chrono::milliseconds read_limit) {
    auto seconds = std::max<time_t>(1, std::chrono::ceil<std::chrono::seconds>(read_limit).count());
    server_.new_task_queue = [] { return new httplib::ThreadPool(2); };
    // An exclusive port: the library's default SO_REUSEPORT would let another socket of this
    // user bind the same port and take the browser's callback.
    server_.set_socket_options([](socket_t) {});
    server_.set_read_timeout(read_limit);
    server_.set_write_timeout(read_limit);
    server_.set_keep_alive_timeout(seconds);
    server_.set_keep_alive_max_count(1);
  }
  ~Listener() { close(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  httplib::Server& server() { return server_; }

  // The bound port; 0 when the address cannot be read, -1 on failure (errno set).
  int bind() { return server_.bind_to_any_port("127.0.0.1"); }

  void start(const std::shared_ptr<Attempt>& attempt) {
    thread_ = std::thread([this, attempt] {
      bool clean = server_.listen_after_bind();
      std::lock_guard lock(attempt->mutex);
      if (!clean && !attempt->over) attempt->listener_failed = true;
      finished_ = true;
      attempt->changed.notify_all();
    });
    // stop() only works once the accept loop runs.
    while (!server_.is_running() && !finished_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void close() {
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::atomic<bool> finished_{false};
};

}  // namespace

LoginCancel& login_cancel() {
  static LoginCancel cancel;
  return cancel;
}

std::expected<SignInCode, std::string> browser_sign_in(const BrowserSignIn& options) {
  Listener listener(options.connection_read_limit);
  errno = 0;
  int port = listener.bind();
  if (port < 0) {
    return std::unexpected("could not start local login listener: " +
                           std::string(errno ? std::strerror(errno) : "bind failed"));
  }
  // Serve from here on, so every way out below closes the socket through the listener.
  auto attempt = std::make_shared<Attempt>();
  listener.server().set_pre_routing_handler(
      [attempt](const httplib::Request& request, httplib::Response& response) {
        return answer(*attempt, request, response);
      });
  listener.start(attempt);
  if (port == 0) return std::unexpected(std::string("unexpected loopback address"));

  auto state = random_hex(24, options.entropy);
  if (!state) return std::unexpected(state.error());
  auto verifier = random_hex(32, options.entropy);
  if (!verifier) return std::unexpected(verifier.error());
  {
    std::lock_guard lock(attempt->mutex);
    attempt->state = *state;
  }
  const std::string url =
      sign_in_url(options.origin, redirect_url(static_cast<unsigned>(port), *state), code_challenge(*verifier));

  options.cancel->reset();
  if (auto checked = check_sign_in_url(url, options.origin); !checked) return std::unexpected(checked.error());
  if (!options.open_browser || !options.open_browser(url)) {
    return std::unexpected(std::string("could not open the system browser"));
  }

  const auto deadline = Clock::now() + options.time_limit;
  std::unique_lock lock(attempt->mutex);
  auto finish = [&](std::expected<SignInCode, std::string> result) {
    attempt->over = true;
    return result;
  };
  while (true) {
    if (attempt->ending) break;
    if (options.cancel->consume()) return finish(std::unexpected(std::string("cancelled")));
    auto now = Clock::now();
    if (now > deadline) return finish(std::unexpected(std::string("login timed out")));
    auto wait = std::min<Clock::duration>(options.poll, deadline - now);
    attempt->changed.wait_for(lock, wait, [&] { return attempt->ending || attempt->listener_failed; });
    if (attempt->ending) break;
    if (attempt->listener_failed) {
      return finish(std::unexpected(std::string("login listener error: the listener stopped accepting connections")));
    }
    if (Clock::now() >= deadline) {
      return finish(std::unexpected(std::string("login timed out \u2014 no response from browser")));
    }
  }
  CallbackDecision ending = std::move(*attempt->ending);
  if (ending.outcome == CallbackDecision::Outcome::cancelled) return finish(std::unexpected(std::string("cancelled")));
  return finish(SignInCode{std::move(ending.code), std::move(*verifier)});
}

}  // namespace corvane::session
