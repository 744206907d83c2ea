/*
 * Parses and range-checks the keys of number-keyed JSON maps.
 */
#include "domain/transcript_edit.h"

#include <charconv>

namespace vorlane::json::number_keyed {

ReadResult<std::uint64_t> read_key(const Member& member, std::uint64_t max, std::string_view type_name) {
    const std::string& key = member.key;
    std::uint64_t number = 0;
    bool digits_only = !key.empty() && key.find_first_not_of("0123456789") == std::string::npos;
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), number);
    // For a 32-bit key "4294967295" passes and "4294967296" is rejected. Leading zeros are
    // accepted, so "007" and "7" give the same number.
    if (digits_only && ec == std::errc{} && end == key.data() + key.size() && number <= max) return number;
    // Reported like a bad value, placed just after the key.
    Node at;
    at.kind = Kind::String;
    at.text = key;
    at.begin = member.key_end;
    at.end = member.key_end;
    return vorlane::unexpected(invalid_value(at, type_name));
}

}  // namespace vorlane::json::number_keyed
