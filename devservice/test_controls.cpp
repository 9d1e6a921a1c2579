/*
 * Holds what tests have told the service to do wrong and applies it to replies. Tampering is kept
 * per account, while the notice, the outage flag and the request log are shared by the whole
 * service. The TestControls methods here hold mutex_ for their whole body and return copies, so
 * callers get no reference to guarded state. An account without an entry is left unchanged. For an
 * unlock, apply_to_items changes the typed records first, then append_raw_records adds raw values
 * to their JSON text.
 */
#include "test_controls.h"

#include <algorithm>
#include <utility>

namespace devservice {

// The order of steps matters. With A, B, C stored, B withheld, X added and P prepended, the list
// is P, A, C, X; reversed it is X, C, A, P. Withholding and replacing touch stored records only,
// and an explicit order wins over reversed.
void apply_tampering(const Tampering& t, std::vector<ItemRecord>& items) {
  std::vector<ItemRecord> out;
  for (auto& item : items) {
    if (t.withheld.contains(item.id)) continue;
    if (auto it = t.replaced.find(item.id); it != t.replaced.end()) {
      item.iv = it->second.first;
      item.ct = it->second.second;
    }
    out.push_back(std::move(item));
  }
  out.insert(out.end(), t.added.begin(), t.added.end());
  out.insert(out.begin(), t.prepended.begin(), t.prepended.end());
  if (t.order) {
    // Ids missing from the order all rank after it, and the stable sort keeps their sequence:
    // order C turns P, A, C, X into C, P, A, X.
    auto rank = [&](const ItemRecord& item) {
      return std::distance(t.order->begin(), std::find(t.order->begin(), t.order->end(), item.id));
    };
    std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
  } else if (t.reversed) {
    std::reverse(out.begin(), out.end());
  }
  items = std::move(out);
}

// Forgets one account's tampering; notice, outage and log stay.
void TestControls::reset(std::int64_t account_id) {
  std::lock_guard lock(mutex_);
  tampering_.erase(account_id);
}

void TestControls::apply_to_items(std::int64_t account_id, std::vector<ItemRecord>& items) const {
  std::lock_guard lock(mutex_);
  auto it = tampering_.find(account_id);
  if (it != tampering_.end()) apply_tampering(it->second, items);
}

void TestControls::append_raw_records(std::int64_t account_id, std::string& array_text) const {
  std::lock_guard lock(mutex_);
  auto it = tampering_.find(account_id);
  if (it == tampering_.end()) return;
  // array_text must end in the bracket of a JSON array. [] with null becomes [null]: the size test
  // keeps a comma from following the opening bracket.
  for (const auto& value : it->second.raw) {
    array_text.pop_back();  // the closing bracket
    if (array_text.size() > 1) array_text += ',';
    array_text += value;
    array_text += ']';
  }
}

bool TestControls::hides_manifest(std::int64_t account_id) const {
  std::lock_guard lock(mutex_);
  auto it = tampering_.find(account_id);
  return it != tampering_.end() && it->second.hide_manifest;
}

std::optional<std::string> TestControls::reported_email(std::int64_t account_id) const {
  std::lock_guard lock(mutex_);
  auto it = tampering_.find(account_id);
  return it == tampering_.end() ? std::nullopt : it->second.email;
}

bool TestControls::refuses_manifest_writes(std::int64_t account_id) const {
  std::lock_guard lock(mutex_);
  auto it = tampering_.find(account_id);
  return it != tampering_.end() && it->second.refuse_manifest_writes;
}

std::optional<std::string> TestControls::substituted_public_key(std::int64_t account_id) const {
  std::lock_guard lock(mutex_);
  auto it = tampering_.find(account_id);
  return it == tampering_.end() ? std::nullopt : it->second.public_key;
}

std::optional<std::int64_t> TestControls::manifest_rev(std::int64_t account_id) const {
  std::lock_guard lock(mutex_);
  auto it = tampering_.find(account_id);
  return it == tampering_.end() ? std::nullopt : it->second.manifest_rev;
}

void TestControls::set_notice(Notice notice) {
  std::lock_guard lock(mutex_);
  notice_ = std::move(notice);
}

Notice TestControls::notice() const {
  std::lock_guard lock(mutex_);
  return notice_;
}

void TestControls::set_outage(bool on) {
  std::lock_guard lock(mutex_);
  outage_ = on;
}

bool TestControls::outage() const {
  std::lock_guard lock(mutex_);
  return outage_;
}

void TestControls::log_request(LoggedRequest request) {
  std::lock_guard lock(mutex_);
  request_log_.push_back(std::move(request));
}

std::vector<LoggedRequest> TestControls::take_request_log() {
  std::lock_guard lock(mutex_);
  // Takes and empties the log under one lock, so each request is returned once.
  return std::exchange(request_log_, {});
}

}  // namespace devservice
