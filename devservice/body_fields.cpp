#include "body_fields.h"

#include "codec.h"

namespace devservice {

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
  if (bytes->size() < min_bytes || bytes->size() > max_bytes) {
    std::string expected = min_bytes == max_bytes ? std::to_string(min_bytes) + " bytes"
                                                  : std::to_string(min_bytes) + " to " + std::to_string(max_bytes) + " bytes";
    throw HttpError(400, std::string(name) + " must decode to " + expected);
  }
  return text;
}

Envelope require_envelope(const json& body, const char* iv_name, const char* ct_name) {
  return Envelope{require_base64(body, iv_name, kIvBytes, kIvBytes),
                  require_base64(body, ct_name, kGcmTagBytes, kMaxCiphertextBytes)};
}

}  // namespace devservice
