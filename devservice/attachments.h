// Attachment steps that other vault changes take inside their own transaction.
#pragma once

#include <cstdint>
#include <string>

#include "database.h"

namespace devservice {

// An entry's files go with it.
void delete_item_attachments(Connection& db, std::int64_t account_id, const std::string& item_id);

// How many attachments are still sealed under another generation than `key_gen`.
std::int64_t attachments_behind(Connection& db, std::int64_t account_id, std::int64_t key_gen);

}  // namespace devservice
