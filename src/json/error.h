#pragma once
// The reader's messages. Each helper builds the full text and, when the node
// came from JSON text, appends " at line L column C" at the place a streaming
// reader would stand when it noticed the fault. Custom codecs use these to
// fail the same way the built-in readers do.

#include "json/node.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vorlane::json {

// The found value as messages name it: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Node& node);

// "invalid type: <found>, expected <expected>" — after a scalar, before the
// opening bracket/brace of an array/object.
ReadError invalid_type(const Node& node, std::string_view expected);
// "invalid value: <found>, expected <expected>" — same place.
ReadError invalid_value(const Node& node, std::string_view expected);
// "invalid length <length>, expected <expected>" — after the array.
ReadError invalid_length(const Node& node, std::size_t length, std::string_view expected);
// "missing field `<name>`" — after the object.
ReadError missing_field(const Node& object, std::string_view name);
// "duplicate field `<name>`" — after the repeated key.
ReadError duplicate_field(const Member& member);
// "unknown variant `<got>`, expected ..." — after the string `at`.
ReadError unknown_variant(const Node& at, std::string_view got, std::span<const std::string_view> names);
ReadError unknown_variant(Pos at, std::string_view got, std::span<const std::string_view> names);
// Any other text, placed after the node.
ReadError custom(const Node& node, std::string_view message);
// The syntax error that cut this node short (node.damaged() must hold).
ReadError syntax_error(const Node& node);
// "trailing characters" at the first element of an array that is too long
// (text), or "invalid length N, expected fewer elements in array" (value).
ReadError too_many_elements(const Node& array, std::size_t expected_count);

// Appends " at line L column C" when the position is known.
std::string with_position(std::string message, Pos pos);

// "expected `a`", "expected `a` or `b`", "expected one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names);

// A double as the reader's messages and the writer print it: the shortest
// text that reads back to the same value, always with a fraction or an
// exponent ("2.0", "1000.0", "0.1", "1e21", "1.5e-7"); "NaN", "inf", "-inf".
std::string format_double(double value);

}  // namespace vorlane::json
