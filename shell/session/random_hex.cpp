/*
 * Turns bytes from the entropy source into hexadecimal text, asking for them in chunks and giving
 * up at the first failure.
 */
#include "session/random_hex.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace corvane::session {

int system_entropy(void* buffer, std::size_t length) { return ::getentropy(buffer, length); }

std::expected<std::string, std::string> random_hex(std::size_t n, const EntropySource& fill) {
  constexpr std::size_t chunk_limit = 256;  // getentropy refuses larger requests
  std::vector<unsigned char> bytes(n);
  for (std::size_t done = 0; done < n;) {
    // For n = 600 the chunks are 256, 256 and 88.
    std::size_t chunk = std::min(chunk_limit, n - done);
    // Cleared so that a source failing without setting errno does not report an older error.
    errno = 0;
    if (fill(bytes.data() + done, chunk) != 0) {
      return std::unexpected("system CSPRNG unavailable: " + std::string(std::strerror(errno)));
    }
    done += chunk;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * n);
  for (unsigned char b : bytes) {
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 0x0F]);
  }
  return hex;
}

}  // namespace corvane::session
