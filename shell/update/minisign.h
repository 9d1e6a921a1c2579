#pragma once
// minisign public keys and signatures, read from their file formats and checked with libsodium.
// Both the plain Ed25519 form ("Ed") and the BLAKE2b-512 prehashed form ("ED") are accepted;
// the trusted comment is always checked against its global signature.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvane::update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// A public-key file: an optional "untrusted comment:" line, then the base64 key line.
// A bare key line is accepted too.
std::expected<PublicKey, std::string> parse_public_key(std::string_view file);
// A signature file: untrusted comment, signature line, trusted comment, global signature.
std::expected<Signature, std::string> parse_signature(std::string_view file);

// The update feed carries both files as base64 of their text.
std::expected<PublicKey, std::string> parse_public_key_base64(std::string_view text);
std::expected<Signature, std::string> parse_signature_base64(std::string_view text);

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature, std::string_view data);

// Standard base64 with padding; white space around is ignored.
std::expected<std::string, std::string> decode_base64(std::string_view text);

}  // namespace corvane::update
