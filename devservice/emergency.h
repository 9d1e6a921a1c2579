// Emergency grants as other areas change them.
#pragma once

#include <cstdint>

#include "database.h"

namespace devservice {

// Ends every grant of the grantor's vault: each wraps a vault key that a rotation retires.
void end_emergency_grants(Connection& db, std::int64_t grantor_id);

}  // namespace devservice
