/*
 * Reads minisign text into fixed-size structs and checks data against them with libsodium. The
 * base64 entry points undo one outer layer and pass the resulting file text to the plain parsers,
 * which decode the inner lines through the same decode_base64. A parser checks line count,
 * prefixes and decoded lengths before it copies bytes, so a returned struct is completely filled.
 * verify then needs two signatures to hold: one over the data, one over the first signature and
 * the trusted comment.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace corvane::update {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Lines without their "\n" or "\r\n".
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text and are valid only as long as it is.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    // Without a further newline nl is npos and substr takes the rest. A final newline adds no
    // empty line: "a\n" gives one line, while "a\n\nb" gives three.
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

bool ensure_sodium() {
  // The static runs sodium_init once, even with several threads calling, and a failure is
  // remembered for the life of the process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  text = trim(text);
  if (!ensure_sodium()) return std::unexpected(std::string("libsodium could not start"));
  // Four characters make three bytes, and the extra 3 leaves room for a remainder: 56 characters
  // reserve 45 bytes for 42 decoded ones.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first character it cannot use and may still
  // report success, so comparing end with the end of the text is what rejects trailing junk. No
  // characters are ignored, so a line break inside the text is an error too.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::unexpected(std::string("invalid base64"));
  }
  out.resize(length);
  return out;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view file) {
  const std::string invalid = "invalid minisign public key";
  std::vector<std::string_view> lines = lines_of(trim(file));
  if (lines.empty() || lines.size() > 2) return std::unexpected(invalid);
  if (lines.size() == 2 && !lines[0].starts_with(untrusted_prefix)) return std::unexpected(invalid);
  auto raw = decode_base64(lines.back());
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key. A key is marked "Ed" even when its
  // signatures use the prehashed "ED".
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return std::unexpected(invalid);
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view file) {
  const std::string invalid = "invalid minisign signature";
  std::vector<std::string_view> lines = lines_of(trim(file));
  if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix)) {
    return std::unexpected(invalid);
  }
  auto raw = decode_base64(lines[1]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
  if (!raw || raw->size() != 74) return std::unexpected(invalid);
  Signature sig;
  if (raw->compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else if (raw->compare(0, 2, "Ed") != 0) {
    return std::unexpected(std::string("unsupported minisign signature algorithm"));
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // Spaces at the end of the comment are kept, because the global signature covers its exact
  // bytes.
  sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return std::unexpected(invalid);
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

std::expected<PublicKey, std::string> parse_public_key_base64(std::string_view text) {
  auto file = decode_base64(text);
  if (!file) return std::unexpected(std::string("invalid minisign public key"));
  return parse_public_key(*file);
}

std::expected<Signature, std::string> parse_signature_base64(std::string_view text) {
  auto file = decode_base64(text);
  if (!file) return std::unexpected(std::string("invalid minisign signature"));
  return parse_signature(*file);
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  if (!ensure_sodium()) return std::unexpected(std::string("libsodium could not start"));
  // Comparing the ids first gives a wrong key its own message instead of a plain verification
  // failure.
  if (sig.key_id != key.key_id) return std::unexpected(std::string("the signature was made with a different key"));
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // Declared outside the branch because message may point into it until the check below. The full
  // 64 bytes are needed: the signature covers a BLAKE2b-512 hash, and a shorter digest would never
  // match.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  const unsigned char* message = bytes;
  unsigned long long length = data.size();
  if (sig.prehashed) {
    crypto_generichash(digest.data(), digest.size(), bytes, data.size(), nullptr, 0);
    message = digest.data();
    length = digest.size();
  }
  if (crypto_sign_verify_detached(sig.signature.data(), message, length, key.key.data()) != 0) {
    return std::unexpected(std::string("signature verification failed"));
  }
  // The signed text is the 64 signature bytes followed by the comment, which ties the comment to
  // this signature: one copied from another signature file fails here.
  std::string global(sig.signature.begin(), sig.signature.end());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0) {
    return std::unexpected(std::string("trusted comment verification failed"));
  }
  return {};
}

}  // namespace corvane::update
