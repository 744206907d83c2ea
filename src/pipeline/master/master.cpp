/*
 * Decides whether a candidate file can stand in for the proxy in a render, and works out the frame
 * rate and output size such a render needs. accept compares the two probes test by test; the first
 * test that fails gives the reason, which reason_text puts into words. A candidate that passes
 * them all becomes a Master, with a rate filter from fps_filter_value when the two rates differ.
 */
#include "pipeline/master/master.h"

#include <algorithm>
#include <cmath>

#include "pipeline/expr/number.h"

namespace vorlane::pipeline::master {
namespace {

// Swaps the sides for a quarter turn. Adding 180 handles negative angles: -90 % 180 is -90, which
// becomes 90, while 180 gives 0 and keeps the sides.
std::pair<double, double> display(const clients::ffprobe::ProxyProbe& p) {
    const double w = p.width;
    const double h = p.height;
    if (((p.rotation % 180) + 180) % 180 == 90) return {h, w};
    return {w, h};
}

}  // namespace

std::string_view reason_text(Rejected reason) {
    switch (reason) {
        case Rejected::NotTaller: return "no taller than the proxy";
        case Rejected::AspectRatio: return "a different aspect ratio than the proxy";
        case Rejected::ShorterThanWindow: return "shorter than the proxy's window";
        case Rejected::DifferentLength: return "a different length than the proxy";
        case Rejected::Hdr: return "HDR (the proxy is tone-mapped; the render graph is not)";
        case Rejected::NonSquarePixels: return "non-square pixels";
        case Rejected::UnreadableDimensions: return "unreadable dimensions";
    }
    // Reached just for a value outside the enumerators.
    return "unreadable dimensions";
}

std::variant<Master, Rejected> accept(const std::string& path, bool lenient, const clients::ffprobe::ProxyProbe& m,
                                      const clients::ffprobe::ProxyProbe& p, double offset_s, double section_start_s) {
    const auto [mw, mh] = display(m);
    const auto [pw, ph] = display(p);
    // Has to come first, as the aspect test divides by these sides.
    if (mw == 0 || mh == 0 || pw == 0 || ph == 0) return Rejected::UnreadableDimensions;
    // The master must be about a tenth taller to be worth using: beside a 720-line proxy, 780
    // lines are refused and 1,080 go on.
    if (ph * 1.1 > mh) return Rejected::NotTaller;
    if (std::abs(m.sample_aspect_ratio - 1) > 0.01) return Rejected::NonSquarePixels;
    if (std::abs((mw / mh) / (pw / ph) - 1) > 0.02) return Rejected::AspectRatio;
    if (m.color_transfer == "arib-std-b67" || m.color_transfer == "smpte2084") return Rejected::Hdr;
    // A duration of 0 or less counts as unknown and skips both length tests.
    if (m.duration_secs > 0 && p.duration_secs > 0) {
        // Compares what is left of the master after the section start, with one second of slack:
        // 100 s from 40 s on leaves 60 s, enough for a proxy of 61 s but not of 62 s.
        if (m.duration_secs - section_start_s < p.duration_secs - 1) return Rejected::ShorterThanWindow;
        if (!lenient && std::abs(m.duration_secs - section_start_s - p.duration_secs) > 1)
            return Rejected::DifferentLength;
    }
    Master out;
    out.path = path;
    if (m.fps > 0 && p.fps > 0 && std::abs(m.fps - p.fps) > 0.5) out.fps_filter = fps_filter_value(p.fps);
    out.width = static_cast<std::uint32_t>(mw);
    out.height = static_cast<std::uint32_t>(mh);
    out.offset_s = offset_s;
    out.section_start_s = section_start_s;
    return out;
}

// Tries a whole rate, then a multiple of 1000/1001, then plain decimals. For 29.97, 30 is too far
// off, but k = 30 gives 29.97003, hence "30000/1001"; 12.5 fits neither and stays decimal.
std::string fps_filter_value(double x) {
    const std::int64_t n = expr::round_i64(x);
    if (n >= 1 && std::abs(x - static_cast<double>(n)) < 0.005) return std::to_string(n);
    const std::int64_t k = expr::round_i64(x * 1.001);
    if (k >= 1 && std::abs(x - static_cast<double>(k) * 1000.0 / 1001.0) < 0.005)
        return std::to_string(k * 1000) + "/1001";
    return expr::fixed(x, 5);
}

std::pair<std::uint32_t, std::uint32_t> unframed_output(std::uint32_t width, std::uint32_t height) {
    const std::uint64_t w = std::max<std::uint32_t>(width, 2);
    const std::uint64_t h = std::max<std::uint32_t>(height, 2);
    const std::uint64_t longer = std::max(w, h);
    // Clearing the lowest bit rounds down to an even number, never below 2.
    const auto even = [](std::uint64_t v) { return static_cast<std::uint32_t>(std::max<std::uint64_t>(v & ~1ull, 2)); };
    if (longer <= 1920) return {even(w), even(h)};
    // Both sides shrink by the same factor, in 64 bits so the product cannot overflow: 2560x1081
    // gives 1920 and 810.75, cut to 810.
    return {even(w * 1920 / longer), even(h * 1920 / longer)};
}

}  // namespace vorlane::pipeline::master
