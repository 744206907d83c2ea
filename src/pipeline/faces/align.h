#pragma once
// Aligning one detected face for the embedder: a 112 x 112 picture in which
// eyes, nose and mouth sit at fixed reference points (a least-squares
// similarity transform from the five landmarks), or, without usable
// landmarks, a square crop around the box. The sampled frames are the proxy
// squeezed to a square, so both undo the squeeze with the proxy's aspect
// ratio. Never fails: positions outside the frame take the edge pixels.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pipeline/faces/faces.h"

namespace vorlane::pipeline::faces::align {

inline constexpr std::uint32_t kAlignedSide = 112;

// 3 planes (red, green, blue) of 112 x 112 values 0..255.
using AlignedFace = std::vector<float>;

// The reference points of the aligned face, in the landmarks' order.
inline constexpr std::array<std::array<float, 2>, 5> kReference = {{{38.2946f, 51.6963f},
                                                                     {73.5318f, 51.5014f},
                                                                     {56.0252f, 71.7366f},
                                                                     {41.5493f, 92.3655f},
                                                                     {70.7299f, 92.2041f}}};

// The similarity transform output (c, r) -> source (a c - b r + tx, b c + a r + ty).
struct Similarity {
    float a = 0, b = 0, tx = 0, ty = 0;
};

// The least-squares fit of the reference points onto the source points.
Similarity fit_similarity(const std::array<std::array<float, 2>, 5>& source);

// The bilinear value of one channel at (x0 + fx, y0 + fy), its right and
// lower neighbours being x1 and y1.
float sample_bilinear(std::span<const std::uint8_t> frame, std::uint32_t side, std::uint32_t x0, std::uint32_t x1,
                      std::uint32_t y0, std::uint32_t y1, float fx, float fy, std::uint32_t channel);

AlignedFace aligned_rgb(std::span<const std::uint8_t> frame, std::uint32_t side, const FaceBox& box,
                        const std::optional<Landmarks>& landmarks, float aspect);

}  // namespace vorlane::pipeline::faces::align
