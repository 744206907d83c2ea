#pragma once
// How the commands that start a thread of their own guard themselves: the
// single-flight flag first (one compare-and-set from false to true), then the
// run slot; a refused claim clears the flag again. The flag and the claim
// then belong to a ThreadGuards value that travels into the thread and lets
// both go when the thread ends, or at once when anything before the start
// fails (preparation, the thread itself not starting).
//
//   return reply_with(start_guarded(rules::export_clip(app.exporting, clip_id),
//       [&](ThreadGuards& g) -> Result<std::optional<ThreadWork>> {
//           auto job = TRY(prepare_export(...));          // a failure frees both guards
//           return ThreadWork([job](ThreadGuards& g) {
//               run_export(job);
//               emit_closing_event(...);
//               g.release_slot();                          // the end order of this command
//               g.clear_flag();
//           });
//       }));
//
// Header-only, so that the handlers of any area can name these types.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "router/state.h"
#include "config/cancel.h"
#include "config/current_run.h"
#include "error/error.h"
#include "i18n/msg.h"

namespace vorlane::router {

// The busy keys of the thread-starting commands.
inline constexpr std::string_view kBusyAnotherJob = "error.busy.anotherJob";
inline constexpr std::string_view kBusyFaceAnalysis = "error.busy.faceAnalysis";
inline constexpr std::string_view kBusyExport = "error.busy.export";
inline constexpr std::string_view kBusySomethingRunning = "error.busy.somethingRunning";

// What a call meets while its flag is set.
enum class WhileRunning {
    AnswerNull,  // success at once, nothing else happens
    Fail,        // a busy error with `flag_busy_key`
};

struct StartRules {
    SharedFlag flag;  // none: the command has no single-flight flag
    WhileRunning while_running = WhileRunning::AnswerNull;
    std::string flag_busy_key;
    std::optional<std::string> slot_id;  // none: the command does not claim the run slot
    std::string slot_busy_key = std::string(kBusyAnotherJob);
    // Refuse whenever any id holds the slot, even this one.
    bool slot_must_be_free = false;
    // At most one thread per slot id: the run slot lets its holder claim
    // again, so a second start for the same id (a job whose worker still
    // runs) is refused with `slot_busy_key` through this separate register.
    // A start while that thread is ending (its cancel was asked for, or it
    // has given the slot back and records its outcome) waits for it to end,
    // up to kEndingWait, and then starts.
    bool one_thread_per_id = false;
};

// How long a start waits for the ending thread of the same id: the end of
// a cancelled run (its children killed, its model server stopped, its
// outcome recorded) takes a moment, not this long.
inline constexpr std::chrono::seconds kEndingWait{10};

namespace detail {

// The slot ids whose thread is running (see StartRules::one_thread_per_id).
struct RunningIds {
    std::mutex mutex;
    std::condition_variable left;  // an id left `ids`
    std::set<std::string> ids;
    std::size_t waiting = 0;  // starts waiting for an ending thread (for tests)
};
inline RunningIds& running_ids() {
    static RunningIds* const ids = new RunningIds();  // never destroyed: threads may outlive main
    return *ids;
}

// Waits, with `lock` on the register, until `id` is out of it; false at
// once while its thread runs on uncancelled, or when it has not ended within
// kEndingWait. Whether it runs on is asked again every few milliseconds, as
// a cancel or the thread's claim does not wake the wait.
inline bool wait_until_ended(RunningIds& r, std::unique_lock<std::mutex>& lock, const std::string& id) {
    const auto deadline = std::chrono::steady_clock::now() + kEndingWait;
    ++r.waiting;
    bool ended = true;
    while (r.ids.contains(id)) {
        if (config::cancel::runs_uncancelled(id) || std::chrono::steady_clock::now() >= deadline) {
            ended = false;
            break;
        }
        r.left.wait_for(lock, std::chrono::milliseconds(20));
    }
    --r.waiting;
    return ended;
}

}  // namespace detail

// Whether a thread started with one_thread_per_id runs for this slot id: from
// its start until it has recorded its outcome, which is longer than it holds
// the run slot.
inline bool thread_running(const std::string& slot_id) {
    auto& r = detail::running_ids();
    std::lock_guard lock(r.mutex);
    return r.ids.contains(slot_id);
}

// The guards a started thread holds. Each is released once: by the thread's
// own end steps in the order its command needs, or when the value goes away
// (the slot first, then the flag, then the one-thread-per-id register).
class ThreadGuards {
public:
    ThreadGuards() = default;
    ThreadGuards(ThreadGuards&& other) noexcept
        : flag_(std::exchange(other.flag_, nullptr)),
          claim_(std::exchange(other.claim_, std::nullopt)),
          running_id_(std::exchange(other.running_id_, std::nullopt)) {}
    ThreadGuards& operator=(ThreadGuards&&) = delete;
    ThreadGuards(const ThreadGuards&) = delete;
    ThreadGuards& operator=(const ThreadGuards&) = delete;
    ~ThreadGuards() {
        release_slot();
        clear_flag();
        release_running_id();
    }

    // Gives the run slot back now (nothing when none was claimed). The
    // one-thread-per-id register is kept: the thread may still record what
    // came of its work, and a second start for the same id must not begin
    // before that (its rows would be overwritten). The work leaves it with
    // release_running_id, or it goes with the value.
    void release_slot() {
        if (claim_) {
            claim_->release();
            claim_.reset();
        }
    }

    // Leaves the one-thread-per-id register now (nothing when not in it).
    void release_running_id() {
        if (running_id_) {
            auto& r = detail::running_ids();
            std::lock_guard lock(r.mutex);
            r.ids.erase(*running_id_);
            running_id_.reset();
            r.left.notify_all();
        }
    }

    // Clears the single-flight flag now (nothing when the command has none).
    void clear_flag() {
        if (flag_) flag_->store(false);
        flag_.reset();
    }

    bool holds_slot() const { return claim_.has_value(); }
    bool holds_flag() const { return flag_ != nullptr; }

private:
    friend Result<ThreadGuards> take_guards(const StartRules& rules, bool& answered);
    SharedFlag flag_;
    std::optional<config::cancel::Claim> claim_;
    std::optional<std::string> running_id_;
};

// The long work of a command, run on its new thread with the guards.
using ThreadWork = std::function<void(ThreadGuards&)>;

// Runs after the guards are taken, on the calling thread: checks what the
// work needs and returns it, or nothing when there is nothing to do (the
// command then answers success without a thread; whatever it must emit or
// release first it does here through the guards). A failure releases both
// guards and is the command's answer.
using PrepareFn = std::function<Result<std::optional<ThreadWork>>(ThreadGuards&)>;

// Takes the flag and the slot in their order. `answered` is set when the
// command is done without any guard (its flag was already set and it answers
// success at once).
inline Result<ThreadGuards> take_guards(const StartRules& rules, bool& answered) {
    answered = false;
    ThreadGuards guards;
    if (rules.flag) {
        bool expected = false;
        if (!rules.flag->compare_exchange_strong(expected, true)) {
            if (rules.while_running == WhileRunning::AnswerNull) {
                answered = true;
                return guards;
            }
            return unexpected(Error::busy(i18n::Msg(rules.flag_busy_key)));
        }
        guards.flag_ = rules.flag;  // from here on a refusal clears it again
    }
    if (rules.slot_id) {
        if (rules.slot_must_be_free && config::cancel::active())
            return unexpected(Error::busy(i18n::Msg(rules.slot_busy_key)));
        // Before the claim: a claim by the id that holds the slot succeeds,
        // and giving it back on this refusal would free the running thread's slot.
        if (rules.one_thread_per_id) {
            auto& r = detail::running_ids();
            std::unique_lock lock(r.mutex);
            if (!detail::wait_until_ended(r, lock, *rules.slot_id))
                return unexpected(Error::busy(i18n::Msg(rules.slot_busy_key)));
            r.ids.insert(*rules.slot_id);
            guards.running_id_ = *rules.slot_id;
        }
        auto claim = config::cancel::claim(*rules.slot_id);
        if (!claim) return unexpected(Error::busy(i18n::Msg(rules.slot_busy_key)));
        guards.claim_ = std::move(claim);
    }
    return guards;
}

// The whole start of a thread-starting command: guards, preparation, then
// one detached, unnamed thread running the work. Success means the command
// answers null. A command that claims the run slot runs its preparation and
// its thread for that run (config/current_run.h), so that its cancel reaches
// every child they start and nothing else.
inline Result<void> start_guarded(const StartRules& rules, const PrepareFn& prepare) {
    bool answered = false;
    ThreadGuards guards = TRY(take_guards(rules, answered));
    if (answered) return {};
    const std::string run = guards.holds_slot() ? *rules.slot_id : std::string();
    std::optional<ThreadWork> work;
    {
        const config::current_run::Scope for_run(run);
        work = TRY(prepare(guards));
    }
    if (!work) return {};
    auto held = std::make_unique<ThreadGuards>(std::move(guards));
    try {
        std::thread([held = std::move(held), work = std::move(*work), run]() mutable {
            const config::current_run::Scope for_run(run);
            try {
                work(*held);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "thread: the work ended with an exception: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "thread: the work ended with an exception\n");
            }
            held.reset();  // whatever the work did not release yet
        }).detach();
    } catch (const std::system_error& e) {
        // The callable, and with it the guards, is gone: flag and slot are free again.
        return unexpected(Error::internal(std::string("failed to start a thread: ") + e.what()));
    }
    return {};
}

// The guard rules of the six thread-starting commands.
namespace rules {

inline StartRules download_assets(const AssetsState& state) {
    return StartRules{.flag = state.running, .while_running = WhileRunning::AnswerNull};
}

inline StartRules run_calibration(const CalibrationState& state) {
    return StartRules{.flag = state.running, .while_running = WhileRunning::AnswerNull, .slot_id = config::cancel::SlotKey::calibrate().text()};
}

inline StartRules run_editor_analysis(const EditorAnalysisState& state, std::string_view video_id) {
    return StartRules{.flag = state.running,
                      .while_running = WhileRunning::Fail,
                      .flag_busy_key = std::string(kBusyFaceAnalysis),
                      .slot_id = config::cancel::SlotKey::editor_analysis(video_id).text()};
}

inline StartRules export_clip(const ExportState& state, std::string_view clip_id) {
    return StartRules{.flag = state.running,
                      .while_running = WhileRunning::Fail,
                      .flag_busy_key = std::string(kBusyExport),
                      .slot_id = config::cancel::SlotKey::export_clip(clip_id).text()};
}

inline StartRules start_pipeline(std::string_view job_id) {
    return StartRules{.slot_id = config::cancel::SlotKey::job(job_id).text(), .one_thread_per_id = true};
}

inline StartRules install_update() {
    return StartRules{.slot_id = config::cancel::SlotKey::update_install().text(),
                      .slot_busy_key = std::string(kBusySomethingRunning),
                      .slot_must_be_free = true};
}

}  // namespace rules

}  // namespace vorlane::router
