// Test mode only: ways for a test to make the service misbehave, so the client's integrity
// checks and notice display can be exercised. Changes apply per account until reset.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "item_records.h"

namespace devservice {

struct Tampering {
  std::set<std::string> withheld;                                   // ids left out of the vault reply
  std::vector<ItemRecord> added;                                    // records appended to it
  std::vector<ItemRecord> prepended;                                // records put before all others
  std::vector<std::string> raw;                                     // JSON values appended as they are
  std::map<std::string, std::pair<std::string, std::string>> replaced;  // id -> (iv, ct) served instead
  std::optional<std::vector<std::string>> order;                    // ids first in this order
  bool reversed = false;                                            // or the whole list reversed
  std::optional<std::int64_t> manifest_rev;                         // serve this older manifest
  bool hide_manifest = false;                                       // answer that there is none
  bool refuse_manifest_writes = false;                              // answer 409 to every write
  std::optional<std::string> email;                                 // e-mail the account is reported as
  std::optional<std::string> public_key;                            // public key handed to others instead
};

// One request as it reached the service, so a test can prove what left the client.
struct LoggedRequest {
  std::string method;
  std::string path;  // with its query
  std::string body;
  int status = 0;
};

struct Notice {
  std::string kind;     // empty: no notice headers
  std::string feature;
  std::string message;  // sent percent-encoded
};

class TestControls {
 public:
  // Runs `change` on the account's tampering under the lock.
  template <class F>
  void update(std::int64_t account_id, F&& change) {
    std::lock_guard lock(mutex_);
    change(tampering_[account_id]);
  }
  void reset(std::int64_t account_id);
  // Applies the account's tampering to the records of a vault reply.
  void apply_to_items(std::int64_t account_id, std::vector<ItemRecord>& items) const;
  // Adds the account's raw JSON values to the text of a records array.
  void append_raw_records(std::int64_t account_id, std::string& array_text) const;
  std::optional<std::int64_t> manifest_rev(std::int64_t account_id) const;
  bool hides_manifest(std::int64_t account_id) const;
  std::optional<std::string> reported_email(std::int64_t account_id) const;
  bool refuses_manifest_writes(std::int64_t account_id) const;
  std::optional<std::string> substituted_public_key(std::int64_t account_id) const;

  void set_notice(Notice notice);
  Notice notice() const;

  // While on, every /api/ request answers 503, as during an outage.
  void set_outage(bool on);
  bool outage() const;

  // Every /api/ request since the log was last taken; taking it empties it.
  void log_request(LoggedRequest request);
  std::vector<LoggedRequest> take_request_log();

 private:
  mutable std::mutex mutex_;
  std::map<std::int64_t, Tampering> tampering_;
  Notice notice_;
  bool outage_ = false;
  std::vector<LoggedRequest> request_log_;
};

// Applies tampering to a list of records. Pure.
void apply_tampering(const Tampering& tampering, std::vector<ItemRecord>& items);

}  // namespace devservice
