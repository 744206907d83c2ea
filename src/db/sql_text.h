#pragma once
// Pieces of SQL text built at run time.
//
// Text typed by the user inside a LIKE pattern. The listings match with
// "LIKE ? ESCAPE '\'", so the pattern's wildcards must come from the
// application only: the user's "%", "_" and "\" are escaped.

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlane::db {

// A backslash before every "%", "_" and "\"; everything else unchanged.
std::string escape_like(std::string_view text);

// "%" + escape_like(text) + "%": matches values that contain the text.
std::string contains_pattern(std::string_view text);

// The longest LIKE pattern used. SQLite refuses a pattern of more than 50,000
// bytes ("LIKE or GLOB pattern too complex"); longer searches go another way.
inline constexpr std::size_t kLongestLikePattern = 10'000;

// The condition that `column` contains `text` as it was typed, ASCII letters
// in either case, with `placeholder` ("?" or "?1") for its one value:
// "column LIKE ? ESCAPE '\'" with contains_pattern(text), or, when that
// pattern would be longer than `longest`, the same match as
// "instr(lower(column), lower(?)) > 0" with the text itself (SQLite's lower()
// changes only ASCII letters, which are the ones LIKE compares in either
// case).
struct Contains {
    std::string sql;
    std::string value;
};
Contains contains(std::string_view column, std::string_view placeholder, std::string_view text,
                  std::size_t longest = kLongestLikePattern);

// A column list ("a, b, c") with every name prefixed: "t" gives
// "t.a, t.b, t.c".
std::string prefix_columns(std::string_view columns, std::string_view prefix);

}  // namespace vorlane::db
