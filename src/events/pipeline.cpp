#include "events/pipeline.h"

#include <memory>

namespace vorlane::events::pipeline {

PipelineProgress StageProgress::payload(double fraction) const {
    // With 0 stages the division gives a value that is not finite, which the
    // payload writes as null.
    double progress = (fraction + static_cast<double>(stage_index_)) / static_cast<double>(total_stages_);
    return PipelineProgress{job_id_, stage_, stage_label_, stage_index_, total_stages_,
                            progress, "running", std::nullopt};
}

StageProgress StageProgress::with_keeper(Keeper keeper) const {
    StageProgress out = *this;
    out.keeper_ = std::make_shared<const Keeper>(std::move(keeper));
    return out;
}

void StageProgress::emit(const AppHandle& app, double fraction) const {
    if (keeper_ && *keeper_)
        (*keeper_)((fraction + static_cast<double>(stage_index_)) / static_cast<double>(total_stages_));
    if (!app.events) return;
    try {
        emit_progress(app, payload(fraction));
    } catch (...) {
        // Copying the texts may fail only for want of memory; dropped as a
        // failure to send.
    }
}

ProgressFn StageProgress::sink(const AppHandle& app) const {
    auto reporter = std::make_shared<const StageProgress>(*this);
    return [reporter, app](double fraction) { reporter->emit(app, fraction); };
}

}  // namespace vorlane::events::pipeline
