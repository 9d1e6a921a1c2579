/*
 * Wraps SQLite: sets up connections, caches their prepared statements and shares the connections
 * out through a pool. Database prepares the schema once and hands out Leases, each of which gives
 * its connection back when destroyed. Connection::prepare returns a Statement over a cached
 * sqlite3_stmt, and Transaction rolls back unless commit() succeeded. Connections are opened
 * without SQLite's own locking, so one must be used by a single thread at a time, and Statements
 * and Transactions must end before the Lease they depend on. Database failures surface as
 * std::runtime_error.
 */
#include "database.h"

#include <sqlite3.h>

#include <unistd.h>

#include <stdexcept>
#include <string>

namespace devservice {
namespace {

constexpr int kBusyTimeoutMs = 10000;
constexpr int kBusyPollMicros = 200;

// SQLite's own busy wait backs off to 25 ms sleeps, which idles the service when a few
// requests write at once; short polls keep writers moving.
int wait_for_lock(void*, int attempts) {
  // attempts starts at 0 for each wait, so the limit falls at 50000 attempts: 50000 * 200
  // microseconds is 10 s of requested sleep. Returning 0 makes SQLite give up with SQLITE_BUSY; 1
  // makes it try again.
  if (attempts * kBusyPollMicros >= kBusyTimeoutMs * 1000) return 0;
  usleep(kBusyPollMicros);
  return 1;
}

// Created on first start; every statement is idempotent so restarts keep the data.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sign_in_codes (
  code_hash BLOB PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  challenge TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS sessions (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  token_hash BLOB NOT NULL UNIQUE,
  client TEXT NOT NULL,
  device TEXT,
  app TEXT,
  created_at INTEGER NOT NULL,
  last_seen INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS sessions_account ON sessions(account_id);
CREATE TABLE IF NOT EXISTS devices (
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  device TEXT NOT NULL,
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  PRIMARY KEY (account_id, device)
);
CREATE TABLE IF NOT EXISTS vaults (
  account_id INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  salt TEXT NOT NULL,
  iterations INTEGER NOT NULL,
  master_auth_hash BLOB NOT NULL,
  wrapped_key TEXT NOT NULL,
  wrapped_key_iv TEXT NOT NULL,
  key_gen INTEGER NOT NULL DEFAULT 0,
  prev_wrapped_key TEXT,
  prev_wrapped_key_iv TEXT,
  prev_key_gen INTEGER,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS items (
  id TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  iv TEXT NOT NULL,
  ct TEXT NOT NULL,
  v INTEGER,
  updated_at INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  prev_iv TEXT,
  prev_ct TEXT
);
CREATE INDEX IF NOT EXISTS items_order ON items(account_id, seq DESC);
CREATE TABLE IF NOT EXISTS manifests (
  account_id INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  rev INTEGER NOT NULL,
  iv TEXT NOT NULL,
  ct TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS manifest_history (
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  rev INTEGER NOT NULL,
  iv TEXT NOT NULL,
  ct TEXT NOT NULL,
  PRIMARY KEY (account_id, rev)
);
CREATE TABLE IF NOT EXISTS attachments (
  id TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  item_id TEXT NOT NULL,
  name_iv TEXT NOT NULL,
  name_ct TEXT NOT NULL,
  data_iv TEXT NOT NULL,
  data_ct TEXT NOT NULL,
  bytes INTEGER NOT NULL,
  key_gen INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS attachments_account ON attachments(account_id, created_at);
CREATE TABLE IF NOT EXISTS support_grants (
  account_id INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  requested_by TEXT NOT NULL,
  live INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS breach_passes (
  session_id INTEGER PRIMARY KEY REFERENCES sessions(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS recovery_keys (
  account_id INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  salt TEXT NOT NULL,
  auth_hash BLOB NOT NULL,
  wrapped_key TEXT NOT NULL,
  wrapped_key_iv TEXT NOT NULL,
  key_gen INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS recovery_attempts (
  account_id INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  failures INTEGER NOT NULL,
  window_start INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS security_events (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  event TEXT NOT NULL,
  count INTEGER,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS security_events_account ON security_events(account_id, id DESC);
CREATE TABLE IF NOT EXISTS integrity_reports (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  report TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS aliases (
  id TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  address TEXT NOT NULL UNIQUE,
  label TEXT NOT NULL,
  emails_forwarded INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS aliases_account ON aliases(account_id, created_at);
CREATE TABLE IF NOT EXISTS alias_forwarding (
  account_id INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  state TEXT NOT NULL,
  resent_at INTEGER
);
CREATE TABLE IF NOT EXISTS missions (
  id TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  code_hash TEXT UNIQUE,
  name TEXT NOT NULL,
  pass_salt TEXT,
  pass_iterations INTEGER,
  pass_auth_hash BLOB,
  wrapped_key TEXT,
  wrapped_key_iv TEXT,
  owner_key TEXT,
  owner_key_iv TEXT,
  code_iv TEXT,
  code_ct TEXT,
  max_fails INTEGER NOT NULL,
  fails INTEGER NOT NULL DEFAULT 0,
  expires_at INTEGER NOT NULL,
  last_opened_at INTEGER,
  legacy INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS missions_account ON missions(account_id, created_at);
CREATE INDEX IF NOT EXISTS missions_expiry ON missions(expires_at);
CREATE TABLE IF NOT EXISTS families (
  id INTEGER PRIMARY KEY,
  owner_id INTEGER NOT NULL UNIQUE REFERENCES accounts(id) ON DELETE CASCADE,
  key_gen INTEGER NOT NULL DEFAULT 0,
  rekey_needed INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS family_members (
  account_id INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  family_id INTEGER NOT NULL REFERENCES families(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  joined_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS family_members_family ON family_members(family_id, joined_at);
CREATE TABLE IF NOT EXISTS family_keys (
  family_id INTEGER NOT NULL REFERENCES families(id) ON DELETE CASCADE,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  key_gen INTEGER NOT NULL,
  wrapped_key TEXT NOT NULL,
  PRIMARY KEY (family_id, key_gen, account_id)
);
CREATE TABLE IF NOT EXISTS family_items (
  id TEXT PRIMARY KEY,
  family_id INTEGER NOT NULL REFERENCES families(id) ON DELETE CASCADE,
  iv TEXT NOT NULL,
  ct TEXT NOT NULL,
  v INTEGER,
  key_gen INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  seq INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS family_items_order ON family_items(family_id, seq DESC);
CREATE TABLE IF NOT EXISTS family_manifests (
  family_id INTEGER PRIMARY KEY REFERENCES families(id) ON DELETE CASCADE,
  rev INTEGER NOT NULL,
  key_gen INTEGER NOT NULL,
  iv TEXT NOT NULL,
  ct TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS mission_items (
  mission_id TEXT NOT NULL REFERENCES missions(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  iv TEXT NOT NULL,
  ct TEXT NOT NULL,
  PRIMARY KEY (mission_id, seq)
);
CREATE TABLE IF NOT EXISTS keypairs (
  account_id INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  pub_key TEXT NOT NULL,
  priv_iv TEXT NOT NULL,
  priv_ct TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS emergency_invites (
  id TEXT PRIMARY KEY,
  grantor_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  grantee_email TEXT NOT NULL,
  wait_days INTEGER NOT NULL,
  accepted INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  UNIQUE (grantor_id, grantee_email)
);
CREATE INDEX IF NOT EXISTS emergency_invites_grantee ON emergency_invites(grantee_email);
CREATE TABLE IF NOT EXISTS emergency_grants (
  id TEXT PRIMARY KEY,
  grantor_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  grantee_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  wait_days INTEGER NOT NULL,
  wrapped_key TEXT NOT NULL,
  key_gen INTEGER NOT NULL,
  status TEXT NOT NULL,
  unlock_at INTEGER,
  created_at INTEGER NOT NULL,
  UNIQUE (grantor_id, grantee_id)
);
CREATE INDEX IF NOT EXISTS emergency_grants_grantee ON emergency_grants(grantee_id);
)sql";

// Columns added after the tables above were first created: a file made before them gains them
// at its next start, with the NULL that says "not given".
struct AddedColumn {
  // The three strings are pasted into the SQL text, since SQLite can bind values but not
  // identifiers or column types.
  const char* table;
  const char* column;
  // Must be something ALTER TABLE can add to a table that already has rows: NOT NULL, for example,
  // would need a default other than NULL.
  const char* definition;
};
// CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so a column added only to kSchema
// would not reach older files. New files get these columns by the same route, right after their
// tables are created.
constexpr AddedColumn kAddedColumns[] = {
    {"keypairs", "sign_pub", "TEXT"},
    {"keypairs", "sign_priv_iv", "TEXT"},
    {"keypairs", "sign_priv_ct", "TEXT"},
    {"family_keys", "giver_id", "INTEGER"},
    {"family_keys", "signature", "TEXT"},
    {"emergency_grants", "signature", "TEXT"},
};

// Must run after kSchema, because the tables have to exist. Columns already there are skipped, so
// it can run at each start.
void add_missing_columns(Connection& conn) {
  for (const auto& added : kAddedColumns) {
    auto st = conn.prepare("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
    st.bind(1, std::string_view(added.table)).bind(2, std::string_view(added.column));
    // A row means the column exists. Leaving the iteration destroys st, which resets the shared
    // cached statement for the next pair of names.
    if (st.step()) continue;
    // Names and types come from the table above, never from a request.
    std::string sql = std::string("ALTER TABLE ") + added.table + " ADD COLUMN " + added.column + " " + added.definition;
    conn.exec(sql.c_str());
  }
}

}  // namespace

// The sqlite3_stmt belongs to the connection's cache, so it is reset here and not finalized.
// Without the reset, a query abandoned after its first row would keep its read transaction open;
// clearing the bindings keeps old values out of the next use of the same SQL.
Statement::~Statement() {
  if (stmt_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

// Parameter indexes start at 1, while the column numbers of the readers below start at 0. Binding
// has to come before the first step(): SQLite refuses it on a statement that has been stepped and
// not yet reset.
Statement& Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) conn_->fail("bind");
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller may pass a temporary. A
  // view whose data() is null binds NULL; an empty std::string has a real pointer and binds empty
  // text.
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    conn_->fail("bind");
  return *this;
}

Statement& Statement::bind_blob(int index, std::string_view bytes) {
  // The size is passed explicitly, so zero bytes inside a hash do not cut it short. The bytes are
  // copied here too, which lets create_session pass the temporary from sha256.
  if (sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT) != SQLITE_OK)
    conn_->fail("bind");
  return *this;
}

Statement& Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) conn_->fail("bind");
  return *this;
}

// Keeps "none" apart from empty text: the first is stored as NULL, the second as a string of
// length 0.
Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

// True means a row is ready to read, false that the statement has finished. Everything else throws
// through fail(), including a broken constraint or a lock that wait_for_lock gave up on.
bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  conn_->fail("step");
}

// For statements whose rows do not matter. Going on to the end makes sure the statement completes
// even if it yields rows.
void Statement::run() {
  while (step()) {
  }
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

// NULL reads as 0; use optional_integer where the two must be told apart.
std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::text(int column) const {
  // The pointer is fetched before the size, so that the size belongs to the same form of the
  // value. It is null for NULL as well as for zero-length values, and both come back as an empty
  // string.
  const void* data = sqlite3_column_blob(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  return data ? std::string(static_cast<const char*>(data), size) : std::string();
}

std::optional<std::string> Statement::optional_text(int column) const {
  // Asked before text(), which would turn NULL into an empty string; SQLite also leaves the column
  // type undefined once a read has converted the value.
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::optional<std::int64_t> Statement::optional_integer(int column) const {
  if (is_null(column)) return std::nullopt;
  return integer(column);
}

Connection::Connection(const std::string& path) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  // SQLite normally provides a handle even when opening fails, so the message can be read from it
  // and it still has to be closed. That happens here because the destructor does not run for an
  // object whose constructor throws.
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("could not open database " + path + ": " + message);
  }
  sqlite3_busy_handler(db_, wait_for_lock, nullptr);
  // Write-ahead logging lets readers go on while one connection writes.
  exec("PRAGMA journal_mode=WAL");
  // In WAL mode this syncs less often: a power cut may lose the latest commits but does not
  // corrupt the file.
  exec("PRAGMA synchronous=NORMAL");
  // SQLite keeps this setting per connection and usually has it off, so each new connection needs
  // it. Without it the ON DELETE CASCADE clauses in kSchema would do nothing.
  exec("PRAGMA foreign_keys=ON");
}

Connection::~Connection() {
  // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
  // ones.
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

// Compiles each distinct SQL text once per connection. Two live Statements with the same text
// would share one sqlite3_stmt and disturb each other, so the first must be gone before the text
// is prepared again. Values belong in bindings, because text with values written into it would add
// a cache entry for each one. Only the first statement of sql is compiled; scripts go through
// exec().
Statement Connection::prepare(std::string_view sql) {
  auto it = cache_.find(std::string(sql));
  if (it == cache_.end()) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
      fail("prepare");
    it = cache_.emplace(std::string(sql), stmt).first;
  }
  return Statement(*this, it->second);
}

// Runs every statement in sql without the cache, which is how the whole schema goes through in one
// call.
void Connection::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    // SQLite allocated the message, so it is copied and then freed before the throw.
    sqlite3_free(error);
    throw std::runtime_error(std::string("database error: ") + message);
  }
}

// Refers to the latest INSERT, UPDATE or DELETE on this connection, so read it before running
// another one.
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

// Reads the connection's most recent error, so it must be called straight after the failing call.
void Connection::fail(const char* what) const {
  throw std::runtime_error(std::string("database ") + what + " failed: " + sqlite3_errmsg(db_));
}

// IMMEDIATE takes the write lock at the start, where wait_for_lock can wait for it. A transaction
// that began by reading could instead fail later, when it tries to become a writer. Transactions
// do not nest: a second BEGIN on the same connection throws.
Transaction::Transaction(Connection& conn) : conn_(conn) { conn_.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  if (!done_) {
    // An exception leaving a destructor would end the program. ROLLBACK can fail harmlessly when
    // SQLite has already undone the transaction after an error.
    try {
      conn_.exec("ROLLBACK");
    } catch (...) {
    }
  }
}

void Transaction::commit() {
  conn_.exec("COMMIT");
  // Set only once COMMIT has succeeded; if it throws, the destructor still rolls back.
  done_ = true;
}

Lease::~Lease() {
  // Uses the Database, which must therefore outlive its Leases. The connection goes back as it is,
  // with its statement cache.
  if (conn_) db_->release(std::move(conn_));
}

Database::Database(std::string path) : path_(std::move(path)) {
  // Uses path_, because path has already been moved from. If the schema cannot be applied, the
  // exception leaves the constructor and no Database exists.
  auto conn = std::make_unique<Connection>(path_);
  conn->exec(kSchema);
  add_missing_columns(*conn);
  release(std::move(conn));
}

Lease Database::acquire() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      // Takes the connection returned last, whose statement cache is the most likely to be warm.
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(conn));
    }
  }
  // Opened after the lock is released, so a slow open does not hold up other threads. There is no
  // upper limit: the pool grows to the largest number of leases held at once, and its connections
  // stay open.
  return Lease(*this, std::make_unique<Connection>(path_));
}

void Database::release(std::unique_ptr<Connection> conn) {
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(conn));
}

}  // namespace devservice
