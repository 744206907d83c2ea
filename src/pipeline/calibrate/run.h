#pragma once
// The hardware calibration as a whole: five measurements in a fixed order,
// each with a fixed share of the budget and a fixed window of the progress
// bar. A measurement that fails is skipped and leaves its part absent (the
// stage keeps its built-in defaults); a cancel ends the run.
//
//   auto outcome = run(standard_budget(), sink, cancel, default_measurers());

#include <functional>
#include <optional>
#include <vector>

#include "domain/calibration.h"
#include "pipeline/calibrate/budget.h"

namespace vorlane::pipeline::calibrate {

template <class Part>
using Measurer = std::function<vorlane::Result<Measured<Part>>(const Budget&, const ProgressSink&, const CancelProbe&)>;

struct Measurers {
    Measurer<domain::calibration::InferenceCalibration> faces;
    Measurer<domain::calibration::InferenceCalibration> asd;
    Measurer<domain::calibration::RenderCalibration> render;
    Measurer<domain::calibration::SlotCalibration> detect;
    Measurer<domain::calibration::SlotCalibration> edit;
};

// The measurers of this build: the vision models, the render and the two
// language-model stages.
Measurers default_measurers();

struct Outcome {
    std::optional<domain::calibration::InferenceCalibration> faces;
    std::optional<domain::calibration::InferenceCalibration> asd;
    std::optional<domain::calibration::RenderCalibration> render;
    std::optional<domain::calibration::SlotCalibration> detect;
    std::optional<domain::calibration::SlotCalibration> edit;
    std::vector<domain::calibration::Sample> samples;
};

// A stage's progress mapped into its window [low, high] of the whole bar.
ProgressSink stage_window(ProgressSink whole, double low, double high);

vorlane::Result<Outcome> run(const Budget& budget, const ProgressSink& progress, const CancelProbe& cancel,
                             const Measurers& measurers);

}  // namespace vorlane::pipeline::calibrate
