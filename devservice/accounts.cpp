/*
 * Turns e-mail addresses, passwords and session tokens into rows of the accounts, sessions and
 * devices tables, and back. A session begins in create_session, which hands out a token and stores
 * its hash; session_for_token hashes the token again to find the row, and the Caller it builds is
 * what end_other_sessions and record_client work from. The functions open no transaction
 * themselves, so a caller that needs several of them to succeed or fail together must hold one.
 */
#include "accounts.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

#include "body_fields.h"
#include "codec.h"

namespace devservice {
namespace {

constexpr std::size_t kMaxEmail = 254;
constexpr std::size_t kMaxClientHeader = 256;
// record_client skips its write while last_seen is younger than this and nothing else changed.
// Idle time is measured from the stored value, so a session can end up to a minute early.
constexpr std::int64_t kLastSeenResolutionMs = 60 * 1000;

// Excludes blanks, control characters and bytes of multi-byte UTF-8 characters. Empty text passes,
// which is why record_client tests for it separately.
bool printable_ascii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; });
}

}  // namespace

std::optional<std::string> normalize_email(const std::string& text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  auto last = text.find_last_not_of(" \t\r\n");
  std::string email = text.substr(first, last - first + 1);
  // The unsigned char parameter matters: a non-ASCII byte could be negative as a plain char, and
  // std::tolower is undefined for that. Such bytes are only refused further down.
  std::transform(email.begin(), email.end(), email.begin(), [](unsigned char c) { return std::tolower(c); });
  auto at = email.find('@');
  // Exactly one @ with text on both sides: "a@b" passes, while "@b", "a@" and "a@b@c" do not. The
  // domain needs no dot.
  if (email.size() > kMaxEmail || at == 0 || at == std::string::npos || at + 1 == email.size() ||
      email.find('@', at + 1) != std::string::npos || !printable_ascii(email))
    return std::nullopt;
  return email;
}

// Compares the text exactly, so an address in another case or with blanks around it finds nothing
// unless it was normalised first.
std::optional<Account> find_account(Connection& db, const std::string& email) {
  auto st = db.prepare("SELECT id, email, password_hash FROM accounts WHERE email = ?1");
  st.bind(1, email);
  if (!st.step()) return std::nullopt;
  return Account{st.integer(0), st.text(1), st.optional_text(2)};
}

std::int64_t named_account(const nlohmann::json& body, Connection& db) {
  auto email = normalize_email(require_string(body, "email"));
  if (!email) throw HttpError(400, "email is not an e-mail address");
  auto account = find_account(db, *email);
  if (!account) throw HttpError(404, "no such account");
  return account->id;
}

std::int64_t create_account(Connection& db, const std::string& email, const std::optional<std::string>& password_hash,
                            std::int64_t now) {
  // RETURNING makes the insert yield a row holding the new id. A duplicate address breaks the
  // UNIQUE constraint, and step() then throws instead of returning false.
  auto st = db.prepare("INSERT INTO accounts (email, password_hash, created_at) VALUES (?1, ?2, ?3) RETURNING id");
  st.bind(1, email).bind(2, password_hash).bind(3, now);
  if (!st.step()) throw std::runtime_error("account insert returned nothing");
  return st.integer(0);
}

std::string create_session(Connection& db, std::int64_t account_id, const std::string& client, std::int64_t now) {
  std::string token = random_secret();
  auto st = db.prepare(
      "INSERT INTO sessions (account_id, token_hash, client, created_at, last_seen) VALUES (?1, ?2, ?3, ?4, ?4)");
  // The hash is bound as a blob here and in session_for_token. SQLite never finds a text value
  // equal to a blob, so the two must stay alike.
  st.bind(1, account_id).bind_blob(2, sha256(token)).bind(3, client).bind(4, now);
  st.run();
  return token;
}

std::optional<Caller> session_for_token(Connection& db, const std::string& token, std::int64_t now,
                                        std::int64_t idle_ms, std::int64_t lifetime_ms) {
  auto st = db.prepare(
      "SELECT s.id, s.account_id, a.email, s.device, s.app, s.last_seen, s.created_at "
      "FROM sessions s JOIN accounts a ON a.id = s.account_id WHERE s.token_hash = ?1");
  st.bind_blob(1, sha256(token));
  if (!st.step()) return std::nullopt;
  Caller caller{st.integer(1), st.integer(0), st.text(2), st.optional_text(3), st.optional_text(4), st.integer(5)};
  // Both limits are strict: with idle_ms 1000 and last_seen 5000, the session still works at 6000
  // and is deleted at 6001.
  if (now - caller.last_seen > idle_ms || now - st.integer(6) > lifetime_ms) {
    auto end = db.prepare("DELETE FROM sessions WHERE id = ?1");
    end.bind(1, caller.session_id);
    end.run();
    return std::nullopt;
  }
  return caller;
}

std::int64_t end_other_sessions(Connection& db, const Caller& caller) {
  auto st = db.prepare("DELETE FROM sessions WHERE account_id = ?1 AND id != ?2");
  st.bind(1, caller.account_id).bind(2, caller.session_id);
  st.run();
  // Counts the session rows alone; rows that go with them through ON DELETE CASCADE are not
  // included.
  return db.changes();
}

void record_client(Connection& db, const Caller& caller, const std::string& device, const std::string& app,
                   std::int64_t now) {
  // A header that is empty, too long or not printable counts as not sent: the stored value stays
  // and the call goes on.
  auto usable = [](const std::string& v) { return !v.empty() && v.size() <= kMaxClientHeader && printable_ascii(v); };
  bool new_device = usable(device) && caller.device != device;
  bool new_app = usable(app) && caller.app != app;
  // Written only when something changed, so reads stay reads.
  if (!new_device && !new_app && now - caller.last_seen < kLastSeenResolutionMs) return;
  auto st = db.prepare("UPDATE sessions SET device = ?2, app = ?3, last_seen = ?4 WHERE id = ?1");
  st.bind(1, caller.session_id)
      .bind(2, new_device ? std::optional(device) : caller.device)
      .bind(3, new_app ? std::optional(app) : caller.app)
      .bind(4, now);
  st.run();
  // Reached only when the session's device changes, so devices.last_seen tells when a session last
  // took up the device, not when it last called.
  if (new_device) {
    auto remember = db.prepare(
        "INSERT INTO devices (account_id, device, first_seen, last_seen) VALUES (?1, ?2, ?3, ?3) "
        "ON CONFLICT (account_id, device) DO UPDATE SET last_seen = excluded.last_seen");
    remember.bind(1, caller.account_id).bind(2, device).bind(3, now);
    remember.run();
  }
}

std::string hash_password(const std::string& password) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium unavailable");
  // The string carries its own random salt and cost settings, so password_matches needs nothing
  // else. Hashing one password twice gives different strings, which therefore cannot be compared
  // directly.
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw std::runtime_error("password hashing failed");
  return out;
}

bool password_matches(const std::string& hash, const std::string& password) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium unavailable");
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace devservice
