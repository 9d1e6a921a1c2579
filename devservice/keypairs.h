// Account keypairs: the public key other accounts wrap keys to, and the private key sealed under
// the owner's vault key, which the service stores but cannot open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "body_fields.h"
#include "database.h"
#include "service.h"

namespace devservice {

// SPKI DER of an RSA key: 2048-bit keys take 294 bytes; anything from 1024 to 8192 bits fits.
inline constexpr std::size_t kMinPublicKeyBytes = 160;
inline constexpr std::size_t kMaxPublicKeyBytes = 1100;
// PKCS#8 DER of such a key under AES-GCM.
inline constexpr std::size_t kMaxPrivateKeyCtBytes = 5000;
// The signing key is Ed25519: a 32-byte public key, 64-byte signatures.
inline constexpr std::size_t kSigningKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;

// The public key the service hands out for the account (test mode may substitute one, as a
// compromised service would); none until the account stored a keypair.
std::optional<std::string> served_public_key(Connection& db, const Service& service, std::int64_t account_id);

// The public halves handed out for an account: `pubKey` (null until stored) and, once stored, `signPub`.
json served_keys(Connection& db, const Service& service, std::int64_t account_id);

// A vault key rotation seals the private key under the new vault key; no-op without a keypair.
void reseal_private_key(Connection& db, std::int64_t account_id, const Envelope& sealed);
// Likewise for the signing key's private half; no-op without a signing key.
void reseal_signing_key(Connection& db, std::int64_t account_id, const Envelope& sealed);

// A hand-out's signature as its giver sent it, or none: the service stores it, the receiver checks it.
std::optional<std::string> optional_signature(const json& body);

}  // namespace devservice
