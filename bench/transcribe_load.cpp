// Transcription while the load beside it changes. The same 15 minutes of
// speech is transcribed with the generated speech model four times in one
// run, side by side:
//
//   BM_Idle             nothing of ours beside it: the reference;
//   BM_LoadArrives      three busy processes per core arrive once the
//                       engine has fixed its thread count (its first
//                       progress) and stay (goal: at most 3x the idle run);
//   BM_LoadLeaves       the same load runs when it starts and ends after
//                       10 s (goal: at most 1.3x);
//   BM_SteadySessions   three busy processes per core, each in a session of
//                       its own as `setsid` starts them, run throughout
//                       (goal: at most 3x).
//
// The counter "vs_idle" of each loaded run is its time over the idle one's.
// "Per core" means per core this process may use: run it pinned, e.g.
//
//   taskset -c 6,7 build/bench/bench_transcribe_load
//
// and the busy processes share the pin. The CPU budget is the whole of the
// pinned cores (VORLANE_CPU_MAX_PERCENT=100 unless set), so that two cores
// mean two engine threads, whose waits for each other are what the load
// hits. A run that passes 30 times the idle one is stopped ("stopped" 1; its
// ratio is then at least the one shown).
//
// Each loaded run has a share of the machine at most: beside 3N busy
// processes in sessions of their own on N cores, a session gets about
// N / (3N + 1) cores, so BM_SteadySessions cannot come under (3N + 1) / N
// times an idle run that used one core (3.5x on two cores) on a fair
// scheduler; the other two loads share one session. Every run reports the
// CPU time the process used during it ("cpu_seconds", user and system, from
// getrusage); BM_SteadySessions also reports its fair-share bound, that CPU
// time over its share of the cores ("fair_share_seconds"), and its time over
// that bound ("vs_fair_share": 1 is all a fair scheduler can give).
//
// The machine may be shared: each run reports the load it found before it
// started ("ambient_load", the one-minute load average), so that an "idle"
// run on a busy machine is read as such.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "bench_support.h"
#include "config/cancel.h"
#include "config/cpu.h"
#include "config/current_run.h"
#include "pipeline/transcribe/transcriber.h"
#include "support/busy_processes.h"

namespace {

namespace fs = std::filesystem;
namespace tr = vorlane::pipeline::transcribe;
using vorlane::test::BusyProcesses;
using namespace std::chrono_literals;

constexpr int kSpeechSeconds = 900;
constexpr double kStopAfter = 30;  // times the idle run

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

void prepare() {
    static const bool once = [] {
        ::setenv("VORLANE_CPU_MAX_PERCENT", "100", 0);
        (void)model(), (void)speech();  // made before any timing starts
        // A first transcription in a process pays for what every later one
        // reuses (the threads' start, the first touch of the model and of the
        // talk): one short run, untimed, so that the idle reference run does
        // not carry it alone.
        const fs::path start = scratch() / "warm-up.wav";
        run_or_die("ffmpeg -v error -y -i " + speech().string() + " -t 30 -c:a pcm_s16le " + start.string());
        tr::WhisperTranscriber whisper(model());
        if (auto warm = whisper.transcribe(start, {}); !warm)
            std::fprintf(stderr, "warm-up run failed: %s\n", warm.error().technical_text().c_str());
        return true;
    }();
    (void)once;
}

double load_average() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

std::uint64_t busy_count() { return 3 * vorlane::config::cpu::available_cores(); }

// Set once the transcription ends; the helpers that change the load wait
// for it instead of outliving the run. Also what tells them that the engine
// has started (its first progress: it has fixed its thread count by then).
class Done {
public:
    void set() {
        std::lock_guard lock(mutex_);
        done_ = true;
        changed_.notify_all();
    }
    // True when the run ended before `delay` passed.
    bool wait_for(std::chrono::duration<double> delay) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, delay, [&] { return done_; });
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
};

double idle_seconds = 0;

struct Timed {
    double seconds = 0;
    double cpu_seconds = 0;  // of this process (its engine threads) during the run
    bool stopped = false;
};

// The CPU time this process has used so far, user and system.
double process_cpu_seconds() {
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One transcription of the talk, in seconds, stopped (through the cancel
// flag the engine asks between its steps) after kStopAfter times the idle
// run. `started`, when given, is set at the engine's first progress, and at
// the end of a run that never got there.
Timed transcribe_once(benchmark::State& state, Done& done, Done* started = nullptr) {
    static int runs = 0;
    const std::string id = "bench-transcribe-" + std::to_string(++runs);
    auto claim = vorlane::config::cancel::claim(id);
    // The engine asks its own thread's run whether to stop: this thread
    // works for the claimed run, so the watchdog's cancel reaches it.
    const vorlane::config::current_run::Scope for_run(id);
    bool stopped = false;
    std::thread watchdog;
    if (idle_seconds > 0)
        watchdog = std::thread([&] {
            if (!done.wait_for(std::chrono::duration<double>(kStopAfter * idle_seconds))) {
                stopped = true;
                vorlane::config::cancel::request(id);
            }
        });
    tr::WhisperTranscriber whisper(model());
    std::once_flag first;
    const vorlane::events::pipeline::ProgressFn progress = [&](double) {
        if (started) std::call_once(first, [&] { started->set(); });
    };
    const double cpu_start = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    auto transcript = whisper.transcribe(speech(), progress);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu_seconds = process_cpu_seconds() - cpu_start;
    done.set();
    if (started) started->set();
    if (watchdog.joinable()) watchdog.join();
    if (!stopped && !transcript) state.SkipWithError(transcript.error().technical_text().c_str());
    if (transcript && transcript->segments.empty()) state.SkipWithError("no segments");
    return {seconds, cpu_seconds, stopped};
}

void report(benchmark::State& state, double ambient, const Timed& run) {
    state.counters["ambient_load"] = ambient;
    state.counters["cores"] = static_cast<double>(vorlane::config::cpu::available_cores());
    state.counters["seconds"] = run.seconds;
    state.counters["cpu_seconds"] = run.cpu_seconds;
    state.counters["x_realtime"] = kSpeechSeconds / run.seconds;
    state.counters["stopped"] = run.stopped ? 1 : 0;
    if (idle_seconds > 0) state.counters["vs_idle"] = run.seconds / idle_seconds;
}

void BM_Idle(benchmark::State& state) {
    prepare();
    for (auto _ : state) {
        const double ambient = load_average();
        Done done;
        const Timed run = transcribe_once(state, done);
        idle_seconds = run.seconds;
        report(state, ambient, run);
    }
}
BENCHMARK(BM_Idle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_LoadArrives(benchmark::State& state) {
    prepare();
    for (auto _ : state) {
        const double ambient = load_average();
        Done done, started;
        std::uint64_t busy = 0;
        // The load arrives once the engine has chosen its thread count from
        // the cores free then. The thread that starts the load keeps it: it
        // dies with that thread.
        std::thread arrive([&] {
            started.wait();
            if (done.wait_for(0s)) return;
            const BusyProcesses load(busy_count());
            busy = load.running();
            done.wait();
        });
        const Timed run = transcribe_once(state, done, &started);
        arrive.join();
        report(state, ambient, run);
        state.counters["busy_processes"] = static_cast<double>(busy);
    }
}
BENCHMARK(BM_LoadArrives)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_LoadLeaves(benchmark::State& state) {
    prepare();
    for (auto _ : state) {
        const double ambient = load_average();
        Done done;
        std::optional<BusyProcesses> load;
        std::mutex ready_mutex;
        std::condition_variable ready;
        bool running = false;
        std::thread leave([&] {
            load.emplace(busy_count());
            {
                std::lock_guard lock(ready_mutex);
                running = true;
                ready.notify_all();
            }
            done.wait_for(10s);
            load.reset();
        });
        {
            std::unique_lock lock(ready_mutex);
            ready.wait(lock, [&] { return running; });
        }
        const double busy = static_cast<double>(load->running());
        const Timed run = transcribe_once(state, done);
        leave.join();
        report(state, ambient, run);
        state.counters["busy_processes"] = busy;
    }
}
BENCHMARK(BM_LoadLeaves)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_SteadySessions(benchmark::State& state) {
    prepare();
    for (auto _ : state) {
        const double ambient = load_average();
        Done done;
        const BusyProcesses load(busy_count(), BusyProcesses::Sessions::Each);
        const Timed run = transcribe_once(state, done);
        report(state, ambient, run);
        state.counters["busy_processes"] = static_cast<double>(load.running());
        // Beside 3N sessions on N cores this one's share is N / (3N + 1) cores.
        const double cores = static_cast<double>(vorlane::config::cpu::available_cores());
        const double share = cores / (static_cast<double>(load.running()) + 1);
        if (share > 0) {
            state.counters["fair_share_seconds"] = run.cpu_seconds / share;
            if (run.cpu_seconds > 0) state.counters["vs_fair_share"] = run.seconds / (run.cpu_seconds / share);
        }
    }
}
BENCHMARK(BM_SteadySessions)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
