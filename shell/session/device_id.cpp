/*
 * Derives the device id by reading the machine id, checking it and the application key, hashing
 * them together and writing the result as a UUID. A failure at each step comes back as an empty
 * string, so a caller cannot tell which step failed. The ioreg parser is separate from that path
 * and only cuts the UUID out of the command's text.
 */
#include "session/device_id.h"

#include <sodium.h>

#include <array>
#include <charconv>
#include <optional>

#include "session/utf8.h"

namespace corvane::session {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the caller's text, which must outlive it.
std::string_view trim(std::string_view s, auto&& drop) {
  while (!s.empty() && drop(s.front())) s.remove_prefix(1);
  while (!s.empty() && drop(s.back())) s.remove_suffix(1);
  return s;
}

// A 128-bit id written as 32 hexadecimal digits (either case, surrounding space allowed).
std::optional<std::array<unsigned char, 16>> id128_bytes(std::string_view hex) {
  hex = trim(hex, is_space);
  if (hex.size() != 32) return std::nullopt;
  std::array<unsigned char, 16> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned value = 0;
    // from_chars stops at the first character that is no hexadecimal digit, so "4g" yields 4 with
    // no error; comparing end catches it.
    auto [end, ec] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, value, 16);
    if (ec != std::errc() || end != hex.data() + 2 * i + 2) return std::nullopt;
    bytes[i] = static_cast<unsigned char>(value);
  }
  return bytes;
}

}  // namespace

std::string parse_ioreg_platform_uuid(std::string_view output) {
  const std::string text = utf8_lossy(output);
  std::string_view rest = text;
  while (true) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t equals = line.find('=');
    if (line.find("IOPlatformUUID") != std::string_view::npos && equals != std::string_view::npos) {
      std::string_view value = trim(line.substr(equals + 1), is_space);
      // Spaces go before quotes: ` "AB-1" ` becomes AB-1. The copy is needed because text dies on
      // return.
      return std::string(trim(value, [](char c) { return c == '"'; }));
    }
    if (end == std::string_view::npos) return "";
    rest.remove_prefix(end + 1);
  }
}

std::string app_specific_id(std::string_view machine_id, std::string_view app_key) {
  auto machine = id128_bytes(machine_id);
  auto key = id128_bytes(app_key);
  if (!machine || !key) return "";
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, machine->data(), machine->size());
  crypto_auth_hmacsha256_update(&state, key->data(), key->size());
  crypto_auth_hmacsha256_final(&state, mac);
  sodium_memzero(&state, sizeof state);
  // Keeps the low four bits and sets the high ones: 0xB7 becomes 0x47.
  mac[6] = static_cast<unsigned char>((mac[6] & 0x0F) | 0x40);  // version 4
  mac[8] = static_cast<unsigned char>((mac[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string uuid;
  // Uses the first 16 of the 32 MAC bytes.
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) uuid.push_back('-');
    uuid.push_back(digits[mac[i] >> 4]);
    uuid.push_back(digits[mac[i] & 15]);
  }
  return uuid;
}

std::string device_id(const platform::MachineId& source, std::string_view app_key) {
  auto raw = source.read();
  return raw ? app_specific_id(*raw, app_key) : "";
}

}  // namespace corvane::session
