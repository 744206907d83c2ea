/*
 * Walks UTF-8 text one code point at a time, either to rewrite it for an ASS document or to look
 * for a letter or number, and upper-cases it through ICU. The two public cleaners share one loop
 * and differ only in whether commas survive. Invalid bytes never stop the work: they are replaced
 * or skipped.
 */
#include "pipeline/captions/text_clean.h"

#include "base/text.h"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <memory>

namespace vorlane::pipeline::captions {
namespace {

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// With drop_commas, "a,b{c}" followed by a newline becomes "abc" and a space. The loop ends only
// because decode_at reports a length of at least 1, for invalid input too.
std::string clean(std::string_view input, bool drop_commas) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t pos = 0; pos < input.size();) {
        const text::Decoded d = text::decode_at(input, pos);
        const char32_t cp = d.code_point;
        if (!d.valid) {
            out += text::kReplacement;
        } else if (cp == '\\' || cp == '{' || cp == '}' || (drop_commas && cp == ',')) {
            // removed
        } else if (is_control(cp) || cp == 0x2028 || cp == 0x2029) {
            out += ' ';
        } else {
            out.append(input.substr(pos, d.length));
        }
        pos += d.length;
    }
    return out;
}

}  // namespace

bool has_alphanumeric(std::string_view input) {
    for (std::size_t pos = 0; pos < input.size();) {
        const auto byte = static_cast<unsigned char>(input[pos]);
        // Bytes below 0x80 never occur inside a multi-byte UTF-8 sequence, so they can be judged
        // without decoding.
        if (byte < 0x80) {
            if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9'))
                return true;
            ++pos;
            continue;
        }
        const text::Decoded d = text::decode_at(input, pos);
        if (d.valid && text::is_letter_or_number(d.code_point)) return true;
        pos += d.length;
    }
    return false;
}

std::string to_upper(std::string_view input) {
    // Repairing the input first means the fallback returns below hand back valid UTF-8 as well.
    const std::string valid = text::lossy(input);
    if (valid.empty()) return valid;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
    if (U_FAILURE(status)) return valid;
    std::string out(valid.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        // ICU calls do nothing when the status already holds an error, so the overflow of the
        // first attempt has to be cleared.
        status = U_ZERO_ERROR;
        const int32_t n = ucasemap_utf8ToUpper(map.get(), out.data(), static_cast<int32_t>(out.size()), valid.data(),
                                               static_cast<int32_t>(valid.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // On overflow n is the full length needed. Ten "ΐ" take 20 bytes and get a buffer of
            // 36, but their upper case takes 60, so the second attempt runs with exactly 60.
            out.resize(static_cast<std::size_t>(n));
            continue;
        }
        if (U_FAILURE(status)) return valid;
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return valid;
}

std::string event_text(std::string_view input) { return clean(input, false); }

std::string style_field(std::string_view input) { return clean(input, true); }

}  // namespace vorlane::pipeline::captions
