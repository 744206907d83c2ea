#pragma once
// Synchronous calls through a router, for tests of the router itself and of
// the commands registered on it.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "router/router.h"

namespace vorlane::test {

// The answer of one call: not handled (unknown command), or its reply.
struct Called {
    bool handled = false;
    router::Reply reply;
};

inline Called call(const router::Router& router, const std::string& command,
                   const nlohmann::json& payload = nlohmann::json::object()) {
    auto done = std::make_shared<std::promise<router::Reply>>();
    auto future = done->get_future();
    const bool handled = router.dispatch(command, payload, [done](router::Reply r) { done->set_value(std::move(r)); });
    if (!handled) return Called{false, {}};
    // Generous: some commands probe the encoders or run ffmpeg first, which
    // takes seconds on a loaded machine; the wait only catches a lost reply.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << command << " never replied";
        return Called{true, router::Reply{false, "no reply"}};
    }
    return Called{true, future.get()};
}

}  // namespace vorlane::test
