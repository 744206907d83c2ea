// Transcription on a busy machine. The same 156 s of speech is transcribed
// with the generated speech model twice in one run: BM_TranscribeIdle with
// nothing of ours beside it, then BM_TranscribeLoaded while three busy
// processes per core run beside it (a load of about four times the cores).
// Target: the loaded run takes at most 3 times the idle one (the counter
// "loaded_vs_idle" of the loaded run).
//
// The machine may be shared: each run reports the load it found before it
// started ("ambient_load", the one-minute load average, and
// "ambient_runnable", the tasks runnable at that moment), so that an "idle"
// run on a busy machine is read as such.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_support.h"
#include "config/cpu.h"
#include "pipeline/transcribe/transcriber.h"
#include "support/busy_processes.h"

namespace {

namespace fs = std::filesystem;
namespace tr = vorlane::pipeline::transcribe;
constexpr int kSpeechSeconds = 156;

using vorlane::bench::run_or_die;

const fs::path& scratch() { return vorlane::bench::scratch("transcribe"); }

// The generated speech model whose decoder follows a fixed script whatever
// it hears, so every window decodes the same few tokens.
const fs::path& model() {
    static const fs::path path = [] {
        const fs::path p = scratch() / tr::kModelFile;
        run_or_die("/usr/bin/python3 " VORLANE_SOURCE_DIR "/tests/fixtures/whisper_tiny.py " + p.string() + " script");
        return p;
    }();
    return path;
}

// Spoken sentences, repeated to the length of the talk, as 16 kHz mono.
const fs::path& speech() {
    static const fs::path path = [] {
        const fs::path voice = scratch() / "voice.wav";
        const fs::path p = scratch() / "speech.wav";
        run_or_die("espeak-ng -w " + voice.string() +
                   " 'Welcome back to the show. Today we talk about small habits and why they last.'");
        run_or_die("ffmpeg -v error -y -stream_loop -1 -i " + voice.string() + " -t " + std::to_string(kSpeechSeconds) +
                   " -ac 1 -ar 16000 -c:a pcm_s16le " + p.string());
        return p;
    }();
    return path;
}

struct Ambient {
    double load = 0;      // one-minute load average
    double runnable = 0;  // tasks runnable when read (this one included)
};

Ambient ambient() {
    Ambient out;
    std::ifstream in("/proc/loadavg");
    std::string five, fifteen, tasks;
    in >> out.load >> five >> fifteen >> tasks;
    out.runnable = std::atof(tasks.substr(0, tasks.find('/')).c_str());
    return out;
}

double idle_seconds = 0;

// One transcription of the talk, in seconds.
double transcribe_once(benchmark::State& state) {
    tr::WhisperTranscriber whisper(model());
    const auto start = std::chrono::steady_clock::now();
    auto transcript = whisper.transcribe(speech(), {});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!transcript) state.SkipWithError(transcript.error().technical_text().c_str());
    if (transcript && transcript->segments.empty()) state.SkipWithError("no segments");
    return seconds;
}

void report(benchmark::State& state, const Ambient& before, double seconds) {
    state.counters["ambient_load"] = before.load;
    state.counters["ambient_runnable"] = before.runnable;
    state.counters["seconds"] = seconds;
    state.counters["x_realtime"] = kSpeechSeconds / seconds;
}

void BM_TranscribeIdle(benchmark::State& state) {
    (void)model(), (void)speech();  // made before the timing starts
    for (auto _ : state) {
        const Ambient before = ambient();
        idle_seconds = transcribe_once(state);
        report(state, before, idle_seconds);
    }
}
BENCHMARK(BM_TranscribeIdle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_TranscribeLoaded(benchmark::State& state) {
    (void)model(), (void)speech();
    for (auto _ : state) {
        const Ambient before = ambient();
        const vorlane::test::BusyProcesses busy(3 * vorlane::config::cpu::available_cores());
        const double seconds = transcribe_once(state);
        report(state, before, seconds);
        state.counters["busy_processes"] = static_cast<double>(busy.running());
        if (idle_seconds > 0) state.counters["loaded_vs_idle"] = seconds / idle_seconds;
    }
}
BENCHMARK(BM_TranscribeLoaded)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
