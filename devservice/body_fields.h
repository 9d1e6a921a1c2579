// Typed reads of request body members; each failure is a 400 naming the member.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "http_api.h"

namespace devservice {

// Largest decoded ciphertext of one Envelope: 4 MiB of base64 text, the most a client's offline
// copy keeps of one record or manifest, so nothing stored here is lost there.
inline constexpr std::size_t kMaxCiphertextBytes = 4 * 1024 * 1024 / 4 * 3;
// A manifest lists every record (about 100 bytes each), so it gets room for well over 100,000 of
// them: 16 MiB of base64 text, which the offline copy keeps as well.
inline constexpr std::size_t kMaxManifestCiphertextBytes = 16 * 1024 * 1024 / 4 * 3;
inline constexpr std::size_t kGcmTagBytes = 16;
inline constexpr std::size_t kIvBytes = 12;

const std::string& require_string(const json& body, const char* name);
std::int64_t require_integer(const json& body, const char* name, std::int64_t min, std::int64_t max);
// A standard-base64 member whose decoded size lies in [min_bytes, max_bytes]; returns the text as sent.
const std::string& require_base64(const json& body, const char* name, std::size_t min_bytes, std::size_t max_bytes);

struct Envelope {
  std::string iv;
  std::string ct;
};
// `iv` (12 bytes) and `ct` (tag included, at most kMaxCiphertextBytes) under the given member names.
Envelope require_envelope(const json& body, const char* iv_name = "iv", const char* ct_name = "ct");
// A sealed manifest's `iv` and `ct` (tag included, at most kMaxManifestCiphertextBytes).
Envelope require_manifest_envelope(const json& body);
// Both members of a pair, or neither (absent or null).
std::optional<Envelope> optional_envelope(const json& body, const char* iv_name, const char* ct_name);

// One record of an `items` array that re-seals stored records: its id, its new Envelope and,
// when the client says, the version (`updatedAt`) it re-sealed.
struct SealedItem {
  std::string id;
  Envelope sealed;
  std::optional<std::int64_t> updated_at;
};
// `items`: objects with distinct ids of at most kMaxIdLength characters; `updatedAt` is read only
// when `versioned`.
std::vector<SealedItem> require_sealed_items(const json& body, bool versioned);

}  // namespace devservice
