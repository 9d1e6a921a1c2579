// Encodings, hashing and randomness shared by the routes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace devservice {

// Standard base64 with "=" padding.
std::string base64_encode(std::string_view bytes);
// Strict decode: standard alphabet, length a multiple of 4, padding only at the end.
std::optional<std::string> base64_decode(std::string_view text);
// URL-safe alphabet, no padding (RFC 4648 section 5).
std::string base64url_encode(std::string_view bytes);

std::string sha256(std::string_view bytes);
std::string random_bytes(std::size_t n);
// A random opaque secret: base64url of 32 random bytes.
std::string random_secret();
// A random record id: 32 lower-case hexadecimal characters.
std::string random_id();
std::string hex(std::string_view bytes);
// Every byte but unreserved URL characters as %XX.
std::string percent_encode(std::string_view text);

// Characters (code points) of valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

bool equal_constant_time(std::string_view a, std::string_view b);

}  // namespace devservice
