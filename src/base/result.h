#pragma once
// The result type of every fallible operation: a value or an error, never an
// exception across a module boundary. TRY unwraps a result or returns its
// error from the enclosing function.

#include <tl/expected.hpp>

#include <type_traits>
#include <utility>

namespace vorlane {

template <typename T, typename E>
using Expected = tl::expected<T, E>;

template <typename E>
auto unexpected(E&& e) {
    return tl::unexpected<std::decay_t<E>>(std::forward<E>(e));
}

namespace detail {

// The value of a successful result, or nothing for a result of void.
template <typename T, typename E>
T take_value(tl::expected<T, E>&& r) {
    if constexpr (std::is_void_v<T>) {
        return;
    } else {
        return std::move(*r);
    }
}

}  // namespace detail

}  // namespace vorlane

// Evaluates a result; on error returns the error from the enclosing function,
// otherwise yields the value. Works for results of void too.
#define TRY(expr)                                                                      \
    __extension__({                                                                    \
        auto&& _try_result = (expr);                                                   \
        if (!_try_result) return ::tl::unexpected(std::move(_try_result).error());     \
        ::vorlane::detail::take_value(std::move(_try_result));                         \
    })
