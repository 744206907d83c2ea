#pragma once
// Render calibration: how many clip renders run side by side with the
// application's H.264 encoder. A synthetic six-second clip is rendered with
// the real render command line alone and then 2, 3 and 4 at once (within the
// CPU budget); the smallest count within 10 % of the best throughput wins.
// A count at which an encode fails becomes the ceiling below it.
//
//   auto render = render::calibrate(budget.share(0.22), window, cancel);

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clients/ffmpeg/encoder.h"
#include "clients/ffmpeg/render_args.h"
#include "domain/calibration.h"
#include "pipeline/calibrate/budget.h"

namespace vorlane::pipeline::calibrate::render {

using Result = vorlane::Result<Measured<domain::calibration::RenderCalibration>>;

// The scratch folder <artifacts root>/.calibrate, removed with everything in
// it when the value goes away.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// What one parallel encode run needs: the test clip, the encoder, the
// segments and grade of the fixture plan, and where outputs go.
struct EncodeJob {
    std::filesystem::path scratch;
    std::filesystem::path fixture;
    clients::ffmpeg::Encoder encoder = clients::ffmpeg::Encoder::Libx264;
    std::vector<clients::ffmpeg::ExportSegment> segments;
    std::optional<std::string> video_chain;
};

// Runs `count` encodes at once; per encode in order, nothing on success or
// the failure's text.
using EncodeFn = std::function<std::vector<std::optional<std::string>>(const EncodeJob&, std::uint64_t count)>;
std::vector<std::optional<std::string>> measure(const EncodeJob& job, std::uint64_t count);

Result calibrate(const Budget& budget, const ProgressSink& progress, const CancelProbe& cancel);
// The same with the CPU budget and the parallel encode given.
Result calibrate_with(const Budget& budget, const ProgressSink& progress, const CancelProbe& cancel,
                      std::uint64_t cpu_budget, const EncodeFn& encode);

}  // namespace vorlane::pipeline::calibrate::render
