#pragma once
#include <string>
#include <string_view>

namespace corvane::session {

// What the loopback listener answers to one browser request, and what that
// request does to the sign-in attempt.
struct CallbackDecision {
  enum class Outcome { keep_waiting, cancelled, code };
  int status = 200;
  std::string content_type;  // empty with an empty body
  std::string body;
  Outcome outcome = Outcome::keep_waiting;
  std::string code;  // set when outcome is code
};

// target: the request's path and query exactly as sent; state: this attempt's state.
CallbackDecision decide_callback(std::string_view target, std::string_view state);

// The three pages shown in the browser.
std::string success_page();
std::string failure_page();
std::string cancelled_page();

}  // namespace corvane::session
