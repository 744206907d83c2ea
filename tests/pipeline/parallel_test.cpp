// The ordered parallel map, the tolerance of passing model failures and the
// worker counts.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "config/cancel.h"
#include "config/current_run.h"
#include "config/should_stop.h"
#include "pipeline/chunking/chunking.h"
#include "pipeline/parallel/parallel.h"
#include "support/testkit.h"

namespace vorlane::pipeline::parallel {
namespace {

using namespace std::chrono_literals;

// A short random pause so that blocks finish in an order of their own.
void jitter(std::uint64_t seed) {
    // The generator is local and seeded from the argument, so threads share no state and the same
    // seed gives the same pause.
    std::mt19937 rng(static_cast<std::uint32_t>(seed));
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(rng)));
}

// Each item equals its index, so the tests can name items by position.
std::vector<int> numbers(int n) {
    std::vector<int> v(n);
    for (int i = 0; i < n; ++i) v[i] = i;
    return v;
}

// Every test starts and ends with a free run slot and no pending cancel.
class MapOrdered : public ::testing::Test {
protected:
    // The slot and its flag outlive a single test in the process, so both are cleaned before as
    // well as after.
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        if (auto id = config::cancel::active()) config::cancel::end(*id);
        // Claiming the slot clears a pending cancel, and the claim is given back at once to leave
        // the slot free.
        ASSERT_TRUE(config::cancel::try_begin("parallel-test-reset"));
        config::cancel::end("parallel-test-reset");
        ASSERT_FALSE(config::should_stop());
    }
};

TEST(PlanBlocks, CutsItemsIntoConsecutiveBlocks) {
    using B = std::vector<Block>;
    // A block is a start and a length. The length is the item count divided by the requested
    // blocks, rounded up, and the last block takes the rest: 10 items in 4 blocks give 3, 3, 3 and
    // 1.
    EXPECT_EQ(plan_blocks(0, 4), B{});
    EXPECT_EQ(plan_blocks(1, 8), (B{{0, 1}}));
    EXPECT_EQ(plan_blocks(5, 2), (B{{0, 3}, {3, 2}}));
    EXPECT_EQ(plan_blocks(10, 4), (B{{0, 3}, {3, 3}, {6, 3}, {9, 1}}));
    // Rounding up can give fewer blocks than requested: 9 over 6 is 1.5, so blocks of 2, and five
    // of them are enough.
    EXPECT_EQ(plan_blocks(9, 6), (B{{0, 2}, {2, 2}, {4, 2}, {6, 2}, {8, 1}}));
    EXPECT_EQ(plan_blocks(3, 0), (B{{0, 3}})) << "a request of 0 counts as 1";
}

TEST_F(MapOrdered, NoItemsNoThreadNoProgress) {
    int calls = 0;
    auto out = map_ordered<int>(std::vector<int>{}, 4, [&](double) { ++calls; },
                                [&](const int&) -> Result<std::vector<int>> {
                                    // ADD_FAILURE is used because a fatal assertion contains a
                                    // plain return, which doesn't compile in a lambda that returns
                                    // a value.
                                    ADD_FAILURE() << "not called";
                                    return std::vector<int>{};
                                });
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->empty());
    EXPECT_EQ(calls, 0);
}

TEST_F(MapOrdered, KeepsItemOrderWhateverTheFinishingOrder) {
    const auto items = numbers(37);
    // The counts run from a single block to more workers than items; with 64 workers each of the
    // 37 items gets a block of its own.
    for (std::uint64_t workers : {1u, 2u, 5u, 8u, 64u}) {
        std::mutex m;
        std::vector<double> fractions;
        std::set<std::thread::id> threads;
        auto out = map_ordered<int>(
            items, workers,
            [&](double f) {
                // Progress and items are handled on the worker threads, so both callbacks take the
                // same mutex before touching the shared containers.
                std::lock_guard lock(m);
                fractions.push_back(f);
            },
            [&](const int& i) -> Result<std::vector<int>> {
                {
                    std::lock_guard lock(m);
                    threads.insert(std::this_thread::get_id());
                }
                // The seed mixes item and worker count, so the pauses differ between items and
                // between rounds.
                jitter(static_cast<std::uint64_t>(i) * 31 + workers);
                if (i % 3 == 0) return std::vector<int>{};  // zero outputs for some items
                // An item may give none or several outputs; they are joined in item order, so an
                // output's position is not its item's index.
                return std::vector<int>{i * 10, i * 10 + 1};
            });
        ASSERT_TRUE(out) << out.error().technical_text();
        std::vector<int> expected;
        for (int i : items)
            if (i % 3 != 0) expected.insert(expected.end(), {i * 10, i * 10 + 1});
        EXPECT_EQ(*out, expected) << workers << " workers";
        // Each block runs on a thread of its own, so the number of distinct ids must equal the
        // number of planned blocks, which may be lower than the worker count.
        EXPECT_EQ(threads.size(), plan_blocks(items.size(), workers).size());
        ASSERT_EQ(fractions.size(), items.size());
        // Reports from different threads may reach the vector in any order. Sorted, they must be
        // exactly 1/37, 2/37 and so on up to 1, one for each item.
        std::sort(fractions.begin(), fractions.end());
        for (std::size_t k = 0; k < fractions.size(); ++k)
            EXPECT_DOUBLE_EQ(fractions[k], static_cast<double>(k + 1) / items.size());
    }
}

TEST_F(MapOrdered, TheFirstFailingBlockInBlockOrderWins) {
    // Blocks of 3: {0,1,2}, {3,4,5}, {6,7,8}.
    const auto items = numbers(9);
    // Only block 2 fails (at item 4): its error, while block 1 and 3 finish.
    std::atomic<int> ran{0};
    auto one = map_ordered<int>(items, 3, nullptr, [&](const int& i) -> Result<std::vector<int>> {
        jitter(static_cast<std::uint64_t>(i));
        // Counted before the failure is returned, so item 4 is included: 0 to 4 and 6 to 8 make
        // eight.
        ++ran;
        if (i == 4) return unexpected(Error::shots("block two"));
        return std::vector<int>{i};
    });
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error(), Error::shots("block two"));
    EXPECT_EQ(ran.load(), 8) << "item 5 is not run after its block failed; the others go on";

    // Blocks 1 and 2 fail, block 2 before block 1: block 1 still wins.
    std::atomic<bool> two_failed{false};
    auto both = map_ordered<int>(items, 3, nullptr, [&](const int& i) -> Result<std::vector<int>> {
        // Item 2 holds block one back until block two has failed, which forces the order of
        // failures the test is about. The wait is bounded, so a map that never runs block two
        // makes the test fail instead of hang.
        if (i == 2) {
            (void)vorlane::test::eventually([&] { return two_failed.load(); }, vorlane::test::kHangGuard, 1ms);
            return unexpected(Error::shots("block one"));
        }
        if (i == 3) {
            two_failed = true;
            return unexpected(Error::faces("block two"));
        }
        // Block three throws as well; a panic gets no precedence over the error of an earlier
        // block.
        if (i == 8) throw std::runtime_error("boom");
        return std::vector<int>{i};
    });
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error(), Error::shots("block one"));
}

TEST_F(MapOrdered, AThrowingWorkerIsAPanic) {
    auto out = map_ordered<int>(numbers(4), 2, nullptr, [&](const int& i) -> Result<std::vector<int>> {
        // An exception that left a thread's function would end the process, so the map has to
        // catch it on the worker. The error that comes out is a fixed text without the exception's
        // own message.
        if (i == 3) throw std::runtime_error("boom");
        return std::vector<int>{i};
    });
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), Error::internal("worker panicked"));
}

TEST_F(MapOrdered, ACancelStopsEveryBlockAtItsNextItem) {
    // The map runs for the run that is cancelled: its workers carry its key.
    const config::current_run::Scope run("parallel-test");
    // The slot is claimed under the same id as the scope above; with a different id the workers
    // would not take the cancel as their own.
    ASSERT_TRUE(config::cancel::try_begin("parallel-test"));
    std::atomic<int> ran{0};
    // Blocks of 5 over 4 workers; item 7 asks to cancel, every block stops
    // at its next item.
    auto out = map_ordered<int>(numbers(20), 4, nullptr, [&](const int& i) -> Result<std::vector<int>> {
        ++ran;
        // Item 7 lies in the block of 5 to 9, so at least items 8 and 9 are skipped. The other
        // items pause, which makes it likely that their blocks are still busy when the cancel
        // comes.
        if (i == 7) {
            config::cancel::request("parallel-test");
        } else {
            jitter(static_cast<std::uint64_t>(i));
        }
        return std::vector<int>{i};
    });
    // The slot is released before the assertions, since a fatal one would leave the test with the
    // slot still held.
    config::cancel::end("parallel-test");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), Error::internal("aborted: interrupted"));
    // How far the other blocks get depends on timing, so only an upper bound is checked.
    EXPECT_LT(ran.load(), 20);

    // An earlier block that failed otherwise, after the cancel came, keeps
    // its own error.
    ASSERT_TRUE(config::cancel::try_begin("parallel-test"));
    std::atomic<bool> first_started{false};
    auto earlier = map_ordered<int>(numbers(4), 2, nullptr, [&](const int& i) -> Result<std::vector<int>> {
        // Item 0 returns its own error only once the cancel is visible, so both reasons to stop
        // exist when the map picks one.
        if (i == 0) {
            first_started = true;
            (void)vorlane::test::eventually([] { return config::cancel::requested(); }, vorlane::test::kHangGuard, 1ms);
            return unexpected(Error::render("first block"));
        }
        if (i == 2) {
            while (!first_started) std::this_thread::sleep_for(1ms);
            // The cancel must wait until item 0 has begun. If it came earlier, the first block
            // would stop before its first item and report the interruption instead of its own
            // error.
            config::cancel::request("parallel-test");
        }
        return std::vector<int>{i};
    });
    config::cancel::end("parallel-test");
    ASSERT_FALSE(earlier);
    EXPECT_EQ(earlier.error(), Error::render("first block"));
}

Error openai(OpenAiFailure::Kind kind) { return Error::openai(OpenAiFailure::of(kind), "detail"); }

TEST(Stragglers, AbsorbsOnlyPassingModelFailures) {
    using K = OpenAiFailure::Kind;
    // These failures can pass by themselves, so one lost request may be replaced; those in the
    // next list would meet the following requests as well or need a change from the user.
    for (K kind : {K::RateLimited, K::ServerTrouble, K::Truncated, K::StreamEnded, K::Unreachable, K::Cancelled})
        EXPECT_TRUE(absorbable(openai(kind))) << OpenAiFailure::of(kind).name();
    for (K kind : {K::Billing, K::BadKey, K::Region, K::UnknownModel, K::Rejected, K::Refused, K::Incomplete,
                   K::Failed})
        EXPECT_FALSE(absorbable(openai(kind))) << OpenAiFailure::of(kind).name();
    // The kind decides, not the status number: a bare HTTP 429 is not absorbed, although
    // RateLimited is. Likewise, an error of another stage is not absorbed because of its wording.
    EXPECT_FALSE(absorbable(Error::openai(OpenAiFailure::http(429), "x")));
    EXPECT_FALSE(absorbable(Error::openai(OpenAiFailure::missing_key("m"), "x")));
    EXPECT_FALSE(absorbable(Error::detect("rate limited")));
}

TEST(Stragglers, OneSuccessCarriesTheStageWithSubstitutes) {
    Stragglers s;
    // The three items run in three blocks, so the one Stragglers object is used from several
    // threads at once.
    auto out = map_ordered<float>(numbers(3), 3, nullptr, [&](const int& i) -> Result<std::vector<float>> {
        Result<float> r = i == 1 ? Result<float>(0.9f) : unexpected(openai(OpenAiFailure::Kind::RateLimited));
        // TRY hands a failure that was not absorbed back to the map as the item's error; an
        // absorbed one arrives here as a normal value.
        return std::vector<float>{TRY(s.absorb(std::move(r)))};
    });
    ASSERT_TRUE(out);
    // The substitute for a score is 0.5, placed where the lost answer would have been.
    EXPECT_EQ(*out, (std::vector<float>{0.5f, 0.9f, 0.5f}));
    // A single success is enough for the stage to stand, even with twice as many failures.
    EXPECT_TRUE(s.check());
    EXPECT_EQ(s.successes(), 1u);
    EXPECT_EQ(s.failures(), 2u);
}

TEST(Stragglers, AllLostFailsWithTheFirstAndOtherFailuresPassAtOnce) {
    Stragglers s;
    // For a list of candidates the substitute is an empty list, so a lost request adds nothing to
    // the result.
    auto first = s.absorb(Result<std::vector<domain::ClipCandidate>>(
        unexpected(Error::openai(OpenAiFailure::of(OpenAiFailure::Kind::RateLimited), "first"))));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->empty());
    EXPECT_TRUE(s.absorb(Result<std::vector<domain::ClipCandidate>>(
        unexpected(Error::openai(OpenAiFailure::of(OpenAiFailure::Kind::Unreachable), "second")))));
    // A failure that can't be absorbed comes back unchanged and is not counted, so the number of
    // failures stays at 2.
    auto bad_key = s.absorb(Result<float>(unexpected(openai(OpenAiFailure::Kind::BadKey))));
    ASSERT_FALSE(bad_key);
    EXPECT_EQ(bad_key.error(), openai(OpenAiFailure::Kind::BadKey));
    EXPECT_EQ(s.failures(), 2u);

    // Only check tells that every request was lost, since each absorb before it looked like a
    // success. It has to be called after the last request.
    auto checked = s.check();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().openai_error()->detail, "first");
    // The first check moves the kept error out, so a second one passes; a caller has to keep the
    // first result.
    EXPECT_TRUE(s.check()) << "the kept failure was taken out";

    Stragglers nothing;
    // No request at all is not a failure: there is nothing to report.
    EXPECT_TRUE(nothing.check());
}

TEST(Stragglers, TheEditInstanceTakesItsSubstituteFromTheCaller) {
    Stragglers s;
    domain::EditedClip plain;
    plain.title = "plain cut";
    // An edited clip has no general substitute, so the caller passes a function that makes one;
    // here it returns the plain cut.
    auto out = s.absorb(Result<domain::EditedClip>(unexpected(openai(OpenAiFailure::Kind::Truncated))),
                        [&] { return plain; });
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, plain);
}

TEST(Workers, CountsFromTheEnvironment) {
    const char* name = "VORLANE_TEST_PARALLEL_WORKERS";
    struct Case {
        std::optional<std::string> value;
        std::uint64_t fallback;
        std::uint64_t expected;
    };
    // Outer spaces and a plus sign are accepted, and 0 is raised to 1. A sign without digits, a
    // negative number, inner spaces, or a value above the 64-bit range falls back. The fallback is
    // returned as it is, even when it is 0.
    for (const Case& c : std::vector<Case>{{" +3 ", 7, 3},
                                           {"0", 7, 1},
                                           {"1", 7, 1},
                                           {"12", 7, 12},
                                           {"-1", 7, 7},
                                           {"", 7, 7},
                                           {"+", 7, 7},
                                           {"1 2", 7, 7},
                                           {"x", 7, 7},
                                           {"99999999999999999999", 7, 7},
                                           {std::nullopt, 0, 0}}) {
        test::ScopedEnv env(name, c.value);
        EXPECT_EQ(workers_from_env(name, c.fallback), c.expected) << c.value.value_or("(unset)");
    }
}

TEST(Workers, WorkerCountFromTimeBudgetAndCap) {
    using chunking::worker_count_with;
    const char* name = "VORLANE_TEST_CHUNK_WORKERS";
    {
        test::ScopedEnv unset(name, std::nullopt);
        // 95000 ms hold three full chunks of 30000 ms, and the remainder adds no worker. The
        // optional cap and the budget of 8 can only lower that number.
        EXPECT_EQ(worker_count_with(95'000, 30'000, name, std::nullopt, 8), 3u);
        EXPECT_EQ(worker_count_with(95'000, 30'000, name, 2, 8), 2u);
        EXPECT_EQ(worker_count_with(95'000, 30'000, name, 0, 8), 1u) << "a cap of 0 counts as 1";
        EXPECT_EQ(worker_count_with(95'000, 30'000, name, std::nullopt, 2), 2u);
        // Less than one chunk, no time at all and a negative time still give one worker, so a
        // caller never gets 0.
        EXPECT_EQ(worker_count_with(10, 30'000, name, std::nullopt, 8), 1u);
        EXPECT_EQ(worker_count_with(0, 30'000, name, std::nullopt, 8), 1u);
        EXPECT_EQ(worker_count_with(-5, 30'000, name, std::nullopt, 8), 1u);
        EXPECT_EQ(worker_count_with(5, 0, name, std::nullopt, 8), 5u) << "a chunk below 1 ms counts as 1";
    }
    // The 12 exceeds the cap of 2, the budget of 8 and the three full chunks, so none of these
    // limits applies to a value from the environment.
    test::ScopedEnv twelve(name, "12");
    EXPECT_EQ(worker_count_with(95'000, 30'000, name, 2, 8), 12u) << "the variable wins over budget and cap";
}

TEST(Workers, SpanChunksNeverCrossSpans) {
    using chunking::plan_span_chunks;
    using S = std::vector<chunking::Span>;
    // A span is a start and a length. The chunk length is the total over the requested count,
    // rounded up: 900 / 3 = 300, so the first span is cut in two and the second stays whole.
    EXPECT_EQ(plan_span_chunks({{0, 600}, {1200, 300}}, 3), (S{{0, 300}, {300, 300}, {1200, 300}}));
    // The target length is 375, longer than any span, but chunks are not merged over the gaps, so
    // two requested chunks become three.
    EXPECT_EQ(plan_span_chunks({{0, 250}, {500, 250}, {1000, 250}}, 2), (S{{0, 250}, {500, 250}, {1000, 250}}));
    // A request of 0 counts as 1, and the empty span gives no chunk.
    EXPECT_EQ(plan_span_chunks({{0, 10}, {20, 0}, {30, 5}}, 0), (S{{0, 10}, {30, 5}}));
    EXPECT_EQ(plan_span_chunks({{0, 10}}, 4), (S{{0, 3}, {3, 3}, {6, 3}, {9, 1}}));
    EXPECT_EQ(plan_span_chunks({{5, 0}}, 4), S{});
    EXPECT_EQ(plan_span_chunks({}, 4), S{});
}

}  // namespace
}  // namespace vorlane::pipeline::parallel
