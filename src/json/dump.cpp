// Compact JSON text of a value, written by hand rather than with
// nlohmann's dump: doubles take the same shortest form as the reader's
// messages ("1.0", "1e21"), and text that is not valid UTF-8 is repaired with
// U+FFFD instead of throwing.

#include "json/error.h"
#include "json/record.h"
#include "base/text.h"

#include <charconv>
#include <cmath>

namespace vorlane::json {

namespace {

// Appends the text in quotes, valid UTF-8 as it stands and other bytes repaired. Only quotes,
// backslashes and control characters below 0x20 are escaped; 0x7F and the slash go out unchanged.
void write_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t bad = 0;
            std::size_t length = text::sequence(text, i, bad);
            // A length of 0 marks an invalid sequence. One U+FFFD stands in for the `bad` bytes
            // skipped, so `bad` must be at least 1 or the loop would not advance.
            if (length == 0) {
                out += "\xEF\xBF\xBD";
                i += bad;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        ++i;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

// Compact (everything on one line) or pretty: one member or element per
// line, indented by two spaces per level; empty arrays and objects stay "[]"
// and "{}".
struct Layout {
    bool pretty = false;
    // Starts a new line at the given depth; does nothing in the compact layout, so write_value
    // calls it without asking.
    void open_line(std::string& out, int depth) const {
        if (!pretty) return;
        out += '\n';
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
    }
};

// Appends the value and, by recursion, what it holds; `depth` counts the enclosing arrays and
// objects and matters only for indentation. Members come in the container's own order: as inserted
// for ordered_json, by key for json.
template <class Value>
void write_value(std::string& out, const Value& value, const Layout& layout = {}, int depth = 0) {
    using nlohmann::json;
    switch (value.type()) {
        case json::value_t::boolean:
            out += value.template get<bool>() ? "true" : "false";
            break;
        case json::value_t::number_integer:
            out += std::to_string(value.template get<std::int64_t>());
            break;
        case json::value_t::number_unsigned:
            out += std::to_string(value.template get<std::uint64_t>());
            break;
        case json::value_t::number_float: {
            double number = value.template get<double>();
            // JSON has no form for NaN or infinity.
            out += std::isfinite(number) ? format_double(number) : "null";
            break;
        }
        case json::value_t::string:
            write_string(out, value.template get_ref<const typename Value::string_t&>());
            break;
        case json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) out += ',';
                first = false;
                layout.open_line(out, depth + 1);
                write_value(out, element, layout, depth + 1);
            }
            // `first` is still true for an empty array, which keeps "[]" together in the pretty
            // layout too.
            if (!first) layout.open_line(out, depth);
            out += ']';
            break;
        }
        case json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out += ',';
                first = false;
                layout.open_line(out, depth + 1);
                write_string(out, it.key());
                out += layout.pretty ? ": " : ":";
                write_value(out, it.value(), layout, depth + 1);
            }
            if (!first) layout.open_line(out, depth);
            out += '}';
            break;
        }
        // Bytes become an array of numbers from 0 to 255, on one line even in the pretty layout.
        case json::value_t::binary: {
            out += '[';
            bool first = true;
            for (auto byte : value.get_binary()) {
                if (!first) out += ',';
                first = false;
                out += std::to_string(static_cast<unsigned>(byte));
            }
            out += ']';
            break;
        }
        // null itself, and a discarded value.
        default:
            out += "null";
    }
}

// Rebuilds a value in the other nlohmann type, level by level, since the two keep their members in
// different containers. Binary and discarded values come out as null, unlike in write_value, which
// writes bytes as numbers.
template <class To, class From>
To convert(const From& value) {
    using nlohmann::json;
    switch (value.type()) {
        case json::value_t::array: {
            To array = To::array();
            for (const auto& element : value) array.push_back(convert<To>(element));
            return array;
        }
        case json::value_t::object: {
            To object = To::object();
            for (auto it = value.begin(); it != value.end(); ++it) object[it.key()] = convert<To>(it.value());
            return object;
        }
        case json::value_t::boolean: return value.template get<bool>();
        case json::value_t::number_integer: return value.template get<std::int64_t>();
        case json::value_t::number_unsigned: return value.template get<std::uint64_t>();
        case json::value_t::number_float: return value.template get<double>();
        case json::value_t::string: return value.template get_ref<const typename From::string_t&>();
        default: return nullptr;
    }
}

}  // namespace

std::string dump(const nlohmann::ordered_json& value) {
    std::string out;
    write_value(out, value);
    return out;
}

std::string dump(const nlohmann::json& value) {
    std::string out;
    write_value(out, value);
    return out;
}

ReadResult<std::string> dump_storable(const nlohmann::json& value) {
    std::string text = dump(value);
    // Reads the text back as a test: when the reader refuses it, TRY returns that error, and
    // otherwise the parsed value is dropped.
    TRY(read_text<nlohmann::json>(text));
    return text;
}

// An object whose one member holds [1] takes five lines, with the 1 indented by four spaces.
std::string dump_pretty(const nlohmann::ordered_json& value) {
    std::string out;
    write_value(out, value, Layout{.pretty = true});
    return out;
}

// Members come out sorted by key, as the source holds them; an earlier insertion order cannot be
// brought back.
nlohmann::ordered_json ordered(const nlohmann::json& value) {
    return convert<nlohmann::ordered_json>(value);
}

// Loses the insertion order: {"b":1,"a":2} becomes {"a":2,"b":1}.
nlohmann::json sorted(const nlohmann::ordered_json& value) {
    return convert<nlohmann::json>(value);
}

}  // namespace vorlane::json
