/*
 * Turns key and signature text into raw bytes and checks two Ed25519 signatures with libsodium.
 * Both public functions initialise the library, strip an optional outer base64 layer and decode
 * the line that carries the binary data. Keys and signatures share one layout: two algorithm
 * bytes, eight key id bytes, then the payload. The key that parse_public_key returns is what
 * verify takes; nothing else is kept between calls, and the first failed check ends the call with
 * its text.
 */
#include "clients/update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/text.h"

namespace vorlane::clients::update::minisign {

namespace {

// A key is 2 + 8 + 32 = 42 bytes and a signature 2 + 8 + 64 = 74. The fixed offsets 2 and 10 used
// below are valid only after a size check against these.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

// sodium_init returns 1 when the library is already set up, so repeated calls count as success.
bool init() { return sodium_init() >= 0; }

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
    std::vector<std::uint8_t> out(text.size());
    std::size_t length = 0;
    // With no ignore set and no end pointer, a stray character or trailing text fails the whole
    // decoding instead of yielding the bytes before it.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

// The lines are views into text, which must outlive them. A final newline adds no empty line, but
// an empty line in between is kept and shifts the positions that verify relies on.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// A file given encoded once more in base64 (one line that decodes to text
// holding a comment line) becomes that text; anything else stays as it is.
std::string unwrap(std::string_view text) {
    const std::string_view trimmed = text::trim(text);
    if (trimmed.find('\n') != std::string_view::npos) return std::string(trimmed);
    if (auto decoded = from_base64(trimmed)) {
        const std::string inner(decoded->begin(), decoded->end());
        // A bare key line is valid base64 too, so decoding alone decides nothing. Its bytes lack
        // this prefix, and it is returned still encoded.
        if (inner.starts_with("untrusted comment:")) return inner;
    }
    return std::string(trimmed);
}

}  // namespace

Expected<PublicKey, std::string> parse_public_key(std::string_view text) {
    if (!init()) return unexpected(std::string("libsodium could not be initialised"));
    const std::string file = unwrap(text);
    std::string_view line = file;
    // Without a comment line the whole text counts as the key line, so an empty setting reaches
    // the empty check below and gets its own message.
    if (file.starts_with("untrusted comment:")) {
        const auto lines = lines_of(file);
        if (lines.size() < 2) return unexpected(std::string("the public key file has no key line"));
        line = lines[1];
    }
    line = text::trim(line);
    if (line.empty()) return unexpected(std::string("no update public key is configured"));
    const auto bytes = from_base64(line);
    if (!bytes || bytes->size() != kKeyBytes) return unexpected(std::string("the public key is not a minisign key"));
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return unexpected(std::string("the public key is not an Ed25519 key"));
    PublicKey key;
    std::copy(bytes->begin() + 2, bytes->begin() + 10, key.key_id.begin());
    std::copy(bytes->begin() + 10, bytes->end(), key.key.begin());
    return key;
}

Expected<void, std::string> verify(std::span<const std::uint8_t> data, std::string_view signature,
                                   const PublicKey& key) {
    if (!init()) return unexpected(std::string("libsodium could not be initialised"));
    const std::string file = unwrap(signature);
    const auto lines = lines_of(file);
    // The position of a line gives its role, so the count is tested before any indexing. Lines
    // after the fourth are ignored.
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
        !lines[2].starts_with("trusted comment: "))
        return unexpected(std::string("the signature is not in the minisign format"));
    const auto sig = from_base64(text::trim(lines[1]));
    if (!sig || sig->size() != kSignatureBytes) return unexpected(std::string("the signature could not be decoded"));
    const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
    const bool plain = (*sig)[0] == 'E' && (*sig)[1] == 'd';
    if (!prehashed && !plain) return unexpected(std::string("the signature uses an unknown algorithm"));
    // A matching id proves nothing by itself; it separates a wrong key from a damaged package in
    // the message.
    if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2))
        return unexpected(std::string("the signature was made with another key"));
    const std::uint8_t* signature_bytes = sig->data() + 10;

    int checked;
    if (prehashed) {
        // BLAKE2b mixes the digest length into the hash, so all 64 bytes must be requested: a
        // shorter digest is a different hash, not a prefix of this one.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        checked = crypto_sign_verify_detached(signature_bytes, digest.data(), digest.size(), key.key.data());
    } else {
        checked = crypto_sign_verify_detached(signature_bytes, data.data(), data.size(), key.key.data());
    }
    if (checked != 0) return unexpected(std::string("the signature does not match the package"));

    // The global signature covers the signature and the trusted comment.
    const std::string_view comment = lines[2].substr(std::string_view("trusted comment: ").size());
    const auto global = from_base64(text::trim(lines[3]));
    if (!global || global->size() != crypto_sign_BYTES)
        return unexpected(std::string("the trusted comment's signature could not be decoded"));
    // The covered message is the 64 raw signature bytes, without algorithm and key id, then the
    // comment without its prefix. A 20-byte comment gives 84 bytes.
    std::vector<std::uint8_t> covered(signature_bytes, signature_bytes + 64);
    covered.insert(covered.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), covered.data(), covered.size(), key.key.data()) != 0)
        return unexpected(std::string("the trusted comment's signature does not match"));
    return {};
}

}  // namespace vorlane::clients::update::minisign
