// What syncing to disk costs a whole clip job. Every file that appears under
// its name only when whole (stage artifacts, the WAVs, the proxy, the
// rendered clips, files at a user's path) is synced before its rename and
// its folder after it. BM_WholeJob runs, in each iteration, one job with the
// syncs and one without them (each goes first in half of the iterations),
// each a new video
// through every stage on the generated tiny models with the stand-in
// llama-server, and reports the mean seconds of both and their ratio
// ("ratio" = with / without).

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/command_table.h"
#include "app/setup.h"
#include "config/artifacts.h"
#include "router/router.h"
#include "router/state.h"
#include "router/task_pool.h"
#include "support/clip_job.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace vorlane;

// A set-up data folder with everything a job on the built-in model needs,
// and every command on a router.
class App {
public:
    App() {
        test::install_job_assets(data_.data_dir());
        std::ostringstream err;
        if (!app::setup(state_, err)) throw std::runtime_error("setup failed: " + err.str());
        app::register_commands(router_, pool_, state_);
    }

    json call(const std::string& command, const json& payload) {
        auto done = std::make_shared<std::promise<router::Reply>>();
        auto answer = done->get_future();
        router_.dispatch(command, payload, [done](router::Reply r) { done->set_value(std::move(r)); });
        const router::Reply reply = answer.get();
        if (!reply.ok) throw std::runtime_error(command + ": " + reply.value.dump());
        return json::parse(reply.value.dump());
    }

    // One new video of the source through the whole job; its seconds.
    double run_job() {
        const json job = call("create_job", {{"input", test::talk_job_input()}});
        const auto start = std::chrono::steady_clock::now();
        call("start_pipeline", {{"jobId", job["id"]}});
        json status;
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            status = call("get_job", {{"jobId", job["id"]}});
        } while (status["status"] == "queued" || status["status"] == "running");
        if (status["status"] != "completed") throw std::runtime_error("job ended " + status.dump());
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    test::ScopedDataDir data_;
    test::ScopedEnv answers_{"FAKE_LLAMA_ANSWERS", test::local_model_answers()};
    router::AppState state_;
    router::Router router_;
    router::TaskPool pool_;
};

void BM_WholeJob(benchmark::State& state) {
    App app;
    double with = 0, without = 0;
    int runs = 0;
    for (auto _ : state) {
        const bool sync_first = runs % 2 == 0;
        for (const bool sync : {sync_first, !sync_first}) {
            config::artifacts::set_sync(sync);
            (sync ? with : without) += app.run_job();
        }
        ++runs;
    }
    config::artifacts::set_sync(true);
    state.counters["with_sync_s"] = with / runs;
    state.counters["without_sync_s"] = without / runs;
    state.counters["ratio"] = with / without;
}
BENCHMARK(BM_WholeJob)->Iterations(4)->Unit(benchmark::kSecond);

}  // namespace
