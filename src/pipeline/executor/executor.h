#pragma once
// The loop that runs the stages of one job in order on the job's worker
// thread. The job pipeline owns the stage list, the runner that knows what
// each stage does and the callback that records progress; this loop fixes
// only the order of the calls and where a job stops.
//
//   bool skipped = false;
//   auto done = executor::run(stages, 0, skipped, runner, [&](const executor::Notice<Stage>& n) {
//       if (n.after) record_timing(n.stage, skipped); else mark_running(n.index);
//   });
//
// Success means that every stage from `first` on ran, or that the loop
// stopped before a stage because config::should_stop held; the caller tells
// completed, cancelled and shutting down apart from the flags.

#include <concepts>
#include <cstddef>
#include <string_view>
#include <vector>

#include "config/should_stop.h"
#include "error/error.h"

namespace vorlane::pipeline::executor {

// What the progress callback receives: the stage, its index, the number of
// stages, and whether the stage already ran (false before it, true after).
template <class Stage>
struct Notice {
    const Stage& stage;
    std::size_t index;
    std::size_t total;
    bool after;
};

// A stage runner: `run` answers true when the stage was skipped because its
// output already existed, false when it ran, or the stage's error;
// `record_artifacts` stores the stage's files in the job row and reports
// nothing back. A stage is anything with an `id`.
template <class Runner, class Stage>
concept StageRunner = requires(Runner& runner, std::size_t index, const Stage& stage) {
    { runner.run(index, stage) } -> std::same_as<Result<bool>>;
    runner.record_artifacts(std::string_view(stage.id));
};

// For each stage from `first` on: stop with success when config::should_stop
// holds; notice (before); run it, returning its error at once (no second
// notice, `skipped` untouched, nothing recorded); write its answer into
// `skipped`; record its artifacts; notice (after).
template <class Stage, class Runner, class Callback>
    requires StageRunner<Runner, Stage>
Result<void> run(const std::vector<Stage>& stages, std::size_t first, bool& skipped, Runner& runner,
                 Callback&& on_progress) {
    const std::size_t total = stages.size();
    for (std::size_t i = first; i < total; ++i) {
        if (config::should_stop()) return {};
        const Stage& stage = stages[i];
        on_progress(Notice<Stage>{stage, i, total, false});
        Result<bool> ran = runner.run(i, stage);
        if (!ran) return unexpected(std::move(ran).error());
        skipped = *ran;
        runner.record_artifacts(std::string_view(stage.id));
        on_progress(Notice<Stage>{stage, i, total, true});
    }
    return {};
}

}  // namespace vorlane::pipeline::executor
