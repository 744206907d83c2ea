#pragma once
// A loopback fake of the hosted Responses API that answers each request by
// its prompts, as the model stages send them: detection gives two moments
// per chunk, an edit plan keeps the moment's first two lines, the judge
// says 0.8. `refuse` picks requests answered with a rate limit instead,
// `answer` can replace the built-in answers, and `hold` picks requests kept
// in flight (no byte of the answer sent) until `release_held`.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/testkit.h"

namespace vorlane::test {

// The first "#N" of a user prompt.
inline int first_segment(const std::string& user) { return std::stoi(user.substr(user.find('#') + 1)); }

inline std::string stream_of(const std::string& text) {
    auto event = [](const char* name, const nlohmann::json& payload) {
        return std::string("event: ") + name + "\ndata: " + payload.dump() + "\n\n";
    };
    return event("response.output_text.delta", {{"delta", text}}) +
           event("response.completed", {{"response", {{"status", "completed"}}}});
}

class FakeModel {
public:
    struct Seen {
        std::string system, user, cache_key;
    };
    std::function<bool(const Seen&)> refuse = [](const Seen&) { return false; };
    // Replaces the built-in answer when set.
    std::function<std::string(const Seen&)> answer_with;
    int status_for_refused = 429;
    std::function<bool(const Seen&)> hold = [](const Seen&) { return false; };

    FakeModel() {
        server_.server().Post("/responses", [this](const httplib::Request& req, httplib::Response& res) {
            const nlohmann::json body = nlohmann::json::parse(req.body);
            Seen seen{body.value("instructions", ""), body.value("input", ""), body.value("prompt_cache_key", "")};
            {
                std::lock_guard lock(mutex_);
                seen_.push_back(seen);
            }
            if (hold(seen)) {
                std::unique_lock lock(mutex_);
                ++held_;
                held_changed_.notify_all();
                held_changed_.wait_for(lock, std::chrono::seconds(60), [&] { return released_; });
            }
            if (refuse(seen)) {
                res.status = status_for_refused;
                res.set_header("Retry-After", "0");
                res.set_content(R"({"error":{"code":"rate_limit_exceeded","type":"x","message":"slow down"}})",
                                "application/json");
                return;
            }
            res.set_content(stream_of(answer_with ? answer_with(seen) : answer(seen)), "text/event-stream");
            std::lock_guard lock(mutex_);
            ++answered_;
        });
        server_.start();
    }

    // A held request must not keep the server from stopping.
    ~FakeModel() { release_held(); }
    FakeModel(const FakeModel&) = delete;
    FakeModel& operator=(const FakeModel&) = delete;

    std::string base() const { return server_.base_url(); }

    // Waits until `count` requests have been held in all (false after the time).
    bool wait_held(int count, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        return held_changed_.wait_for(lock, limit, [&] { return held_ >= count; });
    }
    // Lets every held request, and every later one, answer.
    void release_held() {
        std::lock_guard lock(mutex_);
        released_ = true;
        held_changed_.notify_all();
    }
    // Holds matching requests again.
    void rearm() {
        std::lock_guard lock(mutex_);
        released_ = false;
    }
    // Requests that got an answer (not a refusal); held ones once released.
    int answered() {
        std::lock_guard lock(mutex_);
        return answered_;
    }
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Distinct requests (a refused one is retried) of one stage.
    std::set<std::string> users_of(std::string_view key_prefix) {
        std::set<std::string> out;
        for (auto& s : seen_by(key_prefix)) out.insert(s.user);
        return out;
    }
    std::vector<Seen> seen_by(std::string_view key_prefix) {
        std::vector<Seen> out;
        for (auto& s : seen())
            if (s.cache_key.rfind(key_prefix, 0) == 0) out.push_back(s);
        return out;
    }

private:
    static std::string answer(const Seen& s) {
        if (s.system.rfind("You are an expert short-form", 0) == 0) return R"({"score":0.8})";
        const int f = first_segment(s.user);
        if (s.system.rfind("Analyze the transcript segments of ONE", 0) == 0)
            return nlohmann::json{{"analysis", "a"},
                        {"segments", nlohmann::json::array({{{"start_seg", f}, {"end_seg", f + 1}}})},
                        {"emphasis", nlohmann::json::array({f + 1})},
                        {"music", 0},
                        {"color", 5}}
                .dump();
        auto clip = [](int a, int b) {
            return nlohmann::json{{"start_seg", a}, {"end_seg", b}, {"title", "Moment " + std::to_string(a)}, {"reason", "r"}};
        };
        return nlohmann::json{{"clips", nlohmann::json::array({clip(f, f + 2), clip(f + 10, f + 12)})}}.dump();
    }

    std::mutex mutex_;
    std::condition_variable held_changed_;
    int held_ = 0;
    bool released_ = false;
    int answered_ = 0;
    std::vector<Seen> seen_;
    LoopbackServer server_;
};

}  // namespace vorlane::test
