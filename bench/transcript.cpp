// Our own work around the speech engine for one hour of speech: reading the
// 16 kHz WAV into mono samples, turning tokens into words, splitting
// sentences and writing "transcript.json". A real transcription of an hour
// takes minutes, so the sum must stay well under a second (< 1 %).
//
// Side by side: BM_ReadWavHour against BM_ReadRawBytesHour (the same file
// read with fread into one buffer, no decoding) and BM_FillHourOfFloats (an
// hour of floats written into fresh memory, which the engine needs anyway),
// and the transcript steps on a
// transcript of an hour: 700 segments of about 5 s, 13 words each, 1.3
// tokens a word (about 9,100 words, 12,000 tokens).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/artifacts.h"
#include "domain/transcript.h"
#include "pipeline/transcribe/sentences.h"
#include "pipeline/transcribe/words.h"
#include "pipeline/wav/wav.h"

namespace {

namespace fs = std::filesystem;
namespace tr = vorlane::pipeline::transcribe;
using vorlane::domain::transcript::Segment;
using vorlane::domain::transcript::Transcript;

constexpr std::uint32_t kRate = 16000;
constexpr std::uint64_t kHourSamples = 3600ull * kRate;
constexpr int kSegments = 700;
constexpr int kWordsPerSegment = 13;

// A scratch folder for this run, removed when the program ends (the
// cleanup object is defined after it, so it goes first).
const fs::path kScratch = fs::temp_directory_path() / ("vorlane-bench-transcript-" + std::to_string(::getpid()));
struct Cleanup {
    ~Cleanup() {
        std::error_code ec;
        fs::remove_all(kScratch, ec);
    }
} cleanup;

const fs::path& scratch() {
    fs::create_directories(kScratch);
    return kScratch;
}

// One hour of 16 kHz mono 16-bit PCM, written once per run.
const fs::path& hour_wav() {
    static const fs::path path = [] {
        const fs::path p = scratch() / "hour.wav";
        std::ofstream out(p, std::ios::binary);
        auto le = [&](std::uint64_t v, int n) {
            for (int i = 0; i < n; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
        };
        const std::uint64_t bytes = kHourSamples * 2;
        out << "RIFF";
        le(36 + bytes, 4);
        out << "WAVEfmt ";
        le(16, 4), le(1, 2), le(1, 2), le(kRate, 4), le(kRate * 2, 4), le(2, 2), le(16, 2);
        out << "data";
        le(bytes, 4);
        std::vector<std::int16_t> block(kRate);
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::int16_t>((i * 37) % 20000 - 10000);
        for (int s = 0; s < 3600; ++s)
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
        return p;
    }();
    return path;
}

// The tokens of one segment: "[_BEG_]", then words of one or two tokens, a
// sentence end every sixth word, and the closing timestamp.
std::vector<tr::TokenTiming> segment_tokens(int segment) {
    std::vector<tr::TokenTiming> tokens;
    std::int64_t t = segment * 500;
    tokens.push_back({"[_BEG_]", t, t, -1, 1.0f});
    for (int w = 0; w < kWordsPerSegment; ++w) {
        const bool capital = w % 6 == 0;
        tokens.push_back({capital ? " Speaking" : " about", t, t + 20, t + 18, 0.9f});
        if (w % 3 == 0) tokens.push_back({w % 6 == 5 ? "ly." : "ing", t + 20, t + 35, t + 33, 0.8f});
        t += 38;
    }
    tokens.push_back({"[_TT_250]", t, t, -1, 1.0f});
    return tokens;
}

Transcript hour_transcript() {
    Transcript t{"english", {}};
    for (int s = 0; s < kSegments; ++s) {
        Segment seg;
        seg.start_ms = s * 5000;
        seg.end_ms = seg.start_ms + 5000;
        seg.words = tr::words_of_segment(s * 500, segment_tokens(s));
        for (const auto& w : seg.words) seg.text += (seg.text.empty() ? "" : " ") + w.word;
        t.segments.push_back(std::move(seg));
    }
    return t;
}

void BM_ReadRawBytesHour(benchmark::State& state) {
    const fs::path& path = hour_wav();
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        std::size_t total = 0;
        while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), f)) total += n;
        std::fclose(f);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_ReadRawBytesHour)->Unit(benchmark::kMillisecond);

// The least any reader must do: fill one hour of floats in fresh memory
// (on a virtual machine, first touching 230 MB is most of the cost).
void BM_FillHourOfFloats(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<float> samples;
        samples.reserve(kHourSamples);
        for (std::uint64_t i = 0; i < kHourSamples; ++i) samples.push_back(static_cast<float>(i & 1023) / 1024.0f);
        benchmark::DoNotOptimize(samples.data());
    }
}
BENCHMARK(BM_FillHourOfFloats)->Unit(benchmark::kMillisecond);

void BM_ReadWavHour(benchmark::State& state) {
    const fs::path& path = hour_wav();
    for (auto _ : state) {
        auto mono = vorlane::pipeline::wav::read_mono(path);
        if (!mono || mono->samples.size() != kHourSamples) state.SkipWithError("bad read");
        benchmark::DoNotOptimize(mono);
    }
}
BENCHMARK(BM_ReadWavHour)->Unit(benchmark::kMillisecond);

void BM_WordsHour(benchmark::State& state) {
    std::vector<std::vector<tr::TokenTiming>> segments;
    for (int s = 0; s < kSegments; ++s) segments.push_back(segment_tokens(s));
    for (auto _ : state) {
        std::size_t words = 0;
        for (int s = 0; s < kSegments; ++s) words += tr::words_of_segment(s * 500, segments[s]).size();
        benchmark::DoNotOptimize(words);
    }
}
BENCHMARK(BM_WordsHour)->Unit(benchmark::kMillisecond);

void BM_CollapseAndSplitHour(benchmark::State& state) {
    const Transcript t = hour_transcript();
    for (auto _ : state) {
        Transcript out = tr::sentences::resegment(Transcript{t.language, tr::collapse_repetition_loops(t.segments)});
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_CollapseAndSplitHour)->Unit(benchmark::kMillisecond);

void BM_WriteTranscriptHour(benchmark::State& state) {
    const Transcript t = tr::sentences::resegment(hour_transcript());
    const fs::path path = scratch() / "transcript.json";
    for (auto _ : state) {
        auto written = vorlane::config::artifacts::write_json_at(
            path, vorlane::domain::transcript::TranscriptFile{vorlane::domain::transcript::kTranscriptFileVersion, t});
        if (!written) state.SkipWithError("write failed");
    }
    state.counters["bytes"] = static_cast<double>(fs::file_size(path));
}
BENCHMARK(BM_WriteTranscriptHour)->Unit(benchmark::kMillisecond);

}  // namespace
