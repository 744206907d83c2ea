#include "app/key_status.h"

namespace vorlane::app {

KeyStatus status_of(std::optional<std::string_view> key) {
    if (!key) return KeyStatus{};
    // Walk back over four characters: a UTF-8 character starts at a byte that
    // is not a continuation byte (10xxxxxx).
    size_t start = key->size();
    for (int chars = 0; chars < 4 && start > 0; ++chars) {
        --start;
        while (start > 0 && (static_cast<unsigned char>((*key)[start]) & 0xC0) == 0x80) --start;
    }
    return KeyStatus{true, std::string(key->substr(start))};
}

}  // namespace vorlane::app
