// The loopback bridge under a burst: 1,000 clients connect at once, each
// sends one call and waits for its answer. The same burst goes to
// "list_videos" (a database read through the real shell command) and to a
// bare no-op command of the same server, alternately, several rounds each.
// Reported: p50 and p99 of each, in milliseconds, their ratios, and the calls
// that failed (refused connections, resets, answers other than 200).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge.h"
#include "router/command.h"
#include "app/event_hub.h"
#include "router/router.h"
#include "app/shell_commands.h"
#include "router/state.h"
#include "db/db.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs the bridge and its clients in one process and compares a database command with one that
// does nothing. BM_BridgeBurst sets up the state, the router and the server, then builds both
// requests once the port and token are known. Each burst() starts its threads, releases them
// together and collects what one_call() measured; the results of all rounds are pooled before
// percentiles are taken. A negative latency marks a failed call on the way from one_call() to
// burst(), which counts it apart from the timings.
constexpr int kClients = 1000;
constexpr int kRounds = 3;

// One call on a fresh connection; the latency in milliseconds, or a
// negative value when it failed.
double one_call(int port, const std::string& request) {
    // Taken before the socket is made, so the latency covers connecting, sending and reading the
    // whole answer.
    const auto start = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Limits each wait for data to 30 s, so that a silent server cannot hold up the join in
    // burst() forever.
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    double result = -1;
    // The request must go out in one send; a short count is treated as a failure. MSG_NOSIGNAL
    // turns a closed connection into an error return, where SIGPIPE would end the whole benchmark.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        // Reads until the server closes the connection, which is why request_for() asks for
        // "Connection: close".
        std::string answer;
        char buf[4096];
        ssize_t n = 0;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
        // rfind with position 0 tests only the start of the answer, so the same text further on
        // does not count.
        if (answer.rfind("HTTP/1.1 200", 0) == 0)
            result = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    ::close(fd);
    return result;
}

// Only successful calls have a latency here; after one burst, the latencies and the failures add
// up to kClients.
struct Burst {
    std::vector<double> latencies;
    int failed = 0;
};

// kClients threads wait at a gate, then all call at once.
Burst burst(int port, const std::string& request) {
    // Every slot starts as failed. Each thread writes only its own slot, so the results need no
    // lock.
    std::vector<double> results(kClients, -1);
    std::mutex mutex;
    std::condition_variable gate;
    bool open = false;
    std::vector<std::thread> clients;
    clients.reserve(kClients);
    for (int i = 0; i < kClients; ++i) {
        // The index is captured by value because the loop goes on changing i while the threads
        // run.
        clients.emplace_back([&, i] {
            {
                std::unique_lock lock(mutex);
                // The condition covers spurious wake-ups and threads that arrive after the gate
                // has opened. The lock is released before the call, or the clients would run one
                // after another.
                gate.wait(lock, [&] { return open; });
            }
            results[static_cast<size_t>(i)] = one_call(port, request);
        });
    }
    {
        // Set under the mutex, so the change cannot fall between a client's check and its sleep,
        // where the notification would be lost.
        std::lock_guard lock(mutex);
        open = true;
    }
    gate.notify_all();
    // The threads use locals of this function by reference, so all must end before the results are
    // read and the function returns.
    for (auto& t : clients) t.join();
    Burst b;
    for (double r : results) {
        if (r < 0) ++b.failed;
        else b.latencies.push_back(r);
    }
    return b;
}

// Takes a copy because it sorts. The position is rounded down without interpolation: 3,000 values
// at 0.99 give 0.99 x 2999 = 2969.01, so index 2969. No values give 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto at = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
    return v[at];
}

// Content-Length is taken from the body, so it stays right when the body changes: "{}" gives 2.
std::string request_for(int port, const std::string& token, const std::string& command, const std::string& body) {
    return "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nAuthorization: Bearer " + token + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

void BM_BridgeBurst(benchmark::State& st) {
    // Server and clients share this process: two descriptors per call.
    rlimit limit{};
    // A thousand calls need about 2,000 descriptors, more than the common soft limit of 1,024. A
    // process may raise its soft limit up to the hard one without privileges.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    const fs::path dir = fs::temp_directory_path() / ("vorlane-bench-bridge-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    vorlane::router::AppState state;
    state.data_dir = dir;
    auto db = vorlane::db::Db::open(dir / "vorlane.db");
    if (!db) {
        st.SkipWithError("cannot open the database");
        return;
    }
    state.db = std::make_unique<vorlane::db::Db>(std::move(*db));
    vorlane::router::Router router;
    vorlane::app::register_shell_commands(router, state);
    // Does no work of its own, so its latency is the baseline of connection, bridge and routing.
    vorlane::router::add_sync(router, "noop", [](const vorlane::router::Args&) -> vorlane::router::Outcome { return nullptr; });
    vorlane::app::EventHub hub;
    vorlane::app::Bridge bridge(router, hub, vorlane::app::BridgeOptions{});
    if (!bridge.start()) {
        st.SkipWithError("cannot start the bridge");
        return;
    }
    const int port = bridge.port();
    const std::string list = request_for(port, bridge.token(), "list_videos", R"({"offset":0,"limit":50})");
    const std::string noop = request_for(port, bridge.token(), "noop", "{}");

    Burst lists, noops;
    for (auto _ : st) {
        for (int round = 0; round < kRounds; ++round) {
            // Alternating within each round spreads slow changes in machine load over both
            // commands.
            Burst n = burst(port, noop);
            Burst l = burst(port, list);
            noops.latencies.insert(noops.latencies.end(), n.latencies.begin(), n.latencies.end());
            lists.latencies.insert(lists.latencies.end(), l.latencies.begin(), l.latencies.end());
            noops.failed += n.failed;
            lists.failed += l.failed;
        }
    }
    const double l50 = percentile(lists.latencies, 0.50), l99 = percentile(lists.latencies, 0.99);
    const double n50 = percentile(noops.latencies, 0.50), n99 = percentile(noops.latencies, 0.99);
    st.counters["list_p50_ms"] = l50;
    st.counters["list_p99_ms"] = l99;
    st.counters["noop_p50_ms"] = n50;
    st.counters["noop_p99_ms"] = n99;
    // The percentile is 0 when every no-op call failed; the ratio is then reported as 0 instead of
    // dividing by it.
    st.counters["ratio_p50"] = n50 > 0 ? l50 / n50 : 0;
    st.counters["ratio_p99"] = n99 > 0 ? l99 / n99 : 0;
    st.counters["failed_list"] = lists.failed;
    st.counters["failed_noop"] = noops.failed;
    // Stopped before the folder with the database is removed.
    bridge.stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
}
// One iteration already makes 3 rounds x 2 commands x 1,000 clients = 6,000 calls.
BENCHMARK(BM_BridgeBurst)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
