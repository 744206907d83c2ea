#pragma once
// The JSON record kit: every record of the system reads and writes its JSON
// form through these functions.
//
//   read_text<T>(text)    from JSON text (stored columns, artifact files):
//                         keys in text order, a repeated key fails, messages
//                         end with " at line L column C".
//   read_value<T>(value)  from a parsed value (page arguments): the later of
//                         two equal keys already won, members come in
//                         ascending byte order of their keys, no positions.
//   to_json<T>(record)    the JSON form as an ordered value (declared order).
//   write<T>(record)      the JSON form as compact text.
//
// A type takes part by one of three traits (see docs/json-records.md):
//   Record<T>  a struct: its name and its fields (object and positional form);
//   Enum<T>    an enumeration: its values and their strings;
//   Codec<T>   anything irregular: static read(const Node&) and write(const T&).

#include "json/error.h"
#include "json/node.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorlane::json {

template <class T>
struct Record;  // specialise: name, fields, optionally omit_absent
template <class T>
struct Enum;  // specialise: values
template <class T>
struct Codec;  // specialise for irregular types

template <class T>
ReadResult<T> read(const Node& node);
template <class T>
nlohmann::ordered_json to_json(const T& value);

// Compact text of a value: no white space, UTF-8 (invalid bytes become
// U+FFFD), doubles in their shortest round-trip form, non-finite as null.
std::string dump(const nlohmann::ordered_json& value);
std::string dump(const nlohmann::json& value);
// The same text laid out for people: one member or element per line, two
// spaces of indentation per level, ": " after keys, no final line feed.
std::string dump_pretty(const nlohmann::ordered_json& value);
// The same value with its object keys in ascending byte order, and back.
nlohmann::ordered_json ordered(const nlohmann::json& value);
nlohmann::json sorted(const nlohmann::ordered_json& value);
// The compact text of a value kept as it is (a clip draft, a style), when
// this kit's reader reads that text back: a value nested deeper than the
// reader's max_depth (nlohmann builds one of any depth) is the reader's
// error, found before the text is stored rather than when it is read.
ReadResult<std::string> dump_storable(const nlohmann::json& value);

// ---------------------------------------------------------------------------
// Describing a record's fields.

struct NoFn {};

template <class C, class M, class R = NoFn, class W = NoFn, class O = NoFn>
struct Field {
    using Class = C;
    using Member = M;
    using Reader = R;
    using Writer = W;
    using Omit = O;
    std::string_view key;
    M C::*member;
    bool is_defaulted = false;
    [[no_unique_address]] R reader{};
    [[no_unique_address]] W writer{};
    [[no_unique_address]] O omit{};
};

// A missing member keeps the value it has in T{} (its default member
// initialiser). In the positional form only defaulted members may be left off
// at the end.
struct Defaulted {};
inline constexpr Defaulted defaulted{};

template <class F>
struct ReadWith {
    F fn;
};
template <class F>
struct WriteWith {
    F fn;
};
template <class F>
struct OmitWhen {
    F fn;
};

// The member is read by fn(const Node&) -> ReadResult<X> (X assignable to
// the member) instead of its type's reader: for lenient members.
template <class F>
constexpr ReadWith<F> read_with(F fn) {
    return {fn};
}
// The member is written by fn(const M&) -> nlohmann::ordered_json.
template <class F>
constexpr WriteWith<F> write_with(F fn) {
    return {fn};
}
// The member is left out of the written object when fn(const M&) is true.
template <class F>
constexpr OmitWhen<F> omit_when(F fn) {
    return {fn};
}
// Ready-made predicates for omit_when: a false flag, an empty list or map.
inline constexpr bool is_false(const bool& value) {
    return !value;
}
inline constexpr auto is_empty = [](const auto& value) { return value.empty(); };

namespace detail {

template <class C, class M, class R, class W, class O>
constexpr auto apply_option(Field<C, M, R, W, O> f, Defaulted) {
    f.is_defaulted = true;
    return f;
}
template <class C, class M, class R, class W, class O, class F>
constexpr auto apply_option(Field<C, M, R, W, O> f, ReadWith<F> option) {
    return Field<C, M, F, W, O>{f.key, f.member, f.is_defaulted, option.fn, f.writer, f.omit};
}
template <class C, class M, class R, class W, class O, class F>
constexpr auto apply_option(Field<C, M, R, W, O> f, WriteWith<F> option) {
    return Field<C, M, R, F, O>{f.key, f.member, f.is_defaulted, f.reader, option.fn, f.omit};
}
template <class C, class M, class R, class W, class O, class F>
constexpr auto apply_option(Field<C, M, R, W, O> f, OmitWhen<F> option) {
    return Field<C, M, R, W, F>{f.key, f.member, f.is_defaulted, f.reader, f.writer, option.fn};
}
template <class F>
constexpr F apply_options(F f) {
    return f;
}
template <class F, class Option, class... Rest>
constexpr auto apply_options(F f, Option option, Rest... rest) {
    return apply_options(apply_option(f, option), rest...);
}

}  // namespace detail

// field("key", &T::member, options...) with options from: defaulted,
// read_with(fn), write_with(fn), omit_when(fn).
template <class C, class M, class... Options>
constexpr auto field(std::string_view key, M C::*member, Options... options) {
    return detail::apply_options(Field<C, M>{key, member}, options...);
}

// ---------------------------------------------------------------------------
// Traits.

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
concept DescribedRecord = requires {
    Record<T>::name;
    Record<T>::fields;
};

template <class T>
concept DescribedEnum = requires { Enum<T>::values; };

template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                  !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
                  !std::is_same_v<T, char32_t> && !std::is_same_v<T, wchar_t>;

template <Integer T>
constexpr std::string_view integer_name() {
    if constexpr (std::is_signed_v<T>) {
        if constexpr (sizeof(T) == 1) return "i8";
        else if constexpr (sizeof(T) == 2) return "i16";
        else if constexpr (sizeof(T) == 4) return "i32";
        else return "i64";
    } else {
        if constexpr (sizeof(T) == 1) return "u8";
        else if constexpr (sizeof(T) == 2) return "u16";
        else if constexpr (sizeof(T) == 4) return "u32";
        else return "u64";
    }
}

// ---------------------------------------------------------------------------
// Enumerations: helpers usable anywhere (a kind stored as text, say).

template <DescribedEnum E>
constexpr std::string_view name_of(E value) {
    for (const auto& entry : Enum<E>::values)
        if (entry.first == value) return entry.second;
    return {};
}

template <DescribedEnum E>
constexpr std::optional<E> enum_from_name(std::string_view name) {
    for (const auto& entry : Enum<E>::values)
        if (entry.second == name) return entry.first;
    return std::nullopt;
}

template <DescribedEnum E>
constexpr auto enum_names() {
    constexpr std::size_t n = std::size(Enum<E>::values);
    std::array<std::string_view, n> names{};
    for (std::size_t i = 0; i < n; ++i) names[i] = Enum<E>::values[i].second;
    return names;
}

// Reads a variant name of E from a string node, failing like an enumeration
// would (unknown variant, or invalid type with the given expectation).
template <DescribedEnum E>
ReadResult<E> read_variant_name(const Node& node, std::string_view expected) {
    if (node.kind == Kind::Broken) return vorlane::unexpected(syntax_error(node));
    if (!node.is_string()) return vorlane::unexpected(invalid_type(node, expected));
    if (auto value = enum_from_name<E>(node.text)) return *value;
    static constexpr auto names = enum_names<E>();
    return vorlane::unexpected(unknown_variant(node, node.text, names));
}

// ---------------------------------------------------------------------------
// Helpers for custom codecs.

// The member with this key; nullptr when there is none; a key given twice
// fails with "duplicate field" (only text can hold one twice).
ReadResult<const Member*> find_unique(const Node& object, std::string_view key);

// An internally tagged union ({"type": "file", ...} or ["file", ...]): the
// tag read as the enumeration E, and the node its variant is read from (the
// object itself, whose tag member a Record skips as unknown; or the array
// without its first element). Fails with the type error expecting
// `expected` ("internally tagged enum X") for anything but an object or an
// array, "missing field `type`" without a tag, and the type error expecting
// "variant identifier" for a tag that is not a string.
template <class E>
struct Tagged {
    E tag;
    Node rest;
};

template <DescribedEnum E>
ReadResult<Tagged<E>> read_tagged(const Node& node, std::string_view tag_key, std::string_view expected) {
    if (node.kind == Kind::Broken) return vorlane::unexpected(syntax_error(node));
    if (node.is_object()) {
        const Member* member = TRY(find_unique(node, tag_key));
        if (member == nullptr) {
            if (node.damaged()) return vorlane::unexpected(syntax_error(node));
            return vorlane::unexpected(missing_field(node, tag_key));
        }
        E tag = TRY(read_variant_name<E>(member->value, "variant identifier"));
        return Tagged<E>{tag, node};
    }
    if (node.is_array()) {
        if (node.elements.empty()) {
            if (node.damaged()) return vorlane::unexpected(syntax_error(node));
            return vorlane::unexpected(missing_field(node, tag_key));
        }
        E tag = TRY(read_variant_name<E>(node.elements.front(), "variant identifier"));
        Node rest = node;
        rest.elements.erase(rest.elements.begin());
        return Tagged<E>{tag, std::move(rest)};
    }
    return vorlane::unexpected(invalid_type(node, expected));
}

// ---------------------------------------------------------------------------
// Records.

namespace detail {

template <class T>
constexpr std::size_t field_count() {
    return std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;
}

template <class T>
constexpr auto field_keys() {
    return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
                      Record<T>::fields);
}

template <class T>
std::string struct_expectation() {
    return "struct " + std::string(Record<T>::name);
}

template <class T>
std::string positional_expectation() {
    return struct_expectation<T>() + " with " + std::to_string(field_count<T>()) + " elements";
}

template <class T>
constexpr bool omits_absent() {
    if constexpr (requires { Record<T>::omit_absent; }) return Record<T>::omit_absent;
    else return false;
}

template <class T, class F>
std::optional<ReadError> read_field(T& out, const F& f, const Node& value) {
    using M = typename F::Member;
    if constexpr (std::is_same_v<typename F::Reader, NoFn>) {
        ReadResult<M> result = read<M>(value);
        if (!result) return std::move(result).error();
        out.*(f.member) = std::move(*result);
    } else {
        if (value.damaged()) return syntax_error(value);
        auto result = f.reader(value);
        if (!result) return std::move(result).error();
        out.*(f.member) = std::move(*result);
    }
    return std::nullopt;
}

template <class T, std::size_t... I>
std::optional<ReadError> read_field_at(T& out, std::size_t index, const Node& value, std::index_sequence<I...>) {
    std::optional<ReadError> error;
    ((index == I ? (error = read_field(out, std::get<I>(Record<T>::fields), value), true) : false) || ...);
    return error;
}

// A member that was not given: nullopt for an optional, the default for a
// defaulted one, an error otherwise.
template <class T, class F>
bool fill_missing(T& out, const F& f) {
    using M = typename F::Member;
    if (f.is_defaulted) return true;
    if constexpr (is_optional<M>::value) {
        out.*(f.member) = std::nullopt;
        return true;
    }
    return false;
}

template <class T>
ReadResult<T> read_record_object(const Node& node) {
    static constexpr auto keys = field_keys<T>();
    constexpr std::size_t n = keys.size();
    T out{};
    std::array<bool, n> seen{};
    for (const Member& member : node.members) {
        std::size_t index = 0;
        while (index < n && keys[index] != member.key) ++index;
        if (index == n) {
            if (member.value.damaged()) return vorlane::unexpected(syntax_error(member.value));
            continue;
        }
        if (seen[index]) return vorlane::unexpected(duplicate_field(member));
        seen[index] = true;
        if (auto error = read_field_at(out, index, member.value, std::make_index_sequence<n>{}))
            return vorlane::unexpected(std::move(*error));
    }
    if (node.damaged()) return vorlane::unexpected(syntax_error(node));
    std::optional<std::string_view> missing;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((seen[I] || missing || fill_missing(out, std::get<I>(Record<T>::fields)) ||
          (missing = keys[I], true)),
         ...);
    }(std::make_index_sequence<n>{});
    if (missing) return vorlane::unexpected(missing_field(node, *missing));
    return out;
}

template <class T>
ReadResult<T> read_record_array(const Node& node) {
    constexpr std::size_t n = field_count<T>();
    T out{};
    std::optional<ReadError> error;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        auto one = [&](const auto& f, std::size_t index) {
            if (error) return;
            if (index < node.elements.size()) {
                error = read_field(out, f, node.elements[index]);
            } else if (node.damaged()) {
                error = syntax_error(node);
            } else if (!f.is_defaulted) {
                error = invalid_length(node, index, positional_expectation<T>());
            }
        };
        (one(std::get<I>(Record<T>::fields), I), ...);
    }(std::make_index_sequence<n>{});
    if (error) return vorlane::unexpected(std::move(*error));
    if (node.elements.size() > n) return vorlane::unexpected(too_many_elements(node, n));
    if (node.damaged()) return vorlane::unexpected(syntax_error(node));
    return out;
}

template <class T, class F>
void write_field(nlohmann::ordered_json& object, const T& record, const F& f) {
    using M = typename F::Member;
    const M& value = record.*(f.member);
    if constexpr (!std::is_same_v<typename F::Omit, NoFn>) {
        if (f.omit(value)) return;
    }
    if constexpr (is_optional<M>::value) {
        if (omits_absent<T>() && !value.has_value()) return;
    }
    if constexpr (std::is_same_v<typename F::Writer, NoFn>) {
        object[std::string(f.key)] = to_json<M>(value);
    } else {
        object[std::string(f.key)] = f.writer(value);
    }
}

}  // namespace detail

template <DescribedRecord T>
struct Codec<T> {
    static ReadResult<T> read(const Node& node) {
        if (node.is_object()) return detail::read_record_object<T>(node);
        if (node.is_array()) return detail::read_record_array<T>(node);
        return vorlane::unexpected(invalid_type(node, detail::struct_expectation<T>()));
    }
    static nlohmann::ordered_json write(const T& record) {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        std::apply([&](const auto&... f) { (detail::write_field(object, record, f), ...); }, Record<T>::fields);
        return object;
    }
};

// ---------------------------------------------------------------------------
// Enumerations: read from the string or from a one-key object {"name": null}.

template <DescribedEnum T>
struct Codec<T> {
    static ReadResult<T> read(const Node& node) {
        if (node.is_string()) return read_variant_name<T>(node, "string or map");
        if (!node.is_object()) return vorlane::unexpected(invalid_type(node, "string or map"));
        if (node.damaged()) return vorlane::unexpected(syntax_error(node));
        if (node.members.size() != 1) return vorlane::unexpected(invalid_value(node, "map with a single key"));
        const Member& member = node.members.front();
        auto value = enum_from_name<T>(member.key);
        if (!value) {
            static constexpr auto names = enum_names<T>();
            return vorlane::unexpected(unknown_variant(member.key_end, member.key, names));
        }
        if (member.value.damaged()) return vorlane::unexpected(syntax_error(member.value));
        if (!member.value.is_null()) return vorlane::unexpected(invalid_type(member.value, "unit"));
        return *value;
    }
    static nlohmann::ordered_json write(const T& value) { return std::string(name_of(value)); }
};

// ---------------------------------------------------------------------------
// Built-in types.

template <>
struct Codec<bool> {
    static ReadResult<bool> read(const Node& node);
    static nlohmann::ordered_json write(const bool& value) { return value; }
};

namespace detail {
// Integers within [min, max] (min given as its magnitude and sign).
ReadResult<std::uint64_t> read_unsigned(const Node& node, std::uint64_t max, std::string_view name);
ReadResult<std::int64_t> read_signed(const Node& node, std::int64_t min, std::int64_t max, std::string_view name);
ReadResult<double> read_double(const Node& node, std::string_view name);
ReadResult<float> read_float(const Node& node, std::string_view name);
nlohmann::ordered_json write_double(double value);
nlohmann::ordered_json write_float(float value);
}  // namespace detail

template <Integer T>
struct Codec<T> {
    static ReadResult<T> read(const Node& node) {
        if constexpr (std::is_signed_v<T>) {
            auto value = detail::read_signed(node, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                             integer_name<T>());
            if (!value) return vorlane::unexpected(std::move(value).error());
            return static_cast<T>(*value);
        } else {
            auto value = detail::read_unsigned(node, std::numeric_limits<T>::max(), integer_name<T>());
            if (!value) return vorlane::unexpected(std::move(value).error());
            return static_cast<T>(*value);
        }
    }
    static nlohmann::ordered_json write(const T& value) {
        if constexpr (std::is_signed_v<T>) return static_cast<std::int64_t>(value);
        else return static_cast<std::uint64_t>(value);
    }
};

template <>
struct Codec<double> {
    static ReadResult<double> read(const Node& node) { return detail::read_double(node, "f64"); }
    static nlohmann::ordered_json write(const double& value) { return detail::write_double(value); }
};

template <>
struct Codec<float> {
    static ReadResult<float> read(const Node& node) { return detail::read_float(node, "f32"); }
    static nlohmann::ordered_json write(const float& value) { return detail::write_float(value); }
};

template <>
struct Codec<std::string> {
    static ReadResult<std::string> read(const Node& node);
    static nlohmann::ordered_json write(const std::string& value) { return value; }
};

// Any JSON value, kept as is; objects come back with their keys in ascending
// byte order, the later of two equal keys winning.
template <>
struct Codec<nlohmann::json> {
    static ReadResult<nlohmann::json> read(const Node& node);
    static nlohmann::ordered_json write(const nlohmann::json& value) { return ordered(value); }
};

template <class T>
struct Codec<std::optional<T>> {
    static ReadResult<std::optional<T>> read(const Node& node) {
        if (node.is_null()) return std::optional<T>{};
        auto value = json::read<T>(node);
        if (!value) return vorlane::unexpected(std::move(value).error());
        return std::optional<T>(std::move(*value));
    }
    static nlohmann::ordered_json write(const std::optional<T>& value) {
        if (!value) return nullptr;
        return to_json<T>(*value);
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static ReadResult<std::vector<T>> read(const Node& node) {
        if (!node.is_array()) return vorlane::unexpected(invalid_type(node, "a sequence"));
        std::vector<T> out;
        out.reserve(node.elements.size());
        for (const Node& element : node.elements) {
            auto value = json::read<T>(element);
            if (!value) return vorlane::unexpected(std::move(value).error());
            out.push_back(std::move(*value));
        }
        if (node.damaged()) return vorlane::unexpected(syntax_error(node));
        return out;
    }
    static nlohmann::ordered_json write(const std::vector<T>& values) {
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const T& value : values) array.push_back(to_json<T>(value));
        return array;
    }
};

// A map from text: the later of two equal keys wins (as a parsed value does).
template <class T>
struct Codec<std::map<std::string, T>> {
    static ReadResult<std::map<std::string, T>> read(const Node& node) {
        if (!node.is_object()) return vorlane::unexpected(invalid_type(node, "a map"));
        std::map<std::string, T> out;
        for (const Member& member : node.members) {
            auto value = json::read<T>(member.value);
            if (!value) return vorlane::unexpected(std::move(value).error());
            out.insert_or_assign(member.key, std::move(*value));
        }
        if (node.damaged()) return vorlane::unexpected(syntax_error(node));
        return out;
    }
    static nlohmann::ordered_json write(const std::map<std::string, T>& values) {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        for (const auto& [key, value] : values) object[key] = to_json<T>(value);
        return object;
    }
};

namespace detail {

// Fixed-size arrays: tuples, pairs and std::array.
template <class Tuple>
ReadResult<Tuple> read_fixed(const Node& node, std::string_view expected) {
    constexpr std::size_t n = std::tuple_size_v<Tuple>;
    if (!node.is_array()) return vorlane::unexpected(invalid_type(node, expected));
    Tuple out{};
    std::optional<ReadError> error;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        auto one = [&](auto& slot, std::size_t index) {
            if (error) return;
            if (index >= node.elements.size()) {
                error = node.damaged() ? syntax_error(node) : invalid_length(node, index, expected);
                return;
            }
            auto value = json::read<std::remove_cvref_t<decltype(slot)>>(node.elements[index]);
            if (!value) error = std::move(value).error();
            else slot = std::move(*value);
        };
        (one(std::get<I>(out), I), ...);
    }(std::make_index_sequence<n>{});
    if (error) return vorlane::unexpected(std::move(*error));
    if (node.elements.size() > n) return vorlane::unexpected(too_many_elements(node, n));
    if (node.damaged()) return vorlane::unexpected(syntax_error(node));
    return out;
}

template <class Tuple>
nlohmann::ordered_json write_fixed(const Tuple& values) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    std::apply([&](const auto&... v) { (array.push_back(to_json<std::remove_cvref_t<decltype(v)>>(v)), ...); },
               values);
    return array;
}

}  // namespace detail

template <class A, class B>
struct Codec<std::pair<A, B>> {
    static ReadResult<std::pair<A, B>> read(const Node& node) {
        return detail::read_fixed<std::pair<A, B>>(node, "a tuple of size 2");
    }
    static nlohmann::ordered_json write(const std::pair<A, B>& value) { return detail::write_fixed(value); }
};

template <class... Ts>
struct Codec<std::tuple<Ts...>> {
    static ReadResult<std::tuple<Ts...>> read(const Node& node) {
        return detail::read_fixed<std::tuple<Ts...>>(node,
                                                     "a tuple of size " + std::to_string(sizeof...(Ts)));
    }
    static nlohmann::ordered_json write(const std::tuple<Ts...>& value) { return detail::write_fixed(value); }
};

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
    static ReadResult<std::array<T, N>> read(const Node& node) {
        return detail::read_fixed<std::array<T, N>>(node, "an array of length " + std::to_string(N));
    }
    static nlohmann::ordered_json write(const std::array<T, N>& value) { return detail::write_fixed(value); }
};

// ---------------------------------------------------------------------------
// Entry points.

// Reads T from a node of the tree; what custom codecs call for their parts.
template <class T>
ReadResult<T> read(const Node& node) {
    if (node.kind == Kind::Broken) return vorlane::unexpected(syntax_error(node));
    return Codec<T>::read(node);
}

template <class T>
ReadResult<T> read_text(std::string_view text) {
    Document document = parse_document(text);
    ReadResult<T> result = read<T>(document.root);
    if (!result) return result;
    if (document.error) return vorlane::unexpected(ReadError{*document.error});
    return result;
}

template <class T>
ReadResult<T> read_value(const nlohmann::json& value) {
    return read<T>(from_value(value));
}

template <class T>
nlohmann::ordered_json to_json(const T& value) {
    return Codec<T>::write(value);
}

template <class T>
std::string write(const T& value) {
    return dump(to_json<T>(value));
}

}  // namespace vorlane::json
