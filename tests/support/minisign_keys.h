/*
 * Each key pair is drawn at random when constructed, so what one pair signs does not verify with
 * another. The key line and the first signature line share a layout, base64 over two algorithm
 * letters, the eight id bytes and the raw key or signature. Signing uses the secret key twice,
 * once for the data and once to bind the trusted comment to that signature.
 */
#pragma once
// A throwaway minisign key pair for update tests: the public key line and
// signature files in the forms the updater reads.

#include <gtest/gtest.h>

#include <sodium.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorlane::test {

inline std::string b64(const std::vector<std::uint8_t>& bytes) {
    // The length macro counts a NUL: 3 bytes give 5 characters, cut to 4 below.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

struct KeyPair {
    std::uint8_t pk[crypto_sign_PUBLICKEYBYTES];
    std::uint8_t sk[crypto_sign_SECRETKEYBYTES];
    // The same for every pair, so a signature from another pair still matches by id and differs
    // only in its key.
    std::uint8_t id[8] = {1, 2, 3, 4, 5, 6, 7, 8};

    KeyPair() {
        // A second pair in one process gets 1, already initialised; only a negative result is a
        // failure.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk, sk);
    }
    std::string public_line() const {
        std::vector<std::uint8_t> b = {'E', 'd'};
        b.insert(b.end(), id, id + 8);
        b.insert(b.end(), pk, pk + 32);
        return b64(b);
    }
    // The signature file; `prehash` signs the BLAKE2b-512 digest ("ED").
    std::string sign(const std::vector<std::uint8_t>& data, bool prehash = true,
                     std::string comment = "timestamp:1700000000") const {
        std::uint8_t sig[64];
        if (prehash) {
            std::uint8_t digest[64];
            crypto_generichash(digest, 64, data.data(), data.size(), nullptr, 0);
            crypto_sign_detached(sig, nullptr, digest, 64, sk);
        } else {
            crypto_sign_detached(sig, nullptr, data.data(), data.size(), sk);
        }
        std::vector<std::uint8_t> line = {'E', prehash ? std::uint8_t('D') : std::uint8_t('d')};
        line.insert(line.end(), id, id + 8);
        line.insert(line.end(), sig, sig + 64);
        // The comment goes in without its label: the default one makes 64 + 20 = 84 signed bytes.
        std::vector<std::uint8_t> covered(sig, sig + 64);
        covered.insert(covered.end(), comment.begin(), comment.end());
        std::vector<std::uint8_t> global(64);
        crypto_sign_detached(global.data(), nullptr, covered.data(), covered.size(), sk);
        return "untrusted comment: signature from a test key\n" + b64(line) + "\ntrusted comment: " + comment +
               "\n" + b64(global) + "\n";
    }
};

}  // namespace vorlane::test
