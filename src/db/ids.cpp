#include "db/ids.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <random>

namespace vorlane::db {

namespace {

// Fills the buffer from the kernel's random source; getrandom only fails
// before the pool is ready or on a signal, so it is retried, and std's
// random_device (the same source) stands in should it keep failing.
void fill_random(std::array<std::uint8_t, 16>& bytes) {
    std::size_t filled = 0;
    for (int attempt = 0; filled < bytes.size() && attempt < 8; ++attempt) {
        const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n > 0) filled += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR && errno != EAGAIN) break;
    }
    if (filled == bytes.size()) return;
    std::random_device device;
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(device());
}

}  // namespace

std::string new_id() {
    std::array<std::uint8_t, 16> bytes{};
    fill_random(bytes);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // variant 1
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0x0f];
    }
    return out;
}

}  // namespace vorlane::db
