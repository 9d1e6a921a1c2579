/*
 * Decides what to answer when the browser calls back during sign-in, and whether the wait for a
 * result goes on. decide_callback checks the path, then the state, then the code, and pairs each
 * result with a small HTML page. Only a matching state can end the wait, either with a code or as
 * cancelled; the other answers keep waiting, so a stray request does not stop a sign-in in
 * progress.
 */
#include "session/callback.h"

#include <optional>

#include "session/sign_in_url.h"

namespace corvane::session {
namespace {

// Upper limit for an accepted code: 512 bytes pass, 513 do not.
constexpr size_t max_code_bytes = 512;
constexpr const char* html_type = "text/html; charset=utf-8";

// Both arguments go into the HTML unescaped, so pass fixed text and nothing taken from the
// request.
std::string page(std::string_view colour, std::string_view block) {
  std::string html =
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Corvane Vault</title></head>\n"
      "<body style=\"font:16px system-ui;background:#0f1320;color:";
  html += colour;
  html += ";display:grid;place-items:center;height:100vh;margin:0\">\n<div style=\"text-align:center\">";
  html += block;
  html += "</div>\n</body></html>\n";
  return html;
}

// Failure pages are also sent with status 200; the outcome, not the status, tells the caller how
// the sign-in went.
CallbackDecision answer(std::string body, CallbackDecision::Outcome outcome = CallbackDecision::Outcome::keep_waiting) {
  return {200, html_type, std::move(body), outcome, ""};
}

}  // namespace

std::string success_page() {
  return page("#e8ecf7",
              "<svg width=\"44\" height=\"44\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"#46d39a\" "
              "stroke-width=\"1.9\" stroke-linecap=\"round\" stroke-linejoin=\"round\" aria-hidden=\"true\">"
              "<circle cx=\"12\" cy=\"12\" r=\"10\"/><path d=\"M7.5 12.5l3 3 6-6.5\"/></svg>"
              "<h2>You're signed in</h2><p>Return to the Corvane Vault app. You can close this tab.</p>");
}

std::string failure_page() {
  return page("#ff7a90", "<h2>Sign-in could not be verified</h2><p>Please try again from the app.</p>");
}

std::string cancelled_page() {
  return page("#e8ecf7", "<h2>Sign-in cancelled</h2><p>Nothing was changed. You can close this tab.</p>");
}

CallbackDecision decide_callback(std::string_view target, std::string_view state) {
  if (!target.starts_with("/cb")) return {404, "", "", CallbackDecision::Outcome::keep_waiting, ""};
  auto sent_state = query_param(target, "state");
  // Checked before code and error, so a request without the right state can neither deliver a code
  // nor cancel.
  if (!sent_state || *sent_state != state) return answer(failure_page());
  auto code = query_param(target, "code");
  if (!code) {
    // An error parameter counts only when there is no code; its value is not looked at. With
    // neither present, the wait continues.
    if (query_param(target, "error")) return answer(cancelled_page(), CallbackDecision::Outcome::cancelled);
    return answer(failure_page());
  }
  if (code->empty() || code->size() > max_code_bytes) return answer(failure_page());
  auto decision = answer(success_page(), CallbackDecision::Outcome::code);
  decision.code = std::move(*code);
  return decision;
}

}  // namespace corvane::session
