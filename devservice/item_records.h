// Vault item records as the service returns them, and their JSON form.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devservice {

class Connection;

struct ItemRecord {
  std::string id;
  std::string iv;
  std::string ct;
  std::optional<std::int64_t> v;  // record schema version, when the service set one
  std::int64_t updated_at = 0;
};

nlohmann::json to_json(const ItemRecord& record);

// The records as JSON array text, written straight out: a whole vault is large, and building
// a document tree of it first costs more than the rest of the request.
std::string records_json(const std::vector<ItemRecord>& records);

// The account's stored records, most recently created or updated first.
std::vector<ItemRecord> stored_item_records(Connection& db, std::int64_t account_id);

void append_json_string(std::string& out, std::string_view text);

}  // namespace devservice
