#pragma once
// The machinery every page command uses: reading its arguments with the
// exact rejection texts, the three ways a command runs (synchronously, as an
// asynchronous task, or on the blocking pool), and turning the outcome into
// the reply.
//
//   add_sync(router, "list_videos", [&](const Args& a) -> Outcome {
//       auto offset = TRY(a.get<uint32_t>("offset"));
//       auto limit = TRY(a.get<uint32_t>("limit"));
//       return reply_with(store::video::list(db, limit, offset));
//   });

#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "router/router.h"
#include "router/task_pool.h"
#include "base/result.h"
#include "error/error.h"
#include "json/record.h"

namespace vorlane::router {

// A call that never reached its handler: the plain text the page receives.
struct Rejection {
    std::string text;
};

// Why a call failed: the handler's error, or a malformed call. Its copies
// and moves are compiled once, in command.cpp, not inlined into every
// handler: there GCC 12 followed the move of this variant out of the
// temporary TRY returns through, lost track of which member was built, and
// warned of an uninitialised read (-Wmaybe-uninitialized, a false positive).
class Failure : public std::variant<Error, Rejection> {
public:
    using Base = std::variant<Error, Rejection>;
    using Base::Base;
    Failure(const Failure&);
    Failure(Failure&&) noexcept(std::is_nothrow_move_constructible_v<Base>);
    Failure& operator=(const Failure&);
    Failure& operator=(Failure&&) noexcept(std::is_nothrow_move_assignable_v<Base>);
    ~Failure();
};
using Outcome = Expected<nlohmann::ordered_json, Failure>;

// An argument type that is read as a string and then checked by its own
// parse (the checked ids of config/ids.h). Its refusal is the parse's error,
// not a malformed call.
template <class T>
concept ParsedArg = requires(std::string_view text) {
    { T::parse(text) } -> std::same_as<Result<T>>;
};

// What Args::get answers: a parsed argument may fail with its parse's error,
// any other only with a rejection of the call.
template <class T>
using ArgResult = Expected<T, std::conditional_t<ParsedArg<T>, Failure, Rejection>>;

// The payload of one call, read key by key in the order the handler asks.
class Args {
public:
    Args(std::string_view command, const nlohmann::json& payload, bool probe = false);

    const std::string& command() const { return command_; }

    // A required argument: absent (or null for a non-optional type) is refused
    // with the missing-key text; a value of the wrong type with the reader's reason.
    // A ParsedArg is read as a string first, then parsed:
    //   const VideoId video = TRY(a.get<VideoId>("videoId"));
    template <class T>
    ArgResult<T> get(std::string_view key) const {
        auto value = read<T>(key);
        if (value) was_read(key);
        return value;
    }

    // A required id argument of a command that answers the same for an id
    // that names nothing as for one that is no id at all: the checked id, or
    // none for a text its parse refuses. Absent, or not a text, is refused
    // as get refuses it.
    //   if (const auto job = TRY(a.id_or_none<JobId>("jobId"))) cancel(*job);
    template <ParsedArg T>
    Expected<std::optional<T>, Rejection> id_or_none(std::string_view key) const {
        auto text = read<std::string>(key);
        if (!text) return unexpected(std::move(text).error());
        was_read(key);
        auto parsed = T::parse(*text);
        if (!parsed) return std::optional<T>();
        return std::optional<T>(std::move(*parsed));
    }

    // An optional argument: absent and null both mean none.
    template <class T>
    Expected<std::optional<T>, Rejection> opt(std::string_view key) const {
        const nlohmann::json* value = find(key);
        if (value == nullptr || value->is_null()) {
            was_read(key);
            return std::optional<T>();
        }
        auto read = json::read_value<T>(*value);
        if (!read) return unexpected(invalid(key, read.error().message));
        was_read(key);
        return std::optional<T>(std::move(*read));
    }

    // The raw value of a key passed on unchanged ("JSON" arguments).
    Expected<nlohmann::json, Rejection> raw(std::string_view key) const;

    Rejection missing(std::string_view key) const;
    Rejection invalid(std::string_view key, std::string_view reason) const;

    // Probing (see ArgsProbe): the keys of the payload no read has taken yet.
    std::vector<std::string> unread() const;

private:
    template <class T>
    ArgResult<T> read(std::string_view key) const {
        if constexpr (ParsedArg<T>) {
            auto text = read<std::string>(key);
            if (!text) return unexpected(Failure(std::move(text).error()));
            auto parsed = T::parse(*text);
            if (!parsed) return unexpected(Failure(std::move(parsed).error()));
            return std::move(*parsed);
        } else {
            const nlohmann::json* value = find(key);
            if (value == nullptr) return unexpected(missing(key));
            auto read = json::read_value<T>(*value);
            if (!read) return unexpected(invalid(key, read.error().message));
            return std::move(*read);
        }
    }

    const nlohmann::json* find(std::string_view key) const;
    // Notes a key read successfully; when probing and every key of the
    // payload has been read, ends the handler there (throws ArgsRead).
    void was_read(std::string_view key) const;

    std::string command_;
    const nlohmann::json& payload_;
    bool probe_ = false;
    mutable std::vector<std::string> read_;
};

// Reading a call's arguments without doing its work, for the test that runs
// the page's recorded calls through every command: while an ArgsProbe lives
// on the calling thread, calls dispatched from that thread read their
// arguments as usual and stop as soon as every key the call carries has been
// read, answering {"read": true}. A call that carries no key is answered so
// without running the handler. A handler that answers before reading every
// key is answered by a rejection naming the unread keys.
class ArgsProbe {
public:
    ArgsProbe();
    ~ArgsProbe();
    ArgsProbe(const ArgsProbe&) = delete;
    ArgsProbe& operator=(const ArgsProbe&) = delete;
    static bool active();
};

// The reply of an outcome: the value, the shown form of an error (recording
// it in the recent-errors log), or the rejection text.
Reply to_reply(Outcome outcome);

// Turns a handler's result into an outcome: the value's JSON form, null for
// nothing.
template <class T>
Outcome reply_with(Result<T> result) {
    if (!result) return unexpected(Failure(std::move(result).error()));
    if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
        return std::move(*result);
    } else {
        return json::to_json(*result);
    }
}
inline Outcome reply_with(Result<void> result) {
    if (!result) return unexpected(Failure(std::move(result).error()));
    return nlohmann::ordered_json(nullptr);
}

using CommandFn = std::function<Outcome(const Args&)>;

// Runs on the thread that delivers the call; the reply is sent before
// dispatch returns.
void add_sync(Router& router, std::string name, CommandFn fn);

// Runs as a task on the pool and answers from there; dispatch returns at once.
// When the task cannot finish (it threw), join_failure turns the reason into
// the command's error.
void add_async(Router& router, TaskPool& pool, std::string name, CommandFn fn,
               std::function<Error(std::string_view reason)> join_failure);

}  // namespace vorlane::router
