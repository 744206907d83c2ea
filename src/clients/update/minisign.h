#pragma once
// Signatures of update packages in the minisign format, checked with
// libsodium's Ed25519.
//
// A public key is the base64 line "RW…" (algorithm "Ed", an 8-byte key id,
// the 32-byte key); the whole key file ("untrusted comment: …" line, then
// that line) and the key file encoded once more in base64 are accepted too.
// A signature is the signature file: an untrusted comment line, the base64
// signature ("Ed" over the package itself, or "ED" over its BLAKE2b-512
// digest, with the key id), a "trusted comment: " line and the base64 global
// signature over the signature and the trusted comment; or that file encoded
// once more in base64. Both signatures must verify and the key ids agree.
//
//   auto key = minisign::parse_public_key(text);
//   if (!key || !minisign::verify(package, signature, *key)) ... refuse ...

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vorlane::clients::update::minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Fails with a text saying what is wrong with the key.
Expected<PublicKey, std::string> parse_public_key(std::string_view text);

// Fails with a text saying why the signature does not hold.
Expected<void, std::string> verify(std::span<const std::uint8_t> data, std::string_view signature,
                                   const PublicKey& key);

}  // namespace vorlane::clients::update::minisign
