/*
 * Runs the five measurers one after another and gathers their parts and samples into one Outcome.
 * Each goes through stage, which hands it a share of the budget and a progress sink narrowed to
 * its window, and which returns an error only when the run was cancelled. The shares add up to 1.0
 * and each window starts where the one before it ends, so changing one means adjusting its
 * neighbours.
 */
#include "pipeline/calibrate/run.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "pipeline/calibrate/inference.h"
#include "pipeline/calibrate/llm.h"
#include "pipeline/calibrate/render.h"

namespace vorlane::pipeline::calibrate {

namespace {

// Runs one stage: its part kept and its samples appended on success; a
// failure skipped unless the run was cancelled.
template <class Part>
vorlane::Result<void> stage(const char* word, const Measurer<Part>& measure, double share, double low, double high,
                            const Budget& budget, const ProgressSink& progress, const CancelProbe& cancel,
                            std::optional<Part>& part, Outcome& out) {
    auto measured = measure(budget.share(share), stage_window(progress, low, high), cancel);
    if (measured) {
        part = std::move(measured->part);
        out.samples.insert(out.samples.end(), measured->samples.begin(), measured->samples.end());
        return {};
    }
    // The measurer's error alone does not tell a cancel from a real failure, so the probe decides;
    // without a cancel the part stays empty and the run goes on.
    if (cancel()) return unexpected(std::move(measured.error()));
    std::fprintf(stderr, "calibrate: %s not measured, keeping defaults: %s\n", word,
                 measured.error().technical_text().c_str());
    return {};
}

}  // namespace

Measurers default_measurers() {
    return Measurers{
        .faces = inference::faces,
        .asd = inference::asd,
        .render = render::calibrate,
        .detect = llm::detect,
        .edit = llm::edit,
    };
}

ProgressSink stage_window(ProgressSink whole, double low, double high) {
    // The phase passes through unchanged: the render stage's Done at 1.0 reaches the whole bar as
    // Done at 0.40.
    return [whole = std::move(whole), low, high](Phase phase, double f) {
        whole(phase, low + std::clamp(f, 0.0, 1.0) * (high - low));
    };
}

vorlane::Result<Outcome> run(const Budget& budget, const ProgressSink& progress, const CancelProbe& cancel,
                             const Measurers& m) {
    Outcome out;
    TRY(stage("faces", m.faces, 0.06, 0.0, 0.08, budget, progress, cancel, out.faces, out));
    // Catches a cancel that arrived while the stage still succeeded. There is no such check after
    // the last stage, so a finished set of results is kept.
    if (cancel()) return unexpected(cancelled());
    TRY(stage("active_speaker", m.asd, 0.06, 0.08, 0.15, budget, progress, cancel, out.asd, out));
    if (cancel()) return unexpected(cancelled());
    TRY(stage("render", m.render, 0.22, 0.15, 0.40, budget, progress, cancel, out.render, out));
    if (cancel()) return unexpected(cancelled());
    TRY(stage("detect", m.detect, 0.40, 0.40, 0.75, budget, progress, cancel, out.detect, out));
    if (cancel()) return unexpected(cancelled());
    TRY(stage("edit", m.edit, 0.26, 0.75, 1.0, budget, progress, cancel, out.edit, out));
    progress(Phase::Done, 1.0);
    return out;
}

}  // namespace vorlane::pipeline::calibrate
