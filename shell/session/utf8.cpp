/*
 * Repairs or checks UTF-8 by walking the bytes with one shared step, valid_sequence, which reports
 * either a whole character's length or how many bad bytes to pass over.
 */
#include "session/utf8.h"

namespace corvane::session {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at i, or 0 after setting `consumed` to
// the length of the maximal invalid prefix (at least 1).
size_t valid_sequence(std::string_view s, size_t i, size_t& consumed) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  size_t length = 0;
  // These bounds apply to the second byte only: E0 and F0 raise the lower one to shut out overlong
  // forms, ED lowers the upper one to exclude surrogates, and F4 lowers it to stop at U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    consumed = 1;
    return 0;
  }
  size_t k = 1;
  for (; k < length; ++k) {
    if (i + k >= s.size()) break;
    unsigned char c = byte(i + k);
    unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    if (c < lo || c > hi) break;
  }
  if (k == length) return length;
  // k bytes fitted before the break, so E2 82 41 consumes 2 for one replacement, and 41 is then
  // read afresh as 'A'.
  consumed = k;
  return 0;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t consumed = 0;
    size_t length = valid_sequence(bytes, i, consumed);
    if (length) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out.append(replacement);
      i += consumed;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    size_t consumed = 0;
    size_t length = valid_sequence(bytes, i, consumed);
    if (!length) return false;
    i += length;
  }
  return true;
}

}  // namespace corvane::session
