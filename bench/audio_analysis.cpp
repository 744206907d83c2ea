// Throughput of the loudness envelope and the filterbank, in times realtime
// on one core (the counter "x_realtime": seconds of audio per second of
// work; target 200 or more each), and the time and matrix memory of the
// clustering at 2,000, 5,000 and 10,000 segments.
//
// Side by side: BM_Envelope against BM_ReadWav (the same file through the
// WAV reader alone), so the folding's own share is the difference.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pipeline/cluster/cluster.h"
#include "pipeline/diarize/fbank.h"
#include "pipeline/peaks/peaks.h"
#include "pipeline/wav/wav.h"

namespace {

namespace fs = std::filesystem;
// Times the audio stages on synthetic input from fixed seeds, so that runs work on the same data.
// The two file benchmarks share one WAV, which minute_wav() writes on first use; the filterbank
// and the clustering get vectors built in memory. Input is prepared before the timed loops. The
// audio benchmarks turn iterations into seconds of audio through kSeconds, which must therefore
// stay the length of what they generate.
constexpr int kSeconds = 60;

// The lowest "bytes" bytes of v, least significant first, as WAV headers need them; higher bytes
// are dropped. For example, 48000 is 0xBB80, so le(48000, 4) gives 80 BB 00 00.
std::string le(std::uint64_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

// A minute of 48 kHz mono 16-bit noise, written once per run.
const fs::path& minute_wav() {
    static const fs::path path = [] {
        const fs::path p = fs::temp_directory_path() / ("vorlane-bench-" + std::to_string(::getpid()) + ".wav");
        std::mt19937 rng(1);
        std::string data;
        data.reserve(48000 * kSeconds * 2);
        for (int i = 0; i < 48000 * kSeconds; ++i) data += le(static_cast<std::uint16_t>(rng() & 0xFFFF), 2);
        // The 16-byte PCM header: format 1, one channel, 48000 samples a second, 96000 bytes a
        // second (48000 x 2), 2 bytes per sample frame, 16 bits per sample.
        std::string fmt = le(1, 2) + le(1, 2) + le(48000, 4) + le(96000, 4) + le(2, 2) + le(16, 2);
        // The RIFF size counts what follows it: 4 for "WAVE", 8 + 16 for the format chunk, 8 +
        // 5,760,000 for the data, 5,760,036 in all. The stream is a temporary, so the file is
        // flushed and closed at the end of this statement, before a benchmark opens it.
        std::ofstream(p, std::ios::binary) << "RIFF" << le(4 + 8 + fmt.size() + 8 + data.size(), 4) << "WAVE"
                                           << "fmt " << le(fmt.size(), 4) << fmt << "data" << le(data.size(), 4)
                                           << data;
        // atexit takes a plain function pointer, so the lambda cannot capture p and builds the
        // same path again; the two expressions must stay alike.
        std::atexit([] { fs::remove(fs::temp_directory_path() / ("vorlane-bench-" + std::to_string(::getpid()) + ".wav")); });
        return p;
    }();
    return path;
}

void BM_Envelope(benchmark::State& state) {
    const fs::path& wav = minute_wav();
    for (auto _ : state) benchmark::DoNotOptimize(vorlane::pipeline::peaks::compute_envelope(wav, 20, {}));
    state.counters["x_realtime"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Envelope)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadWav(benchmark::State& state) {
    const fs::path& wav = minute_wav();
    std::vector<float> block(1 << 16);
    for (auto _ : state) {
        // Opened again in each iteration, since the previous one has read its reader to the end.
        auto reader = vorlane::pipeline::wav::Reader::open(wav);
        // Using one sample per block keeps the result of the reads in use at almost no cost.
        double sum = 0;
        while (std::size_t n = reader->read(block)) sum += block[n - 1];
        benchmark::DoNotOptimize(sum);
    }
    state.counters["x_realtime"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadWav)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Fbank(benchmark::State& state) {
    std::mt19937 rng(2);
    std::normal_distribution<float> normal(0.0f, 0.1f);
    std::vector<float> samples(16000 * kSeconds);
    for (float& s : samples) s = normal(rng);
    // Built once, outside the timed loop, so only features() is measured.
    const vorlane::pipeline::diarize::fbank::Fbank fbank;
    for (auto _ : state) benchmark::DoNotOptimize(fbank.features(samples));
    state.counters["x_realtime"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Fbank)->Unit(benchmark::kMillisecond)->UseRealTime();

// 192-dimensional unit embeddings around 8 voices.
void BM_Cluster(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::mt19937 rng(3);
    std::normal_distribution<float> normal;
    std::vector<std::vector<float>> centres(8, std::vector<float>(192));
    for (auto& c : centres)
        for (float& x : c) x = normal(rng);
    std::vector<std::vector<float>> emb(n);
    std::vector<float> weights(n);
    // Voices take turns: segments 0, 8 and 16 belong to voice 0. With noise of 0.8 on centres of
    // spread 1, two segments of one voice have a cosine near 1 / (1 + 0.64) = 0.61, those of
    // different voices one near 0.
    for (std::size_t i = 0; i < n; ++i) {
        emb[i] = centres[i % 8];
        double norm = 0;
        for (float& x : emb[i]) {
            x += 0.8f * normal(rng);
            // Summed in double and still squared; the root is taken when the vector is scaled to
            // length 1.
            norm += double{x} * x;
        }
        for (float& x : emb[i]) x = static_cast<float>(x / std::sqrt(norm));
        // Weights cycle from 1.5 to 7.5. As 7 and 8 share no factor, each voice meets all seven
        // weights.
        weights[i] = 1.5f + static_cast<float>(i % 7);
    }
    for (auto _ : state) benchmark::DoNotOptimize(vorlane::pipeline::cluster::cluster_embeddings(emb, weights, 0.3f));
    // Calculated for a full n x n float matrix, not measured: 16 MB at 2,000 segments, 100 MB at
    // 5,000 and 400 MB at 10,000.
    state.counters["matrix_MB"] = static_cast<double>(n * n * sizeof(float)) / 1e6;
}
// Each size runs a single pass instead of repeating until the library's minimum time is reached.
BENCHMARK(BM_Cluster)->Arg(2000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
