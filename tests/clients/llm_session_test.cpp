// Language-model sessions: the job's shared local server and the fallback to
// one server per stage (with the stand-in llama-server), hosted sessions,
// request limits and calibrated slots.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "clients/llm/session.h"
#include "config/process.h"
#include "support/testkit.h"
#include "tool_root.h"

namespace vorlane::clients::llm {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using test::ScopedEnv;

class Sessions : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path target = tools_.path() / "bin" / "llama-server";
        fs::copy_file(test::fixtures_dir() / "fake_llama_server.py", target);
        fs::permissions(target, fs::perms::owner_all);
        // The stand-in reads no model; the file is only there.
        fs::create_directories(tools_.path() / "models");
        std::ofstream(tools_.path() / "models" / "m.gguf") << "GGUF";
    }
    // The "-c" and "--parallel" values of every start, in order.
    std::vector<std::pair<std::string, std::string>> starts() const {
        // A missing log gives an empty list, which here means that no server was started.
        std::vector<std::pair<std::string, std::string>> out;
        std::ifstream in(tools_.path() / "argv.log");
        for (std::string line; std::getline(in, line);) {
            const json argv = json::parse(line)["argv"];
            // Without "-c" the first value stays empty, and without "--parallel" the second stays
            // "-", so an absent flag can be told from a given one.
            std::string c, parallel = "-";
            // Stops one short of the end, since each match reads the value after it; with an empty
            // list the loop does not run.
            for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
                if (argv[i] == "-c") c = argv[i + 1];
                if (argv[i] == "--parallel") parallel = argv[i + 1];
            }
            out.emplace_back(c, parallel);
        }
        return out;
    }
    ResolvedModel local() const {
        return ResolvedModel{ResolvedModel::Local{tools_.path() / "models" / "m.gguf", std::nullopt, false}};
    }

    test::ToolRoot tools_;
    // Uses tools_ in its initializer, so it has to stay below it in the class.
    ScopedEnv log_{"FAKE_LLAMA_LOG", (tools_.path() / "argv.log").string()};
    ScopedEnv kv_{"VORLANE_LLM_DISABLE_KV_QUANT", std::nullopt};
};

TEST_F(Sessions, OneSharedServerServesEveryStage) {
    const std::size_t registered = config::process::GUARD().registered();
    {
        // The plan gives the context of one slot and the number of slots. The server is not
        // started for one stage's needs but for the plan's.
        SharedLlm shared(SharedPlan{16384, 4});
        auto detect = shared.stage(local(), {16384, 2, false}, "vorlane-detect-j");
        ASSERT_TRUE(detect) << detect.error().technical_text();
        EXPECT_TRUE(detect->is_shared());
        // The cap is held between 1 and the shared server's four slots: 2 stays 2, 9 becomes 4 and
        // 0 becomes 1. The two slots the stage asked for do not lower it.
        EXPECT_EQ(detect->max_workers(2), 2u);
        EXPECT_EQ(detect->max_workers(9), 4u);
        EXPECT_EQ(detect->max_workers(1), 1u);
        EXPECT_EQ(detect->max_workers(0), 1u);
        auto answer = detect->handle()->complete("s", "u", json::object(), 8);
        ASSERT_TRUE(answer) << answer.error().technical_text();

        // A stage with a smaller context and fewer slots gets the same server; the guard still
        // counts a single child.
        auto score = shared.stage(local(), {8192, 1, false}, "vorlane-score-j");
        ASSERT_TRUE(score);
        EXPECT_TRUE(score->is_shared());
        EXPECT_EQ(config::process::GUARD().registered(), registered + 1);
    }
    EXPECT_EQ(config::process::GUARD().registered(), registered);  // stopped with the job's holder
    using P = std::pair<std::string, std::string>;
    // One start for both stages: 16384 for each of 4 slots makes 65536.
    EXPECT_THAT(starts(), ::testing::ElementsAre(P{"65536", "4"}));
}

TEST_F(Sessions, ASharedServerThatWillNotStartFallsBackOnce) {
    // The shared size, 65536, is above this limit, while the sizes of the single stages below,
    // 32768 and 24576, are under it.
    ScopedEnv max("FAKE_LLAMA_MAX_CONTEXT", "40000");  // too little memory for the shared size
    SharedLlm shared(SharedPlan{16384, 4});
    auto detect = shared.stage(local(), {16384, 2, false}, "k");
    ASSERT_TRUE(detect) << detect.error().technical_text();
    EXPECT_FALSE(detect->is_shared());
    EXPECT_TRUE(shared.failed());
    EXPECT_EQ(detect->max_workers(2), 2u);
    // The failure is remembered: this stage goes straight to a server of its own and does not try
    // the shared one again.
    auto edit = shared.stage(local(), {8192, 3, false}, "k");
    ASSERT_TRUE(edit);
    EXPECT_FALSE(edit->is_shared());
    using P = std::pair<std::string, std::string>;
    // Three starts in all: the failed shared one, then 16384 times 2 and 8192 times 3. A second
    // try of the shared size would show up as a fourth entry.
    EXPECT_THAT(starts(), ::testing::ElementsAre(P{"65536", "4"}, P{"32768", "2"}, P{"24576", "3"}));
}

TEST_F(Sessions, WithoutAPlanEachStageHasItsOwn) {
    SharedLlm shared(std::nullopt);
    auto stage = shared.stage(local(), {1000, 1, true}, "k");
    ASSERT_TRUE(stage);
    EXPECT_FALSE(stage->is_shared());
    // A server of the stage's own puts no further limit on the cap here: three workers are allowed
    // although one slot was asked for.
    EXPECT_EQ(stage->max_workers(3), 3u);
    using P = std::pair<std::string, std::string>;
    // One slot leaves the context at 1000 and adds no --parallel, hence the "-".
    EXPECT_THAT(starts(), ::testing::ElementsAre(P{"1000", "-"}));
}

TEST(HostedSessions, NoServerAndTheConcurrencyLimit) {
    const ResolvedModel hosted{ResolvedModel::Hosted{"gpt-5.6-luna", "none", "sk-x"}};
    const std::size_t registered = config::process::GUARD().registered();
    // There is a plan, yet a hosted model must not cause the shared server to start; the guard's
    // count below confirms it.
    SharedLlm shared(SharedPlan{16384, 4});
    auto stage = shared.stage(hosted, {16384, 3, false}, "vorlane-edit-j");
    ASSERT_TRUE(stage);
    EXPECT_FALSE(stage->is_shared());
    EXPECT_FALSE(shared.has_shared());
    EXPECT_EQ(config::process::GUARD().registered(), registered);
    // With the variable unset the limit is 4, and the smaller of limit and cap wins, so a cap of 3
    // stays 3. "0" is raised to 1, "abc" counts as unset, and " +6 " is read as 6.
    struct Case {
        std::optional<std::string> env;
        std::uint32_t cap, expected;
    } cases[] = {{std::nullopt, 9, 4}, {std::nullopt, 3, 3}, {"1", 9, 1}, {"0", 9, 1}, {"abc", 9, 4}, {" +6 ", 9, 6}};
    for (const Case& c : cases) {
        // The stage was made before this is set, so the variable has to be read at each
        // max_workers call.
        ScopedEnv env("VORLANE_OPENAI_MAX_CONCURRENCY", c.env);
        EXPECT_EQ(stage->max_workers(c.cap), c.expected) << c.env.value_or("unset") << " cap " << c.cap;
    }
}

TEST(CalibratedSlots, OnlyForTheSameLocalModelFile) {
    const ResolvedModel local{ResolvedModel::Local{"/a/models/Qwen.gguf", std::nullopt, true}};
    const ResolvedModel hosted{ResolvedModel::Hosted{"m", "low", "k"}};
    using domain::calibration::SlotCalibration;
    // The calibration holds a bare file name, which is compared with the last part of the model's
    // path. A match gives its slots, raised to at least 1; otherwise the last argument is
    // returned.
    EXPECT_EQ(calibrated_slots(local, SlotCalibration{"Qwen.gguf", 6, std::nullopt}, 2), 6u);
    EXPECT_EQ(calibrated_slots(local, SlotCalibration{"Qwen.gguf", 0, std::nullopt}, 2), 1u);
    EXPECT_EQ(calibrated_slots(local, SlotCalibration{"Other.gguf", 6, std::nullopt}, 2), 2u);
    EXPECT_EQ(calibrated_slots(local, std::nullopt, 4), 4u);
    // The names are equal here, yet a hosted model keeps the fallback of 4.
    EXPECT_EQ(calibrated_slots(hosted, SlotCalibration{"m", 6, std::nullopt}, 4), 4u);
    // The byte 0xff does not occur in valid UTF-8, so this file name cannot be turned into text as
    // it stands; the call still has to return a number.
    const ResolvedModel odd{ResolvedModel::Local{"/a/models/\xff.gguf", std::nullopt, true}};
    EXPECT_EQ(calibrated_slots(odd, SlotCalibration{"", 5, std::nullopt}, 2), 5u);
}

}  // namespace
}  // namespace vorlane::clients::llm
