#pragma once
// A pool of worker threads for the asynchronous commands: tasks queue up and
// run on up to `max_threads` threads, started as needed and kept while there
// is work. The pool drains its queue before it goes away.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vorlane::router {

class TaskPool {
public:
    explicit TaskPool(size_t max_threads = 32);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void submit(std::function<void()> task);

    // How many threads wait for work at this moment.
    size_t idle();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    size_t max_threads_;
    bool stopping_ = false;
};

}  // namespace vorlane::router
