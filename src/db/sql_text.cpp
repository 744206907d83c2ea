#include "db/like.h"

namespace vorlane::db {

std::string escape_like(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string contains_pattern(std::string_view text) { return "%" + escape_like(text) + "%"; }

}  // namespace vorlane::db
