// Filterbank features against frames computed with numpy by
// tests/fixtures/fbank_reference.py, and the short clips whose first frame
// reaches past both ends.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "pipeline/diarize/fbank.h"
#include "support/testkit.h"

namespace vorlane::pipeline::diarize::fbank {
namespace {

namespace fs = std::filesystem;

struct Reference {
    std::vector<float> samples;
    std::vector<float> features;  // frames x 80
};

Reference load_reference(std::size_t n, int seed) {
    const fs::path path = test::generated_fixture("fbank_reference.py", "fbank_" + std::to_string(n) + ".bin",
                                                  {std::to_string(n), std::to_string(seed)});
    std::ifstream in(path, std::ios::binary);
    std::uint32_t count = 0, frames = 0;
    in.read(reinterpret_cast<char*>(&count), 4);
    Reference ref{std::vector<float>(count), {}};
    in.read(reinterpret_cast<char*>(ref.samples.data()), static_cast<std::streamsize>(count * 4));
    in.read(reinterpret_cast<char*>(&frames), 4);
    ref.features.resize(std::size_t{frames} * kMels);
    in.read(reinterpret_cast<char*>(ref.features.data()), static_cast<std::streamsize>(ref.features.size() * 4));
    EXPECT_TRUE(in) << path;
    return ref;
}

TEST(Fbank, MatchesNumpyReference) {
    const Fbank fbank;
    // One second, and clips of 80 to 139 samples whose single frame mirrors
    // more than once.
    for (const auto& [n, seed] : std::vector<std::pair<std::size_t, int>>{{16000, 2}, {80, 3}, {100, 1}, {139, 4}}) {
        const Reference ref = load_reference(n, seed);
        const auto frames = fbank.features(ref.samples);
        ASSERT_EQ(frames.size() * kMels, ref.features.size()) << n;
        double worst = 0.0;
        for (std::size_t v = 0; v < frames.size(); ++v)
            for (std::size_t m = 0; m < kMels; ++m)
                worst = std::max(worst, static_cast<double>(std::fabs(frames[v][m] - ref.features[v * kMels + m])));
        EXPECT_LT(worst, 2e-3) << n << " samples";
    }
}

TEST(Fbank, FrameCountsAndMirroring) {
    EXPECT_EQ(frame_count(0), 0u);
    EXPECT_EQ(frame_count(79), 0u);
    EXPECT_EQ(frame_count(80), 1u);
    EXPECT_EQ(frame_count(16000), 100u);

    EXPECT_EQ(mirror_index(-1, 10), 0u);
    EXPECT_EQ(mirror_index(-10, 10), 9u);
    EXPECT_EQ(mirror_index(10, 10), 9u);
    EXPECT_EQ(mirror_index(19, 10), 0u);
    EXPECT_EQ(mirror_index(-11, 10), 9u);  // past the far edge after one mirror
    EXPECT_EQ(mirror_index(20, 10), 0u);
    // Every position a frame of a short clip reads lands inside it.
    for (std::size_t n = kMinSamples; n < 140; ++n)
        for (std::size_t v = 0; v < frame_count(n); ++v)
            for (std::int64_t k = 0; k < 400; ++k)
                ASSERT_LT(mirror_index(static_cast<std::int64_t>(160 * v) - 120 + k, n), n) << n;

    const Fbank fbank;
    std::vector<float> samples(200);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::sin(static_cast<float>(i) * 0.3f);
    for (std::size_t n = 0; n < 200; ++n) {
        const auto frames = fbank.features(std::span<const float>(samples).first(n));
        ASSERT_EQ(frames.size(), frame_count(n));
        for (const Frame& f : frames)
            for (float value : f) ASSERT_TRUE(std::isfinite(value)) << n;
    }
}

TEST(Fbank, ConstantSignalScalingAndFilterEdges) {
    const Fbank fbank;
    // A constant has no energy after DC removal: every bin at the floor,
    // zero after normalisation.
    const auto flat = fbank.features(std::vector<float>(1600, 0.4f));
    for (const Frame& f : flat)
        for (float value : f) EXPECT_EQ(value, 0.0f);

    // Scaling the input only moves the logarithms by a constant, which the
    // mean normalisation removes.
    const Reference ref = load_reference(16000, 2);
    std::vector<float> louder = ref.samples;
    for (float& s : louder) s *= 8.0f;
    const auto a = fbank.features(ref.samples), b = fbank.features(louder);
    for (std::size_t v = 0; v < a.size(); ++v)
        for (std::size_t m = 0; m < kMels; ++m) EXPECT_NEAR(a[v][m], b[v][m], 1e-3);

    for (const auto& row : fbank.filters()) {
        EXPECT_EQ(row[0], 0.0f);
        for (std::size_t j = 244; j < kBins; ++j) EXPECT_EQ(row[j], 0.0f) << j;  // 244 x 31.25 Hz > 7,600 Hz
    }
}

}  // namespace
}  // namespace vorlane::pipeline::diarize::fbank
