#pragma once
// The Full HD master: a sharper copy of exactly the picture the preview
// shows (the user's own file, or a second download of the link), checked
// against the preview before a render may use it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "clients/ffprobe/probe.h"

namespace vorlane::pipeline::master {

struct Master {
    std::string path;
    std::optional<std::string> fps_filter;  // the preview's rate, when the master's differs by more than 0.5
    std::uint32_t width = 0;                // display size (rotation applied)
    std::uint32_t height = 0;
    double offset_s = 0;         // master time of the preview's 0
    double section_start_s = 0;  // where the preview's section starts in the master

    bool operator==(const Master&) const = default;
};

// Why a master is not used, in check order.
enum class Rejected : std::uint8_t {
    NotTaller = 0,
    AspectRatio = 1,
    ShorterThanWindow = 2,
    DifferentLength = 3,
    Hdr = 4,
    NonSquarePixels = 5,
    UnreadableDimensions = 6,
};

std::string_view reason_text(Rejected reason);

// Checks a master candidate against the preview. A lenient check (the
// user's own file, cut to a section) allows a longer master.
std::variant<Master, Rejected> accept(const std::string& path, bool lenient,
                                      const clients::ffprobe::ProxyProbe& master,
                                      const clients::ffprobe::ProxyProbe& proxy, double offset_s,
                                      double section_start_s);

// An ffmpeg fps value: "25", "30000/1001", else five decimals.
std::string fps_filter_value(double fps);

// The output size of a render that keeps the source frame: even sides, the
// longer at most 1920.
std::pair<std::uint32_t, std::uint32_t> unframed_output(std::uint32_t width, std::uint32_t height);

}  // namespace vorlane::pipeline::master
