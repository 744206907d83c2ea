/*
 * Builds SQL fragments for text searches and column lists; the user's text goes out as a value to
 * bind, never inside the SQL.
 */
#include "db/sql_text.h"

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

Contains contains(std::string_view column, std::string_view placeholder, std::string_view text, std::size_t longest) {
    const std::string c(column), p(placeholder);
    std::string pattern = contains_pattern(text);
    // The size counts added backslashes and both "%": "a_b" gives "%a\_b%", 6 bytes. The fallback
    // passes the raw text because instr has no wildcards to escape.
    if (pattern.size() <= longest) return {c + " LIKE " + p + " ESCAPE '\\'", std::move(pattern)};
    return {"instr(lower(" + c + "), lower(" + p + ")) > 0", std::string(text)};
}

std::string prefix_columns(std::string_view columns, std::string_view prefix) {
    std::string out;
    while (!columns.empty()) {
        // Only comma plus space separates names; the last name has none, so substr takes the rest.
        const auto comma = columns.find(", ");
        if (!out.empty()) out += ", ";
        out.append(prefix).append(".").append(columns.substr(0, comma));
        if (comma == std::string_view::npos) break;
        columns.remove_prefix(comma + 2);
    }
    return out;
}

}  // namespace vorlane::db
