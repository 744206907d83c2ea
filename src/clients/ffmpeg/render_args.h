#pragma once
// The ffmpeg argument list that renders one clip into an MP4: the inputs,
// one "-filter_complex" graph and the encoding options.
//
// The graph cuts the clip's segments out of the source (the picture from the
// master when there is one) and joins them, runs the clip's video chain,
// lays the watermarks over the picture, mutes the censored spans of the
// speech and mixes effects, music and b-roll sound under it. Every
// plan-derived filter text comes from rendering; this only places the texts,
// numbers the inputs, names the links and writes the times.
//
// Input numbers: 0 is the main source, the extra inputs follow as 1..n in
// list order, the master (when given) is n + 1. Placements and segment
// chains address inputs by these numbers.
//
// Links of the graph: v<i>/a<i> segment i after cutting; vc, xa_c the joined
// video and audio; vw<j> the picture entering watermark j; wm<j> its logo;
// v the final picture; xa_v the speech after mutes and voice filter;
// xa_i<k>_<n> the n-th copy of input k's sound; xa_s<j>, xa_m<j>, xa_b<j> the
// placed effect, music and b-roll sounds; aout the final mix.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clients/ffmpeg/args.h"
#include "clients/ffmpeg/encoder.h"

namespace vorlane::clients::ffmpeg {

// One stretch of the main source's timeline, in seconds.
struct ExportSegment {
    double start = 0;
    double end = 0;
    // The segment's framing graph. It receives the trimmed video (timestamps
    // from 0). Several chains may be separated by ";": the first receives the
    // segment, the last one's output continues, and chains between may read
    // extra inputs by number ("[2:v]").
    std::optional<std::string> chain;
};

// The Full HD copy that supplies the picture instead of the main source.
struct ExportMaster {
    std::string path;
    double pts_offset = 0;           // subtracted from the master's timestamps
    double seek_offset = 0;          // added to the first segment's start to seek in it
    std::optional<std::string> fps;  // an "fps" filter to the main source's rate
};

// One logo laid over the picture. The image is read by the graph itself
// ("movie="), not as an input.
struct ExportWatermark {
    std::string path;
    std::string chain;     // applied to the logo (size, opacity)
    std::string position;  // the overlay filter's options
};

struct ExportInput {
    enum class Kind : std::uint8_t {
        Looped,  // repeats without end (b-roll footage, songs)
        Still,   // one picture shown as video at `framerate`
        Plain,   // read once (the censor sound)
    };
    Kind kind = Kind::Plain;
    std::string path;
    double framerate = 0;  // Still only
};
using ExportInputKind = ExportInput::Kind;

// A whole sound placed once.
struct ExportEffect {
    std::uint32_t input = 0;
    std::int64_t delay_ms = 0;  // where on the clip's timeline it starts (negative: 0)
    double duration = 0;        // seconds of it that play
};

// A stretch of an input's sound placed on the clip's timeline.
struct ExportPlacement {
    std::string filter;  // non-empty chain applied to it (its volume)
    std::uint32_t input = 0;
    double start = 0;   // seconds into the input
    double length = 0;  // seconds
    std::int64_t delay_ms = 0;
};

// The sound of the clip besides the speech.
struct ExportAudio {
    std::vector<std::pair<double, double>> censor;  // (start, end) seconds on the clip: speech muted
    std::vector<ExportEffect> effects;
    std::vector<ExportPlacement> music;
    std::vector<ExportPlacement> broll;
    std::optional<std::string> voice;  // applied to the speech after the mutes
};

// The complete argument list (without the program name). Relies on its
// callers for at least one segment, segments not starting before the first,
// existing input numbers and valid filter texts; ffmpeg reports anything
// else when the list runs.
Args export_render_args_from(const std::string& source, const std::optional<ExportMaster>& master,
                             const std::string& output, Encoder encoder, const std::vector<ExportSegment>& segments,
                             std::uint32_t gop, std::uint32_t bitrate_kbps,
                             const std::optional<std::string>& video_chain,
                             const std::vector<ExportWatermark>& watermarks, const std::vector<ExportInput>& inputs,
                             const ExportAudio& audio);

}  // namespace vorlane::clients::ffmpeg
