/*
 * Wraps command handlers for the router, so that a call's JSON payload goes in and one reply comes
 * out. add_sync and add_async both build an Args and hand it to run_guarded, whose outcome
 * to_reply converts; they differ in the thread that does this. While probing, Args records the
 * keys it reads and throws ArgsRead once none is left, which run_guarded takes as the normal end
 * of the call.
 */
#include "router/command.h"

#include <algorithm>
#include <exception>

namespace vorlane::router {

namespace {

// A count rather than a flag, so that probes can nest: with two alive, the end of the inner one
// leaves 1 and active() stays true. Being per thread, it does not show on the pool's threads.
thread_local int probes = 0;

// Thrown by a probing Args once every key of the call has been read.
struct ArgsRead {};

}  // namespace

Failure::Failure(const Failure&) = default;
Failure::Failure(Failure&&) noexcept(std::is_nothrow_move_constructible_v<Base>) = default;
Failure& Failure::operator=(const Failure&) = default;
Failure& Failure::operator=(Failure&&) noexcept(std::is_nothrow_move_assignable_v<Base>) = default;
Failure::~Failure() = default;

ArgsProbe::ArgsProbe() { ++probes; }
ArgsProbe::~ArgsProbe() { --probes; }
bool ArgsProbe::active() { return probes > 0; }

Args::Args(std::string_view command, const nlohmann::json& payload, bool probe)
    : command_(command), payload_(payload), probe_(probe) {}

std::vector<std::string> Args::unread() const {
    std::vector<std::string> out;
    if (!payload_.is_object()) return out;
    for (const auto& [key, value] : payload_.items()) {
        if (std::find(read_.begin(), read_.end(), key) == read_.end()) out.push_back(key);
    }
    return out;
}

void Args::was_read(std::string_view key) const {
    if (!probe_) return;
    if (std::find(read_.begin(), read_.end(), key) == read_.end()) read_.emplace_back(key);
    // With {"limit": 20, "offset": 0}, reading limit leaves offset; reading offset leaves nothing
    // and throws before the value reaches the handler, so the work after that read does not run.
    if (unread().empty()) throw ArgsRead{};
}

// A key holding null gives a pointer to that null, not nullptr, so callers can tell it from an
// absent key. The pointer is into the payload and must not outlive it.
const nlohmann::json* Args::find(std::string_view key) const {
    if (!payload_.is_object()) return nullptr;
    const auto it = payload_.find(key);
    return it == payload_.end() ? nullptr : &*it;
}

Rejection Args::missing(std::string_view key) const {
    // A payload that is not an object (raw bytes, a list) holds no key at all.
    if (!payload_.is_object() && !payload_.is_null())
        return invalid(key, "expected a value for key `" + std::string(key) + "`: the payload is not a JSON object");
    return invalid(key, "command " + command_ + " missing required key " + std::string(key));
}

Rejection Args::invalid(std::string_view key, std::string_view reason) const {
    return Rejection{"invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason)};
}

Expected<nlohmann::json, Rejection> Args::raw(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr) return unexpected(missing(key));
    nlohmann::json out = *value;
    was_read(key);
    return out;
}

Reply to_reply(Outcome outcome) {
    if (outcome) return Reply{true, std::move(*outcome)};
    return std::visit(
        [](auto& failure) -> Reply {
            using F = std::decay_t<decltype(failure)>;
            if constexpr (std::is_same_v<F, Rejection>) {
                return Reply{false, nlohmann::ordered_json(failure.text)};
            } else {
                return Reply{false, json::to_json(failure)};
            }
        },
        outcome.error());
}

namespace {

// Runs fn, turning an escaping exception into a failure of the task. A
// probing call answers with the keys it read (see ArgsProbe).
Outcome run_guarded(const CommandFn& fn, const Args& args,
                    const std::function<Error(std::string_view)>& join_failure, bool probe) {
    try {
        // Without a key to read, was_read never throws and the handler could run its whole work. A
        // payload that is not an object counts as having no keys.
        if (probe && args.unread().empty()) return nlohmann::ordered_json{{"read", true}};
        Outcome out = fn(args);
        if (!probe) return out;
        // A refused argument is a full answer to a probe, so it is passed on unchanged.
        if (!out && std::holds_alternative<Rejection>(out.error())) return out;
        std::string unread;
        for (const std::string& k : args.unread()) unread += (unread.empty() ? "" : ", ") + k;
        const std::string answer = out ? out->dump() : to_reply(std::move(out)).value.dump();
        return unexpected(Failure(Rejection{"command " + args.command() + " answered before reading " + unread +
                                            ": " + answer.substr(0, 300)}));
    } catch (const ArgsRead&) {
        // ArgsRead is no std::exception; without its own clause it would fall to the catch-all and
        // be reported as a panicked task.
        return nlohmann::ordered_json{{"read", true}};
    } catch (const std::exception& e) {
        return unexpected(Failure(join_failure(e.what())));
    } catch (...) {
        return unexpected(Failure(join_failure("task panicked")));
    }
}

}  // namespace

void add_sync(Router& router, std::string name, CommandFn fn) {
    std::string command = name;
    router.add(std::move(name), [command, fn = std::move(fn)](const nlohmann::json& payload, Responder respond) {
        // A handler that throws fails its call instead of ending the process.
        const bool probe = ArgsProbe::active();
        respond(to_reply(run_guarded(
            fn, Args(command, payload, probe),
            [&command](std::string_view why) { return Error::internal("command " + command + " failed: " + std::string(why)); },
            probe)));
    });
}

void add_async(Router& router, TaskPool& pool, std::string name, CommandFn fn,
               std::function<Error(std::string_view reason)> join_failure) {
    std::string command = name;
    router.add(std::move(name), [&pool, command, fn = std::move(fn), join_failure = std::move(join_failure)](
                                    const nlohmann::json& payload, Responder respond) {
        // The task can outlive this call, so it holds its own copy of the payload, which Args only
        // refers to. The probe count is per thread and must be read here, before the work moves to
        // a pool thread. The pool is held by reference and has to outlive the calls to this
        // handler.
        pool.submit([command, fn, join_failure, payload, probe = ArgsProbe::active(), respond = std::move(respond)] {
            respond(to_reply(run_guarded(fn, Args(command, payload, probe), join_failure, probe)));
        });
    });
}

}  // namespace vorlane::router
