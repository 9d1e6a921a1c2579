// The family vault's sealed manifest: stored as a holder sends it, under the family key generation
// it was sealed with, and replaced only by a compare-and-swap on its revision.
#pragma once

#include <cstdint>

#include "family.h"

namespace devservice {

// {rev, keyGen, iv, ct}, or null before the family's first manifest.
json family_manifest_json(Connection& db, const Family& family);

// Stores `manifest` ({rev, prevRev, iv, ct}) as sealed under `key_gen`; 409 unless prevRev is the
// stored revision (0 before the first). The caller holds the transaction.
void store_family_manifest(Connection& db, const Family& family, const json& manifest, std::int64_t key_gen);

// A manifest sealed under a retired family key goes with it.
void drop_family_manifest(Connection& db, const Family& family);

}  // namespace devservice
