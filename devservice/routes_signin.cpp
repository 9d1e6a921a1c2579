// Browser sign-in for the desktop program: the sign-in page that answers with a one-time code on
// the program's loopback callback, and the exchange of that code (with its PKCE verifier) for a
// session token.
#include <algorithm>
#include <string_view>

#include "accounts.h"
#include "body_fields.h"
#include "codec.h"
#include "routes.h"

namespace devservice {
namespace {

// Measured from created_at in exchange_code, not when the row is pruned.
constexpr std::int64_t kCodeLifetimeMs = 5 * 60 * 1000;
// Must stay above kCodeLifetimeMs, or issue_code would delete codes that can still be exchanged. A
// code issued at 12:00 is refused after 12:05, but its row stays until the first code issued after
// 13:00.
constexpr std::int64_t kCodeRetentionMs = 60 * 60 * 1000;
// A SHA-256 digest has 32 bytes, which take 43 characters in base64url without padding.
constexpr std::size_t kChallengeLength = 43;
constexpr std::size_t kMaxClientName = 64;
constexpr const char* kCodeRefused = "This sign-in code is invalid or has expired. Please sign in again.";

bool is_base64url_char(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; }

// The characters PKCE allows in a verifier; wider than the challenge's alphabet by '.' and '~'.
bool is_unreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Only the desktop program's one-shot loopback listener may receive a code.
bool is_loopback_callback(std::string_view redirect) {
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (!redirect.starts_with(prefix)) return false;
  std::size_t digits_end = prefix.size();
  while (digits_end < redirect.size() && std::isdigit(static_cast<unsigned char>(redirect[digits_end]))) ++digits_end;
  std::size_t digits = digits_end - prefix.size();
  // Keeps std::stoi from throwing: it never sees an empty string, and five digits fit an int. The
  // range test after it is still needed, as 70000 has five digits too.
  if (digits == 0 || digits > 5) return false;
  int port = std::stoi(std::string(redirect.substr(prefix.size(), digits)));
  if (port < 1 || port > 65535) return false;
  if (redirect.substr(digits_end, 3) != "/cb") return false;
  // The redirect goes into a Location header, and its origin into a policy header, so spaces, line
  // breaks and non-ASCII bytes are refused. A '#' would put the parameter that with_param appends
  // into the fragment, which browsers do not send to the listener.
  return std::all_of(redirect.begin(), redirect.end(), [](unsigned char c) {
    return c > 0x20 && c < 0x7f && c != '#' && c != '\\';
  });
}

// "http://127.0.0.1:PORT" of a redirect that passed is_loopback_callback.
std::string loopback_origin(std::string_view redirect) {
  return std::string(redirect.substr(0, redirect.find('/', std::string_view("http://").size())));
}

bool is_challenge(std::string_view challenge) {
  return challenge.size() == kChallengeLength && std::all_of(challenge.begin(), challenge.end(), is_base64url_char);
}

// "/cb" becomes "/cb?code=...", and "/cb?state=7" becomes "/cb?state=7&code=...". The parameter is
// appended as it is, so callers pass it ready for a URL.
std::string with_param(const std::string& redirect, const std::string& param) {
  return redirect + (redirect.find('?') == std::string::npos ? "?" : "&") + param;
}

// Quotes are escaped as well because reply_form puts these values inside double-quoted attributes.
// Working in one pass over the input keeps the '&' of an entity just written from being escaped
// again.
std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// form_target: the one other origin the page's form may end up at (after the service's
// redirect), or empty.
void reply_page(httplib::Response& res, int status, const std::string& body_html, const std::string& form_target = "") {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  // No script can run under this policy. Inline styles are allowed because the pages style
  // themselves with style attributes. body_html is inserted unescaped, so callers must escape
  // whatever comes from the request.
  std::string policy = "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'";
  if (!form_target.empty()) policy += " " + form_target;
  res.set_header("Content-Security-Policy", policy);
  res.set_header("X-Frame-Options", "DENY");
  res.set_content(
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Sign in \xE2\x80\x94 Corvane</title>"
      "<meta name=\"viewport\" content=\"width=device-width\"></head>"
      "<body style=\"font:16px system-ui;background:#0f1320;color:#e8ecf7;display:grid;place-items:center;"
      "height:100vh;margin:0\">" +
          body_html + "</body></html>",
      "text/html; charset=utf-8");
}

// Nothing from the request is shown or followed here, since the redirect itself may be what failed
// the check.
void reply_bad_request_page(httplib::Response& res) {
  reply_page(res, 400,
             "<main><h2>Sign-in request not valid</h2><p>Start the sign-in again from the Corvane Vault app.</p>"
             "</main>");
}

// The redirect must have passed is_loopback_callback, because its origin goes into the page's
// policy. Redirect and challenge travel in hidden fields, as the service keeps no state between
// showing the form and its post. After a failure the typed e-mail is filled in again, the password
// is not.
void reply_form(httplib::Response& res, int status, const std::string& redirect, const std::string& challenge,
                const std::string& email, const std::string& error) {
  std::string html =
      "<main style=\"width:20rem\"><h2>Sign in to Corvane</h2>"
      "<form method=\"post\" action=\"/account/ext-auth\" style=\"display:grid;gap:.75rem\">"
      "<input type=\"hidden\" name=\"redirect\" value=\"" + html_escape(redirect) + "\">"
      "<input type=\"hidden\" name=\"code_challenge\" value=\"" + html_escape(challenge) + "\">"
      "<label>E-mail <input type=\"email\" name=\"email\" autocomplete=\"username\" required value=\"" +
      html_escape(email) + "\"></label>"
      "<label>Password <input type=\"password\" name=\"password\" autocomplete=\"current-password\" required>"
      "</label>";
  if (!error.empty()) html += "<p role=\"alert\" style=\"color:#ff7a90\">" + html_escape(error) + "</p>";
  // Sign in comes first because pressing Enter uses a form's first submit button. formnovalidate
  // lets Cancel be sent while the required fields are empty.
  html +=
      "<button type=\"submit\" name=\"action\" value=\"signin\">Sign in</button>"
      "<button type=\"submit\" name=\"action\" value=\"cancel\" formnovalidate>Cancel</button>"
      "<p style=\"font-size:.85em;opacity:.7\">A new e-mail address creates its account with this password.</p>"
      "</form></main>";
  // Browsers hold the redirect after the post to form-action too: the program's listener is
  // where the form's answer leads.
  reply_page(res, status, html, loopback_origin(redirect));
}

// The table keeps only the code's hash, so the returned string is the one copy of the code. Old
// rows are pruned here, at each new code, and need no separate timer.
std::string issue_code(Connection& db, std::int64_t account_id, const std::string& challenge, std::int64_t now) {
  auto prune = db.prepare("DELETE FROM sign_in_codes WHERE created_at < ?1");
  prune.bind(1, now - kCodeRetentionMs);
  prune.run();
  std::string code = random_secret();
  auto st = db.prepare("INSERT INTO sign_in_codes (code_hash, account_id, challenge, created_at) VALUES (?1, ?2, ?3, ?4)");
  st.bind_blob(1, sha256(code)).bind(2, account_id).bind(3, challenge).bind(4, now);
  st.run();
  return code;
}

void redirect_with_code(httplib::Response& res, Service& service, int status, const std::string& redirect,
                        const std::string& challenge, std::int64_t account_id) {
  auto lease = service.db.acquire();
  std::string code = issue_code(*lease, account_id, challenge, service.clock.now_ms());
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_header("Location", with_param(redirect, "code=" + code));
}

// Test mode: sign in (creating the account) straight from the e-mail in the query.
void quick_sign_in(const httplib::Request& req, httplib::Response& res, Service& service, const std::string& redirect,
                   const std::string& challenge) {
  auto email = normalize_email(req.get_param_value("email"));
  if (!email) throw HttpError(400, "email is not an e-mail address");
  std::int64_t account_id = 0;
  {
    // The inner block ends the transaction and gives up the lease before redirect_with_code
    // acquires its own.
    auto lease = service.db.acquire();
    Transaction tx(*lease);
    auto account = find_account(*lease, *email);
    // An account made here has no password hash; submit_sign_in fills it in at the first form
    // sign-in.
    account_id = account ? account->id : create_account(*lease, *email, std::nullopt, service.clock.now_ms());
    tx.commit();
  }
  redirect_with_code(res, service, 302, redirect, challenge, account_id);
}

void show_sign_in(const httplib::Request& req, httplib::Response& res, Service& service) {
  const std::string redirect = req.get_param_value("redirect");
  const std::string challenge = req.get_param_value("code_challenge");
  // Both values are checked before either branch uses them, so the test-mode path cannot send a
  // code elsewhere than the loopback listener.
  if (!is_loopback_callback(redirect) || !is_challenge(challenge)) return reply_bad_request_page(res);
  if (service.test && req.has_param("email")) return quick_sign_in(req, res, service, redirect, challenge);
  reply_form(res, 200, redirect, challenge, "", "");
}

void submit_sign_in(const httplib::Request& req, httplib::Response& res, Service& service) {
  const std::string redirect = req.get_param_value("redirect");
  const std::string challenge = req.get_param_value("code_challenge");
  // Checked again, as the hidden fields come back from the browser and may differ from what
  // show_sign_in wrote.
  if (!is_loopback_callback(redirect) || !is_challenge(challenge)) return reply_bad_request_page(res);
  if (req.get_param_value("action") == "cancel") {
    // A 303 makes the browser follow with a GET, so the posted form, password included, is not
    // sent on to the listener.
    res.status = 303;
    res.set_header("Location", with_param(redirect, "error=access_denied"));
    return;
  }
  const std::string typed_email = req.get_param_value("email");
  const std::string password = req.get_param_value("password");
  auto email = normalize_email(typed_email);
  if (!email || password.empty())
    return reply_form(res, 400, redirect, challenge, typed_email, "Enter your e-mail address and password.");

  const std::string& address = req.remote_addr;
  const std::int64_t now = service.clock.now_ms();
  // Both limiters must allow the try, and the longer wait is the one reported. This comes before
  // the account lookup and the password hashing, so a blocked try costs neither.
  std::int64_t wait =
      std::max(service.sign_in_by_account.wait_ms(*email, now), service.sign_in_by_address.wait_ms(address, now));
  if (wait > 0) {
    // Rounded up to whole seconds, so 1500 ms gives 2 and the caller is not invited back too
    // early.
    res.set_header("Retry-After", std::to_string((wait + 999) / 1000));
    return reply_form(res, 429, redirect, challenge, typed_email, "Too many failed sign-ins. " + try_again_in(wait));
  }
  // Each refusal counts against both the account and the address. The clock is read again because
  // checking a password takes time after now was taken.
  auto refuse = [&] {
    service.sign_in_by_account.failed(*email, service.clock.now_ms());
    service.sign_in_by_address.failed(address, service.clock.now_ms());
    reply_form(res, 401, redirect, challenge, typed_email, "Wrong e-mail address or password.");
  };
  auto lease = service.db.acquire();
  auto account = find_account(*lease, *email);
  // The usual sign-in writes nothing to the accounts table, so it needs no transaction.
  if (account && account->password_hash) {
    if (!password_matches(*account->password_hash, password)) return refuse();
  } else {
    // A new account, or one made by a test-mode sign-in: the password typed now becomes its password.
    std::string hash = hash_password(password);
    // The hash is computed before this point so that the slow work does not hold up other writers.
    Transaction tx(*lease);
    account = find_account(*lease, *email);  // again, now under the write lock
    if (!account) {
      // Filled in by hand because the code at the end needs account->id, whichever branch ran.
      account = Account{create_account(*lease, *email, hash, service.clock.now_ms()), *email, hash};
    } else if (!account->password_hash) {
      auto st = lease->prepare("UPDATE accounts SET password_hash = ?2 WHERE id = ?1");
      st.bind(1, account->id).bind(2, hash);
      // Two first sign-ins for one address can run at once; the later one finds the password the
      // earlier one set and has to match it, not replace it.
      st.run();
    } else if (!password_matches(*account->password_hash, password)) {
      return refuse();
    }
    tx.commit();
  }
  // The address limiter is not told, so signing in to one account does not clear the failures that
  // address ran up on others.
  service.sign_in_by_account.succeeded(*email);
  redirect_with_code(res, service, 303, redirect, challenge, account->id);
}

// A code is good for one attempt: only a missing code field fails before it is spent. An unknown,
// used or expired code gets the same text, so the caller cannot tell them apart.
json exchange_code(ApiRequest& call) {
  const std::string& code = require_string(call.body, "code");
  std::int64_t account_id = 0;
  std::string challenge;
  std::int64_t created_at = 0;
  bool was_used = true;
  {
    // Consume the code first, so that it is spent whatever happens next.
    Transaction tx(call.db);
    auto st = call.db.prepare("SELECT account_id, challenge, created_at, used FROM sign_in_codes WHERE code_hash = ?1");
    st.bind_blob(1, sha256(code));
    if (!st.step()) throw HttpError(400, kCodeRefused);
    account_id = st.integer(0);
    challenge = st.text(1);
    created_at = st.integer(2);
    // The old flag is read before the update sets it; afterwards a first use and a repeat would
    // look the same.
    was_used = st.integer(3) != 0;
    auto spend = call.db.prepare("UPDATE sign_in_codes SET used = 1 WHERE code_hash = ?1");
    spend.bind_blob(1, sha256(code));
    spend.run();
    tx.commit();
  }
  // Read after the commit on purpose: a missing or wrong verifier still costs the code, so
  // verifiers cannot be tried one after another against it.
  const std::string& verifier = require_string(call.body, "verifier");
  const std::string& client = require_string(call.body, "client");
  if (client.empty() || client.size() > kMaxClientName) throw HttpError(400, "client must be a short name");
  // A code exactly 300000 ms old is still accepted; at 300001 ms it is refused.
  if (was_used || call.now() - created_at > kCodeLifetimeMs) throw HttpError(400, kCodeRefused);
  // Proves that the caller started this sign-in: hashing the verifier must give the challenge
  // stored with the code. The limits of 43 and 128 characters are PKCE's own.
  bool verifier_ok = verifier.size() >= 43 && verifier.size() <= 128 &&
                     std::all_of(verifier.begin(), verifier.end(), is_unreserved) &&
                     equal_constant_time(base64url_encode(sha256(verifier)), challenge);
  if (!verifier_ok) throw HttpError(400, "This sign-in could not be verified. Please sign in again.");
  return json{{"token", create_session(call.db, account_id, client, call.now())}};
}

}  // namespace

void register_signin_routes(Router& router) {
  router.raw(Method::Get, "/account/ext-auth", show_sign_in);
  router.raw(Method::Post, "/account/ext-auth", submit_sign_in);
  // Public because the program has no session token yet; the code and verifier take its place.
  router.api_public(Method::Post, "/api/account/app-token", exchange_code);
}

}  // namespace devservice
