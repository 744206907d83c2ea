// The reader's messages and the readers of the built-in scalar types.

#include "json/error.h"

#include "json/record.h"

#include "base/excerpt.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <cstdio>

namespace vorlane::json {

namespace {

// A string as the messages quote it: in double quotes, with quotes,
// backslashes and control characters escaped.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // Each escape continues the outer loop; what leaves the switch is a character without a
        // short escape.
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        char buffer[16];
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
            out += buffer;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // C1 control characters (U+0080..U+009F).
            std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned char>(text[i + 1]));
            out += buffer;
            // The two bytes are one character, so the second is stepped over.
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

// Where a type or value error about this node is reported: before an array
// or object, after anything else.
Pos type_error_pos(const Node& node) {
    return node.is_array() || node.is_object() ? node.begin : node.end;
}

}  // namespace

std::string with_position(std::string message, Pos pos) {
    if (pos.line == 0) return message;
    message += " at line ";
    message += std::to_string(pos.line);
    message += " column ";
    message += std::to_string(pos.column);
    return message;
}

// The shortest digits that read back as the same double, laid out so that a finite value shows a
// point or an exponent: 1 gives "1.0". to_chars supplies digits and exponent, and `kk`, the place
// of the decimal point, chooses the layout.
std::string format_double(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::string out = std::signbit(value) ? "-" : "";
    value = std::fabs(value);
    if (value == 0) return out + "0.0";
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e))
        if (c != '.') digits += c;
    int exponent = 0;
    std::string_view exp_text = text.substr(e + 1);
    // from_chars takes a leading minus but no plus.
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    // value = digits x 10^k, with 10^(kk-1) <= value < 10^kk.
    int length = static_cast<int>(digits.size());
    // 1234.5 arrives as 1.2345e+03: digits 12345, length 5, exponent 3, so k is -1 and kk is 4,
    // and the point goes after the fourth digit.
    int k = exponent - (length - 1);
    int kk = length + k;
    // Whole numbers of up to 16 digits: 1e15 is written out as 1000000000000000.0, while 1e16 has
    // kk 17 and gets an exponent.
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(kk - length), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // Up to four zeros follow the point: 0.00001 has kk -4 and is written out, 0.000001 has kk
        // -5 and becomes 1e-6.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else if (length == 1) {
        out += digits;
        out += 'e';
        out += std::to_string(kk - 1);
    } else {
        // One digit goes before the point, so the exponent is kk - 1: 1.5e300 has kk 301.
        out += digits.front();
        out += '.';
        out += digits.substr(1);
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

std::string describe(const Node& node) {
    switch (node.kind) {
        case Kind::Null: return "null";
        case Kind::Bool: return node.boolean ? "boolean `true`" : "boolean `false`";
        case Kind::Integer: return "integer `" + std::string(node.negative ? "-" : "") + std::to_string(node.magnitude) + "`";
        case Kind::Float: return "floating point `" + format_double(node.real) + "`";
        case Kind::String: {
            // A long string is quoted by its start only: messages carry no input of any size.
            constexpr std::size_t kQuoted = 100;
            if (node.text.size() <= kQuoted) return "string " + debug_quoted(node.text);
            const std::string start = excerpt(node.text, kQuoted);
            // Cuts at the last ellipsis, so one inside the quoted text itself stays, and writes
            // the mark again outside the quotes, with the full size.
            return "string " + debug_quoted(start.substr(0, start.rfind("\u2026"))) + "\u2026 (" +
                   std::to_string(node.text.size()) + " bytes)";
        }
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
        case Kind::Broken: break;
    }
    return "invalid JSON";
}

// Two names are joined by "or"; three or more become a list: "expected one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names) {
    if (names.empty()) return "there are no variants";
    auto tick = [](std::string_view name) { return "`" + std::string(name) + "`"; };
    if (names.size() == 1) return "expected " + tick(names[0]);
    if (names.size() == 2) return "expected " + tick(names[0]) + " or " + tick(names[1]);
    std::string out = "expected one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += tick(names[i]);
    }
    return out;
}

ReadError syntax_error(const Node& node) {
    // A node with `cut` set carries its own error, which goes out with no position added.
    if (node.cut) return ReadError{*node.cut};
    return ReadError{with_position("invalid JSON", node.end)};
}

ReadError invalid_type(const Node& node, std::string_view expected) {
    // Broken JSON has no type to complain about, so the syntax error takes precedence;
    // invalid_value and custom do the same.
    if (node.kind == Kind::Broken) return syntax_error(node);
    return ReadError{
        with_position("invalid type: " + describe(node) + ", expected " + std::string(expected), type_error_pos(node))};
}

ReadError invalid_value(const Node& node, std::string_view expected) {
    if (node.kind == Kind::Broken) return syntax_error(node);
    return ReadError{
        with_position("invalid value: " + describe(node) + ", expected " + std::string(expected), type_error_pos(node))};
}

ReadError invalid_length(const Node& node, std::size_t length, std::string_view expected) {
    return ReadError{
        with_position("invalid length " + std::to_string(length) + ", expected " + std::string(expected), node.end)};
}

ReadError missing_field(const Node& object, std::string_view name) {
    // A missing member has no place of its own, so the end of the object is given.
    return ReadError{with_position("missing field `" + std::string(name) + "`", object.end)};
}

ReadError duplicate_field(const Member& member) {
    // Points behind the key of the repeated member, not at the first one.
    return ReadError{with_position("duplicate field `" + member.key + "`", member.key_end)};
}

ReadError unknown_variant(Pos at, std::string_view got, std::span<const std::string_view> names) {
    return ReadError{with_position("unknown variant `" + std::string(got) + "`, " + expected_names(names), at)};
}

ReadError unknown_variant(const Node& at, std::string_view got, std::span<const std::string_view> names) {
    return unknown_variant(at.end, got, names);
}

ReadError custom(const Node& node, std::string_view message) {
    if (node.kind == Kind::Broken) return syntax_error(node);
    return ReadError{with_position(std::string(message), node.end)};
}

ReadError too_many_elements(const Node& array, std::size_t expected_count) {
    if (array.has_position() && expected_count < array.elements.size()) {
        // Points one column past the beginning of the first surplus element: with two expected,
        // the third one, elements[2].
        Pos first_extra = array.elements[expected_count].begin;
        return ReadError{with_position("trailing characters", Pos{first_extra.line, first_extra.column + 1})};
    }
    return ReadError{"invalid length " + std::to_string(array.elements.size()) + ", expected fewer elements in array"};
}

// Scans on after the first match, because a second member with that key is an error. An absent key
// is not: it gives a null pointer, which the caller must check. The pointer leads into
// object.members and lasts only as long as the node.
ReadResult<const Member*> find_unique(const Node& object, std::string_view key) {
    const Member* found = nullptr;
    for (const Member& member : object.members) {
        if (member.key != key) continue;
        if (found != nullptr) return vorlane::unexpected(duplicate_field(member));
        found = &member;
    }
    return found;
}

// ---------------------------------------------------------------------------
// Built-in scalar readers.

ReadResult<bool> Codec<bool>::read(const Node& node) {
    if (!node.is_bool()) return vorlane::unexpected(invalid_type(node, "a boolean"));
    return node.boolean;
}

ReadResult<std::string> Codec<std::string>::read(const Node& node) {
    if (!node.is_string()) return vorlane::unexpected(invalid_type(node, "a string"));
    return node.text;
}

ReadResult<nlohmann::json> Codec<nlohmann::json>::read(const Node& node) {
    // A damaged node is refused before to_value turns it into a value.
    if (node.damaged()) return vorlane::unexpected(syntax_error(node));
    return to_value(node);
}

namespace detail {

// A node that is no integer is a type error, an integer out of range a value error. `name` is the
// wording after "expected" in both.
ReadResult<std::uint64_t> read_unsigned(const Node& node, std::uint64_t max, std::string_view name) {
    if (!node.is_integer()) return vorlane::unexpected(invalid_type(node, name));
    if (node.negative || node.magnitude > max) return vorlane::unexpected(invalid_value(node, name));
    return node.magnitude;
}

// The node keeps sign and magnitude apart, so both limits are compared as unsigned numbers. This
// needs min at or below zero and max at or above it.
ReadResult<std::int64_t> read_signed(const Node& node, std::int64_t min, std::int64_t max, std::string_view name) {
    if (!node.is_integer()) return vorlane::unexpected(invalid_type(node, name));
    if (!node.negative) {
        if (node.magnitude > static_cast<std::uint64_t>(max)) return vorlane::unexpected(invalid_value(node, name));
        return static_cast<std::int64_t>(node.magnitude);
    }
    // Subtraction from zero in unsigned arithmetic wraps round and gives the size of min even for
    // INT64_MIN, which has no positive int64_t: -128 gives 128.
    auto min_magnitude = std::uint64_t{0} - static_cast<std::uint64_t>(min);
    if (node.magnitude > min_magnitude) return vorlane::unexpected(invalid_value(node, name));
    // The same wrap back: magnitude 5 becomes 2^64 - 5, which converts to -5.
    return static_cast<std::int64_t>(std::uint64_t{0} - node.magnitude);
}

ReadResult<double> read_double(const Node& node, std::string_view name) {
    if (!node.is_number()) return vorlane::unexpected(invalid_type(node, name));
    // A number too large for a double (1e400) reads as infinity: refused,
    // since no record holds one and arithmetic on it goes wrong far away.
    const double value = node.number();
    if (!std::isfinite(value)) return vorlane::unexpected(invalid_value(node, name));
    return value;
}

ReadResult<float> read_float(const Node& node, std::string_view name) {
    // TRY hands an error of read_double on to the caller, so `value` is finite below.
    const double value = TRY(read_double(node, name));
    // Beyond the float range the narrowing would give an infinity.
    if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max()))
        return vorlane::unexpected(invalid_value(node, name));
    return static_cast<float>(value);
}

nlohmann::ordered_json write_double(double value) {
    // NaN and infinity have no JSON number and become null, which read_double refuses, so such a
    // value does not survive a round trip.
    if (!std::isfinite(value)) return nullptr;
    return value;
}

nlohmann::ordered_json write_float(float value) {
    if (!std::isfinite(value)) return nullptr;
    // The shortest text of the float, read back as a double: 0.1f writes
    // as 0.1, not as 0.10000000149011612.
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // Starts from the plain widening, which stays in place if from_chars cannot read the text.
    double wide = value;
    std::from_chars(buffer, result.ptr, wide);
    return wide;
}

}  // namespace detail

}  // namespace vorlane::json
