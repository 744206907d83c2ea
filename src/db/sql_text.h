#pragma once
// Pieces of SQL text built at run time.
//
// Text typed by the user inside a LIKE pattern. The listings match with
// "LIKE ? ESCAPE '\'", so the pattern's wildcards must come from the
// application only: the user's "%", "_" and "\" are escaped.

#include <string>
#include <string_view>

namespace vorlane::db {

// A backslash before every "%", "_" and "\"; everything else unchanged.
std::string escape_like(std::string_view text);

// "%" + escape_like(text) + "%": matches values that contain the text.
std::string contains_pattern(std::string_view text);

// A column list ("a, b, c") with every name prefixed: "t" gives
// "t.a, t.b, t.c".
std::string prefix_columns(std::string_view columns, std::string_view prefix);

}  // namespace vorlane::db
