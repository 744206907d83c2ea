/*
 * Cuts one face out of a square frame and resamples it to a fixed size, working backwards: for
 * each output pixel it computes the frame position to read and blends the four pixels around it.
 * aligned_rgb takes that mapping from a similarity fitted to five landmarks, or from the face box
 * when there are no landmarks or the fit is unusable. Landmarks and boxes are fractions of the
 * frame's side, and the aspect ratio corrects for horizontal scaling.
 */
#include "pipeline/faces/align.h"

#include <algorithm>
#include <cmath>

namespace vorlane::pipeline::faces::align {

namespace {

// These three belong to kReference: the fit uses them as its centre and as its divisor, so moving
// a reference point means computing them again.
constexpr float kRefMeanX = 56.02616f;
constexpr float kRefMeanY = 71.90078f;
constexpr float kRefSpread = 2702.0474f;
// Compared with a * a + b * b, the square of the scale.
constexpr float kMinScale = 1.1920929e-7f;

// The pixel a frame position falls in and its fractions. A position that is
// not a number counts as 0; everything is clamped to the frame before it
// becomes an index.
struct Cell {
    std::uint32_t x0, x1, y0, y1;
    float fx, fy;
};

// The side must be at least 1, or side - 1 wraps around. NaN is replaced first because std::clamp
// lets it through and converting it to an integer is undefined. With side 640, x = 639.5 is
// clamped to 639, so x0 and x1 are both 639 and fx is 0.
Cell cell_at(float x, float y, std::uint32_t side) {
    const float edge = static_cast<float>(side - 1);
    if (std::isnan(x)) x = 0;
    if (std::isnan(y)) y = 0;
    x = std::clamp(x, 0.0f, edge);
    y = std::clamp(y, 0.0f, edge);
    const float fx0 = std::floor(x), fy0 = std::floor(y);
    const auto x0 = static_cast<std::uint32_t>(fx0), y0 = static_cast<std::uint32_t>(fy0);
    return {x0, std::min(x0 + 1, side - 1), y0, std::min(y0 + 1, side - 1), x - fx0, y - fy0};
}

// The frame interleaves its channels, while the result holds one full plane after another. Values
// keep the 0 to 255 scale of the bytes.
template <class Position>
AlignedFace sample_all(std::span<const std::uint8_t> frame, std::uint32_t side, Position position) {
    constexpr std::size_t plane = std::size_t{kAlignedSide} * kAlignedSide;
    AlignedFace out(3 * plane);
    for (std::uint32_t r = 0; r < kAlignedSide; ++r)
        for (std::uint32_t c = 0; c < kAlignedSide; ++c) {
            const auto [x, y] = position(static_cast<float>(c), static_cast<float>(r));
            const Cell at = cell_at(x, y, side);
            for (std::uint32_t ch = 0; ch < 3; ++ch)
                out[ch * plane + r * kAlignedSide + c] =
                    sample_bilinear(frame, side, at.x0, at.x1, at.y0, at.y1, at.fx, at.fy, ch);
        }
    return out;
}

}  // namespace

// Least squares fit from reference to frame, with a and b holding scale times cosine and sine. If
// the source is the reference doubled, a is 2, b is 0 and both offsets are 0, up to rounding.
Similarity fit_similarity(const std::array<std::array<float, 2>, 5>& source) {
    float sx = 0, sy = 0;
    for (const auto& p : source) {
        sx += p[0];
        sy += p[1];
    }
    sx /= 5.0f;
    sy /= 5.0f;
    float a = 0, b = 0;
    for (std::size_t k = 0; k < 5; ++k) {
        const float dx = kReference[k][0] - kRefMeanX, dy = kReference[k][1] - kRefMeanY;
        const float px = source[k][0] - sx, py = source[k][1] - sy;
        a += dx * px + dy * py;
        b += dx * py - dy * px;
    }
    a /= kRefSpread;
    b /= kRefSpread;
    return {a, b, sx - (a * kRefMeanX - b * kRefMeanY), sy - (b * kRefMeanX + a * kRefMeanY)};
}

float sample_bilinear(std::span<const std::uint8_t> frame, std::uint32_t side, std::uint32_t x0, std::uint32_t x1,
                      std::uint32_t y0, std::uint32_t y1, float fx, float fy, std::uint32_t channel) {
    auto v = [&](std::uint32_t x, std::uint32_t y) {
        // Widened before multiplying so that large frames do not overflow 32 bits. A frame shorter
        // than its side implies reads as 0 past its end.
        const std::size_t at = (std::size_t{y} * side + x) * 3 + channel;
        return at < frame.size() ? static_cast<float>(frame[at]) : 0.0f;
    };
    const float top = v(x0, y0) + fx * (v(x1, y0) - v(x0, y0));
    const float bottom = v(x0, y1) + fx * (v(x1, y1) - v(x0, y1));
    return top + fy * (bottom - top);
}

AlignedFace aligned_rgb(std::span<const std::uint8_t> frame, std::uint32_t side, const FaceBox& box,
                        const std::optional<Landmarks>& landmarks, float aspect) {
    if (side == 0) return AlignedFace(3 * std::size_t{kAlignedSide} * kAlignedSide, 0.0f);
    // NaN needs its own test, as std::max would return it here. The floor keeps the later
    // divisions by ratio finite.
    const float ratio = std::isnan(aspect) ? 0.001f : std::max(aspect, 0.001f);
    const float S = static_cast<float>(side);
    if (landmarks) {
        std::array<std::array<float, 2>, 5> source;
        // Multiplying x by the ratio gives both axes the same unit, which a fit without separate
        // stretching needs; the mapping below divides it out again.
        for (std::size_t k = 0; k < 5; ++k) source[k] = {(*landmarks)[k][0] * S * ratio, (*landmarks)[k][1] * S};
        const Similarity m = fit_similarity(source);
        // A fit that is not finite (landmarks that are not numbers) or has
        // no scale falls back to the box.
        if (std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.tx) && std::isfinite(m.ty) &&
            m.a * m.a + m.b * m.b > kMinScale)
            return sample_all(frame, side, [&](float c, float r) {
                const float X = m.a * c - m.b * r + m.tx, Y = m.b * c + m.a * r + m.ty;
                return std::array<float, 2>{X / ratio, Y};
            });
    }
    // The crop is 1.2 times the box height, and box.w serves just to find the centre. With side
    // 640, h = 0.5 and ratio 2, it is 384 high and 192 wide. Parts beyond the frame repeat its
    // edge pixels.
    const float ch = std::max(std::min(1.2f * box.h, 1.0f) * S, 1.0f);
    const float cw = std::max(ch / ratio, 1.0f);
    const float left = (box.x + box.w / 2.0f) * S - cw / 2.0f;
    const float top = (box.y + box.h / 2.0f) * S - ch / 2.0f;
    constexpr float n = static_cast<float>(kAlignedSide);
    return sample_all(frame, side, [&](float c, float r) {
        // The halves align pixel centres: with left 0 and cw equal to kAlignedSide, column c reads
        // x = c.
        return std::array<float, 2>{left + (c + 0.5f) / n * cw - 0.5f, top + (r + 0.5f) / n * ch - 0.5f};
    });
}

}  // namespace vorlane::pipeline::faces::align
