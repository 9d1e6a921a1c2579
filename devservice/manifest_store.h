// The stored manifest, shared by its own endpoint and the key rotation that seals a new one.
#pragma once

#include <cstdint>

#include "body_fields.h"
#include "database.h"

namespace devservice {

inline constexpr std::int64_t kMaxRevision = std::int64_t(1) << 53;  // exact in a JavaScript number

// 0 before the first manifest.
std::int64_t stored_revision(Connection& db, std::int64_t account_id);
// Writes revision `rev` and keeps it in the history; the caller holds the transaction and has
// checked the revision.
void store_manifest(Connection& db, std::int64_t account, std::int64_t rev, const Envelope& sealed, std::int64_t now);

}  // namespace devservice
