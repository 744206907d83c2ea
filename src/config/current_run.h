#pragma once
// The run a thread works for: the run slot's key (config/cancel.h) of the
// job, export or other long task whose thread it is, or that started it,
// directly or through the workers that thread started in turn. Every child
// the process guard starts carries the key of the thread that starts it, and
// a cancel ends only the children that carry the cancelled run's key and
// stops only the threads that work for it; a thread that works for no run
// (a call's handler: a probe, a filmstrip, an import) carries none, and no
// cancel reaches what it starts.
//
//   config::current_run::Scope run(key);                  // on the run's own thread
//   threads.emplace_back(config::current_run::carried(work), b);   // its workers
//
// A run's code that starts a thread without carried() leaves that thread
// out of the run: its children outlive a cancel.

#include <concepts>
#include <string>
#include <utility>

namespace vorlane::config::current_run {

// The key of the run the calling thread works for; empty when none.
const std::string& key();

// Makes the calling thread work for `key` (empty: for none) until it goes
// away, when the thread's earlier key comes back.
class Scope {
public:
    explicit Scope(std::string key);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    std::string previous_;
};

// `fn` wrapped so that it runs for the calling thread's run, whichever
// thread calls it: for the body of a thread the run starts.
template <class Fn>
auto carried(Fn fn) {
    // Constrained, so that what asks which arguments it takes (std::jthread
    // offers a stop token first) gets the answer of `fn`.
    return [run = key(), fn = std::move(fn)]<class... Args>(Args&&... args) mutable -> decltype(auto)
               requires std::invocable<Fn&, Args...>
    {
        const Scope scope(run);
        return fn(std::forward<Args>(args)...);
    };
}

}  // namespace vorlane::config::current_run
