#pragma once
// Row mappings: a store declares once which columns a row type reads, in
// which order and into which members; the column list, the SELECT and the
// row reader all come from that one declaration, so a new column cannot be
// selected in one place and read at the wrong index in another.
//
//   template <>
//   struct db::RowMap<ConfigPresetRow> {
//       using T = ConfigPresetRow;
//       static constexpr std::string_view table = "config_preset";
//       static constexpr auto columns = std::make_tuple(
//           db::column("id", &T::id),
//           db::column("name", &T::name),
//           db::column<std::string>("kind", &T::kind, kind_from_text));  // converted
//   };
//
//   db::column_list<ConfigPresetRow>      "id, name, kind" (a constant)
//   db::columns_as<ConfigPresetRow>("p")  "p.id, p.name, p.kind"
//   db::select_from<ConfigPresetRow>()    "SELECT id, name, kind FROM config_preset "
//   db::read_row<ConfigPresetRow>(row)    the row's columns from column 0 (or `first`)
//
// A member is read as its own type (db::Row::get: strings, integers, reals,
// bools and optionals of them). A column with a conversion is read as the
// stored type and handed to the conversion, which returns the member's value.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "db/db.h"

namespace vorlane::db {

template <class T>
struct RowMap;  // specialise: table, columns

struct AsStored {};

// One column: its name, the member it fills and, when the stored type is not
// the member's, the conversion from `Stored`.
template <class C, class M, class Stored = M, class Convert = AsStored>
struct Column {
    using Class = C;
    using Member = M;
    using StoredType = Stored;
    std::string_view name;
    M C::*member;
    [[no_unique_address]] Convert convert{};
};

template <class C, class M>
constexpr Column<C, M> column(std::string_view name, M C::*member) {
    return {name, member};
}

// A column stored as `Stored` and turned into the member by `convert`.
template <class Stored, class C, class M, class Convert>
constexpr Column<C, M, Stored, Convert> column(std::string_view name, M C::*member, Convert convert) {
    return {name, member, convert};
}

template <class T>
inline constexpr std::size_t column_count = std::tuple_size_v<std::remove_cvref_t<decltype(RowMap<T>::columns)>>;

namespace detail {

template <class T>
constexpr std::size_t column_list_size() {
    std::size_t size = 0;
    std::apply([&](const auto&... c) { ((size += c.name.size()), ...); }, RowMap<T>::columns);
    return size + (column_count<T> > 0 ? 2 * (column_count<T> - 1) : 0);
}

template <class T>
struct ColumnListText {
    static constexpr std::array<char, column_list_size<T>() + 1> chars = [] {
        std::array<char, column_list_size<T>() + 1> out{};
        std::size_t at = 0;
        std::apply(
            [&](const auto&... c) {
                auto append = [&](std::string_view name) {
                    if (at > 0) {
                        out[at++] = ',';
                        out[at++] = ' ';
                    }
                    for (char ch : name) out[at++] = ch;
                };
                (append(c.name), ...);
            },
            RowMap<T>::columns);
        return out;
    }();
};

template <class T, class Col>
Result<void> read_column(T& out, const Col& col, const Row& row, int index) {
    using Stored = typename Col::StoredType;
    auto stored = TRY(row.get<Stored>(index));
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(col.convert)>, AsStored>) {
        out.*col.member = std::move(stored);
    } else {
        out.*col.member = col.convert(std::move(stored));
    }
    return {};
}

}  // namespace detail

// The column names joined with ", ", in declared order.
template <class T>
inline constexpr std::string_view column_list{detail::ColumnListText<T>::chars.data(), detail::column_list_size<T>()};

// The column list with every name prefixed: "v" gives "v.id, v.title, ...".
template <class T>
std::string columns_as(std::string_view prefix) {
    std::string out;
    std::apply(
        [&](const auto&... c) {
            ((out += (out.empty() ? "" : ", "), out += prefix, out += '.', out += c.name), ...);
        },
        RowMap<T>::columns);
    return out;
}

// "SELECT <columns> FROM <table> ", ready for a WHERE or ORDER BY.
template <class T>
std::string select_from() {
    return "SELECT " + std::string(column_list<T>) + " FROM " + std::string(RowMap<T>::table) + " ";
}

// Reads the declared columns of a row, the first at index `first`; the first
// column that fails to read fails the whole row.
template <class T>
Result<T> read_row(const Row& row, int first = 0) {
    T out{};
    std::optional<Error> error;
    int index = first;
    std::apply(
        [&](const auto&... c) {
            (
                [&] {
                    if (!error) {
                        if (auto read = detail::read_column(out, c, row, index); !read)
                            error = std::move(read).error();
                    }
                    ++index;
                }(),
                ...);
        },
        RowMap<T>::columns);
    if (error) return unexpected(std::move(*error));
    return out;
}

}  // namespace vorlane::db
