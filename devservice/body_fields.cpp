/*
 * Checks members of a parsed JSON body for type, size and form before they are used, and throws at
 * the first one that fails. The larger readers are built from the smaller: envelopes from
 * require_base64, which starts from require_string, and item lists from envelopes. Base64 is
 * decoded only to be checked.
 */
#include "body_fields.h"

#include <set>

#include "codec.h"

namespace devservice {

// The result refers into body and must not outlive it. A body that is not an object fails here
// too, since find() then returns end().
const std::string& require_string(const json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) throw HttpError(400, std::string(name) + " must be a string");
  return it->get_ref<const std::string&>();
}

std::int64_t require_integer(const json& body, const char* name, std::int64_t min, std::int64_t max) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_number_integer()) throw HttpError(400, std::string(name) + " must be an integer");
  auto out_of_range = [&] {
    return HttpError(400, std::string(name) + " must be between " + std::to_string(min) + " and " + std::to_string(max));
  };
  std::int64_t value = 0;
  // The parser keeps non-negative numbers as unsigned. One beyond the signed range would turn
  // negative when converted, so it is compared with max first; the max < 0 test keeps the cast of
  // max itself from becoming a huge limit.
  if (it->is_number_unsigned()) {
    auto unsigned_value = it->get<std::uint64_t>();
    if (max < 0 || unsigned_value > std::uint64_t(max)) throw out_of_range();
    value = std::int64_t(unsigned_value);
  } else {
    value = it->get<std::int64_t>();
  }
  if (value < min || value > max) throw out_of_range();
  return value;
}

const std::string& require_base64(const json& body, const char* name, std::size_t min_bytes, std::size_t max_bytes) {
  const std::string& text = require_string(body, name);
  // Reject oversized text before decoding it.
  if (text.size() > (max_bytes + 2) / 3 * 4) throw HttpError(400, std::string(name) + " is too large");
  auto bytes = base64_decode(text);
  if (!bytes) throw HttpError(400, std::string(name) + " is not valid base64");
  // The text limit above is rounded up to whole groups of four, so the exact size is tested here:
  // for max_bytes 16, 24 characters get through and may decode to 16, 17 or 18 bytes.
  if (bytes->size() < min_bytes || bytes->size() > max_bytes) {
    std::string expected = min_bytes == max_bytes ? std::to_string(min_bytes) + " bytes"
                                                  : std::to_string(min_bytes) + " to " + std::to_string(max_bytes) + " bytes";
    throw HttpError(400, std::string(name) + " must decode to " + expected);
  }
  return text;
}

// The lower bound for ct is the bare tag, so sealed empty content is accepted.
Envelope require_envelope(const json& body, const char* iv_name, const char* ct_name) {
  return Envelope{require_base64(body, iv_name, kIvBytes, kIvBytes),
                  require_base64(body, ct_name, kGcmTagBytes, kMaxCiphertextBytes)};
}

Envelope require_manifest_envelope(const json& body) {
  return Envelope{require_base64(body, "iv", kIvBytes, kIvBytes),
                  require_base64(body, "ct", kGcmTagBytes, kMaxManifestCiphertextBytes)};
}

std::optional<Envelope> optional_envelope(const json& body, const char* iv_name, const char* ct_name) {
  // contains() must come first, because operator[] on a const json requires the key to exist.
  bool has_iv = body.contains(iv_name) && !body[iv_name].is_null();
  bool has_ct = body.contains(ct_name) && !body[ct_name].is_null();
  if (!has_iv && !has_ct) return std::nullopt;
  // With only one of the two present, this call throws for the other.
  return require_envelope(body, iv_name, ct_name);
}

std::vector<SealedItem> require_sealed_items(const json& body, bool versioned) {
  auto it = body.find("items");
  if (it == body.end() || !it->is_array()) throw HttpError(400, "items must be an array");
  std::vector<SealedItem> items;
  std::set<std::string> seen;
  for (const json& entry : *it) {
    if (!entry.is_object()) throw HttpError(400, "items must hold objects");
    const std::string& id = require_string(entry, "id");
    if (id.empty() || id.size() > kMaxIdLength) throw HttpError(400, "items hold an invalid id");
    if (!seen.insert(id).second) throw HttpError(400, "items repeat the id " + id);
    std::optional<std::int64_t> updated_at;
    // A null updatedAt does not count as absent: require_integer refuses it, unlike the nulls that
    // optional_envelope passes over.
    if (versioned && entry.contains("updatedAt")) updated_at = require_integer(entry, "updatedAt", 0, std::int64_t(1) << 53);
    items.push_back(SealedItem{id, require_envelope(entry), updated_at});
  }
  return items;
}

}  // namespace devservice
