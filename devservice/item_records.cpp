/*
 * Loads an account's items and offers two JSON forms: a document tree for one record and text
 * appended to one string for a list. The two build the same members separately and both leave out
 * `v` when it is unset, so a change to one form has to be made in the other.
 */
#include "item_records.h"

#include <algorithm>

#include "database.h"

namespace devservice {

std::vector<ItemRecord> stored_item_records(Connection& db, std::int64_t account_id) {
  std::vector<ItemRecord> items;
  auto st = db.prepare("SELECT id, iv, ct, v, updated_at FROM items WHERE account_id = ?1 ORDER BY seq DESC");
  st.bind(1, account_id);
  while (st.step()) items.push_back(ItemRecord{st.text(0), st.text(1), st.text(2), st.optional_integer(3), st.integer(4)});
  return items;
}

nlohmann::json to_json(const ItemRecord& record) {
  nlohmann::json out{{"id", record.id}, {"iv", record.iv}, {"ct", record.ct}, {"updatedAt", record.updated_at}};
  if (record.v) out["v"] = *record.v;
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  bool plain = std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
  });
  // The library does the escaping here, and its replace handler turns invalid UTF-8 into U+FFFD
  // where the default would throw.
  if (!plain) {
    out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

std::string records_json(const std::vector<ItemRecord>& records) {
  std::string out;
  std::size_t size = 2;
  // 64 covers keys, punctuation and numbers: 52 bytes with a 13-digit time, 58 with a one-digit
  // `v`.
  for (const auto& r : records) size += r.id.size() + r.iv.size() + r.ct.size() + 64;
  out.reserve(size);
  out += '[';
  for (const auto& r : records) {
    if (out.size() > 1) out += ',';
    out += "{\"id\":";
    append_json_string(out, r.id);
    out += ",\"iv\":";
    append_json_string(out, r.iv);
    out += ",\"ct\":";
    append_json_string(out, r.ct);
    if (r.v) out += ",\"v\":" + std::to_string(*r.v);
    out += ",\"updatedAt\":" + std::to_string(r.updated_at) + '}';
  }
  out += ']';
  return out;
}

}  // namespace devservice
