// The worker pool of the asynchronous commands.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "router/task_pool.h"
#include "support/testkit.h"

namespace vorlane::router::test {
namespace {

using namespace std::chrono_literals;

// Two tasks submitted back to back while one thread sits idle: the second must
// not wait for the first to end (it would, were the idle thread counted as free
// for both). The first task here ends only once the second has run.
TEST(TaskPool, ASecondTaskDoesNotWaitBehindALongOne) {
    for (int round = 0; round < 20; ++round) {
        TaskPool pool(4);
        std::promise<void> warmed;
        pool.submit([&warmed] { warmed.set_value(); });
        warmed.get_future().wait();
        ASSERT_TRUE(vorlane::test::eventually([&] { return pool.idle() == 1; }, vorlane::test::kHangGuard, 1ms))
            << "the one thread is back waiting for work";

        auto second_ran = std::make_shared<std::promise<void>>();
        std::shared_future<void> second = second_ran->get_future().share();
        std::promise<bool> first_saw_second;
        pool.submit([second, &first_saw_second] {
            first_saw_second.set_value(second.wait_for(vorlane::test::kHangGuard) == std::future_status::ready);
        });
        pool.submit([second_ran] { second_ran->set_value(); });
        ASSERT_TRUE(first_saw_second.get_future().get()) << "round " << round;
    }
}

TEST(TaskPool, DrainsItsQueueBeforeItGoesAway) {
    std::atomic<int> ran{0};
    {
        TaskPool pool(1);
        for (int i = 0; i < 50; ++i) pool.submit([&ran] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 50);
}

}  // namespace
}  // namespace vorlane::router::test
