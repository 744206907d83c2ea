#pragma once
// Text rules of the caption writer beyond the shared text module: words
// that are only punctuation, full upper-casing, and the cleaning that keeps
// outside text from changing the structure of an ASS document.

#include <string>
#include <string_view>

namespace vorlane::pipeline::captions {

// True when the text holds an ASCII letter or digit or any Unicode letter or
// number.
bool has_alphanumeric(std::string_view text);

// Full Unicode upper-casing, independent of any locale ("ß" becomes "SS").
// Invalid UTF-8 becomes U+FFFD.
std::string to_upper(std::string_view text);

// Text as it may stand in an event line: backslashes and braces removed (so
// no override block or escape can begin), every control character or line
// separator turned into a space (so no line can end early), invalid UTF-8
// replaced by U+FFFD.
std::string event_text(std::string_view text);

// A name as it may stand in a style row: as event_text, and commas removed,
// since they separate the row's fields.
std::string style_field(std::string_view text);

}  // namespace vorlane::pipeline::captions
