#pragma once
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace corvane::session {

// Fills a buffer of at most 256 bytes the way getentropy does: 0, or -1 with errno set.
using EntropySource = std::function<int(void* buffer, std::size_t length)>;
int system_entropy(void* buffer, std::size_t length);

// 2·n lower-case hexadecimal digits of n random bytes. A failing source is an
// error containing "system CSPRNG unavailable"; there is no weaker fallback.
std::expected<std::string, std::string> random_hex(std::size_t n, const EntropySource& fill = system_entropy);

}  // namespace corvane::session
