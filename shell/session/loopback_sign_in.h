#pragma once
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "session/loopback_listener.h"
#include "session/random_hex.h"
#include "session/sign_in_url.h"

namespace corvane::session {

// The process-wide request to abandon a waiting sign-in. Each attempt clears
// it when it starts, so a cancel sent while nothing waited cannot end the next one.
class LoginCancel {
 public:
  void request() { flag_.store(true, std::memory_order_release); }
  void reset() { flag_.store(false, std::memory_order_release); }
  bool consume() { return flag_.exchange(false, std::memory_order_acq_rel); }

 private:
  std::atomic<bool> flag_{false};
};
LoginCancel& login_cancel();

struct SignInCode {
  std::string code;
  std::string verifier;
};

struct BrowserSignIn {
  ServiceOrigin origin;
  // Shows the URL in the default browser and waits for the opener to finish:
  // false when it could not be started or reported a failure.
  std::function<bool(const std::string& url)> open_browser;
  LoginCancel* cancel = &login_cancel();
  EntropySource entropy = system_entropy;
  std::chrono::milliseconds poll{250};
  std::chrono::milliseconds time_limit{std::chrono::seconds(180)};
  // What one local connection may cost the listener.
  ListenerLimits limits;
};

// Opens the sign-in page and waits on a one-shot listener on 127.0.0.1 for the
// browser to come back with the code. Blocking; the listener is closed on return.
std::expected<SignInCode, std::string> browser_sign_in(const BrowserSignIn& options);

}  // namespace corvane::session
