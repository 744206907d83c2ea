/*
 * Checks how settings held in environment variables are read and what the configuration makes of
 * them: flags, counts, the CPU budget, clamped numbers and trimmed text, and then how a
 * language-model entry resolves to a hosted or a local model. Tests that need a variable hold it
 * in a ScopedEnv, call the reader while that guard lives and compare the result, so the guard has
 * to be declared before the call. Many run one body over a table of cases and stream the raw text
 * into the failure message. The local-model test works on an asset root shared by the whole
 * process, which its fixture resets before and after.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/assets.h"
#include "config/cpu.h"
#include "config/env.h"
#include "config/gpu.h"
#include "config/models.h"
#include "support/testkit.h"

namespace vorlane::config {
namespace {

using test::ScopedEnv;

constexpr const char* kFlag = "VORLANE_TEST_FLAG";

TEST(EnvFlag, FollowsTheFlagRule) {
    struct Case {
        std::optional<std::string> value;
        bool on;
    };
    // The accepted words are 1, true and yes, with surrounding whitespace, including the Unicode
    // spaces U+00A0 and U+3000, cut off and ASCII case ignored. The literal "\xff" "1" is split
    // because a hex escape takes all hex digits that follow it, so "\xff1" would be a single
    // escape.
    const Case cases[] = {
        {std::nullopt, false}, {"", false},        {"1", true},       {"yes", true},
        {"true", true},        {"True", true},     {"TRUE", true},    {" Yes ", true},
        {"1 ", true},          {"\t1\n", true},    {"\u00a0yes\u3000", true},
        {"on", false},         {"y", false},       {"2", false},      {"enabled", false},
        {"0", false},          {"false", false},   {"ye s", false},   {"\xff" "1", false},
        {"tru\xc3\xa9", false},
    };
    for (const Case& c : cases) {
        ScopedEnv env(kFlag, c.value);
        EXPECT_EQ(gpu::truthy(kFlag), c.on) << (c.value ? "\"" + *c.value + "\"" : "unset");
    }
}

TEST(EnvCount, ParsesUnsignedDecimalsOnly) {
    struct Case {
        std::string text;
        std::optional<std::uint64_t> value;
    };
    // One leading plus sign is allowed and outer spaces are dropped, but a minus sign, a fraction,
    // an exponent or a hex prefix gives no value. The largest 64-bit count still parses; one more
    // is rejected instead of wrapping to 0.
    const Case cases[] = {
        {"0", 0},
        {"7", 7},
        {"+50", 50},
        {" 12 ", 12},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"-5", std::nullopt},
        {"++5", std::nullopt},
        {"50%", std::nullopt},
        {"5.5", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(env::parse_count(c.text), c.value) << '"' << c.text << '"';
}

TEST(EnvCount, WorkerCountsBelowTwoMeanOne) {
    // The inner block ends the unset guard before the loop sets the same variable.
    const char* name = "VORLANE_TEST_WORKERS";
    {
        ScopedEnv env(name, std::nullopt);
        EXPECT_EQ(env::workers(name), std::nullopt);
        EXPECT_EQ(env::workers_or(name, 3), 3u);
    }
    // The first element fixes the type as a pair of const char* and int, which the bare braces
    // after it convert to. A "0" parses and is raised to 1, while "x" does not parse and yields
    // the fallback 5.
    for (const auto& [text, want] : {std::pair{"0", 1}, {"1", 1}, {"2", 2}, {"16", 16}, {"x", 5}}) {
        ScopedEnv env(name, text);
        EXPECT_EQ(env::workers_or(name, 5), static_cast<std::uint64_t>(want)) << text;
    }
    ScopedEnv env(std::string(env::OPENAI_MAX_CONCURRENCY), "junk");
    EXPECT_EQ(env::openai_max_concurrency(), 4u);
}

TEST(CpuBudget, AppliesThePercentWithItsLimits) {
    struct Case {
        std::optional<std::string> percent;
        std::uint64_t cores;
        std::uint64_t budget;
    };
    // Without a usable percent 90 applies, and the result is rounded down: 8 cores give 7.2, so 7.
    // A parsed percent is held between 10 and 100: "0" on 40 cores gives 4, and "250" on 10 gives
    // 10. The budget never drops below 1, even for 0 cores.
    const Case cases[] = {
        {std::nullopt, 10, 9}, {std::nullopt, 8, 7}, {"10", 4, 1},   {"250", 10, 10},
        {"abc", 10, 9},        {"", 10, 9},          {"0", 10, 1},   {"0", 40, 4},
        {"+50", 10, 5},        {"-5", 10, 9},        {"50%", 10, 9}, {"5.5", 10, 9},
        {"100", 1, 1},         {std::nullopt, 1, 1}, {"10", 1, 1},   {std::nullopt, 0, 1},
    };
    for (const Case& c : cases) {
        ScopedEnv env(std::string(env::CPU_MAX_PERCENT), c.percent);
        EXPECT_EQ(cpu::budget_for(c.cores), c.budget)
            << (c.percent ? *c.percent : "unset") << " on " << c.cores << " cores";
    }
    ScopedEnv env(std::string(env::CPU_MAX_PERCENT), std::nullopt);
    EXPECT_GE(cpu::available_cores(), 1u);
    EXPECT_EQ(cpu::budget(), cpu::budget_for(cpu::available_cores()));
}

TEST(EnvNumbers, ThresholdsAndLevelsClampOrFallBack) {
    struct Case {
        std::optional<std::string> text;
        double threshold;  // VORLANE_DIARIZE_THRESHOLD and VORLANE_SHOTS_THRESHOLD
        double music_db;   // VORLANE_MUSIC_BED_DB
    };
    // Thresholds are held to 0.05 to 0.9 with 0.3 as the fallback, the music level to 6 to 40 with
    // 18. The two differ on infinity: a threshold falls back, while the level clamps to the nearer
    // limit. "1e999" overflows and is treated like "inf", but "nan" falls back in both.
    const Case cases[] = {
        {std::nullopt, 0.3, 18},  {"0.5", 0.5, 6},     {" 0.5 ", 0.5, 6}, {"0.01", 0.05, 6},
        {"2", 0.9, 6},            {"25", 0.9, 25},     {"100", 0.9, 40},  {"nan", 0.3, 18},
        {"inf", 0.3, 40},         {"-inf", 0.3, 6},    {"abc", 0.3, 18},  {"", 0.3, 18},
        {"1e1", 0.9, 10},         {"+.5", 0.5, 6},     {"1e999", 0.3, 40}, {"0x1p3", 0.3, 18},
        {"0,5", 0.3, 18},
    };
    for (const Case& c : cases) {
        const std::string label = c.text ? "\"" + *c.text + "\"" : "unset";
        ScopedEnv a(std::string(env::DIARIZE_THRESHOLD), c.text);
        ScopedEnv b(std::string(env::SHOTS_THRESHOLD), c.text);
        ScopedEnv m(std::string(env::MUSIC_BED_DB), c.text);
        EXPECT_DOUBLE_EQ(env::diarize_threshold(), c.threshold) << label;
        EXPECT_DOUBLE_EQ(env::shots_threshold(), c.threshold) << label;
        EXPECT_DOUBLE_EQ(env::music_bed_db(), c.music_db) << label;
    }
}

TEST(EnvNumbers, CutSnapIsASignedCountWithoutNegatives) {
    // The pair type is spelled out because a deduced one would hold an int instead of the 64-bit
    // value. The last text is one above the largest signed 64-bit number, so it falls back to 300
    // like the negative ones.
    for (const auto& [text, want] : {std::pair<const char*, std::int64_t>{"0", 0},
                                     {"120", 120},
                                     {"+120", 120},
                                     {" 45 ", 45},
                                     {"-1", 300},
                                     {"+-1", 300},
                                     {"1.5", 300},
                                     {"", 300},
                                     {"9223372036854775808", 300}}) {
        ScopedEnv env(std::string(env::CUT_SNAP_MS), text);
        EXPECT_EQ(env::cut_snap_ms(), want) << '"' << text << '"';
    }
    ScopedEnv env(std::string(env::CUT_SNAP_MS), std::nullopt);
    EXPECT_EQ(env::cut_snap_ms(), 300);
}

TEST(EnvText, OpenAiKeyAndBaseUrlAreTrimmed) {
    {
        ScopedEnv key(std::string(env::OPENAI_API_KEY), "  sk-abc \n");
        ScopedEnv url(std::string(env::OPENAI_BASE_URL), " http://127.0.0.1:9000/v1// ");
        EXPECT_EQ(env::openai_api_key(), "sk-abc");
        EXPECT_EQ(env::openai_base_url(), "http://127.0.0.1:9000/v1");
    }
    ScopedEnv key(std::string(env::OPENAI_API_KEY), "   ");
    // Once spaces and trailing slashes are gone nothing is left, and that counts as unset, not as
    // an empty address.
    ScopedEnv url(std::string(env::OPENAI_BASE_URL), " // ");
    EXPECT_EQ(env::openai_api_key(), std::nullopt);
    EXPECT_EQ(env::openai_base_url(), std::nullopt);
}

TEST(EnvTable, ListsEveryVariableOnce) {
    for (std::size_t i = 0; i < env::kVariables.size(); ++i) {
        EXPECT_TRUE(env::kVariables[i].starts_with("VORLANE_"));
        for (std::size_t j = i + 1; j < env::kVariables.size(); ++j)
            EXPECT_NE(env::kVariables[i], env::kVariables[j]);
    }
    // Pins where the diagnostic group at the front of the table ends. A name inserted before
    // ORT_PROFILE needs kDiagnosticCount raised with it.
    EXPECT_EQ(env::kVariables[env::kDiagnosticCount - 1], env::ORT_PROFILE);
}

TEST(ModelProvider, OnlyOpenAiNamesTheHostedApi) {
    using models::Provider;
    EXPECT_EQ(Provider::parse(" OpenAI "), Provider::OpenAi);
    EXPECT_EQ(Provider::parse("openai"), Provider::OpenAi);
    EXPECT_EQ(Provider::parse("OPENAI\t"), Provider::OpenAi);
    // The whole trimmed word has to match, so a longer name that merely starts with it is local,
    // as is unknown or empty text.
    EXPECT_EQ(Provider::parse("openai-luna"), Provider::Local);
    EXPECT_EQ(Provider::parse(""), Provider::Local);
    EXPECT_EQ(Provider::parse("local"), Provider::Local);
}

// The fields of a language-model catalogue entry that the resolution reads.
struct Entry {
    // The tests fill this struct by position, so the order of the fields matters.
    std::optional<std::string_view> local_file;
    bool no_thinking = false;
    std::optional<std::string_view> api_model;
    std::optional<std::string_view> reasoning_effort;
};

TEST(ModelResolution, HostedTakesTheEntryOrLowEffort) {
    const auto luna = models::remote(Entry{{}, false, "gpt-5.6-luna", "none"}, "sk-1");
    ASSERT_NE(luna.hosted(), nullptr);
    // The outer parentheses keep the commas inside the braces from being read as separators of
    // macro arguments.
    EXPECT_EQ(*luna.hosted(), (models::ResolvedModel::Hosted{"gpt-5.6-luna", "none", "sk-1"}));

    const auto bare = models::remote(Entry{}, "");
    ASSERT_NE(bare.hosted(), nullptr);
    EXPECT_EQ(*bare.hosted(), (models::ResolvedModel::Hosted{"", "low", ""}));
}

class ModelLocal : public ::testing::Test {
protected:
    void SetUp() override {
        // Resetting first keeps a root set by an earlier test in this process from reaching this
        // one.
        assets::reset_root_for_testing();
        assets::set_root(data_.data_dir() / "assets");
    }
    void TearDown() override { assets::reset_root_for_testing(); }
    test::ScopedDataDir data_;
};

TEST_F(ModelLocal, PointsIntoTheAssetTree) {
    const auto root = data_.data_dir() / "assets";
    const Entry qwen{"Qwen3.5-9B-UD-Q4_K_XL.gguf", true, {}, {}};

    auto m = models::local(qwen);
    ASSERT_NE(m.local(), nullptr);
    EXPECT_EQ(m.local()->model_path, root / "models" / "Qwen3.5-9B-UD-Q4_K_XL.gguf");
    EXPECT_EQ(m.local()->lib_dir, std::nullopt);
    EXPECT_TRUE(m.local()->no_thinking);

    std::filesystem::create_directories(root / "llama-libs");
    // Resolving again is what picks up the folder just created; the library folder is reported
    // only once it exists.
    m = models::local(qwen);
    EXPECT_EQ(m.local()->lib_dir, root / "llama-libs");

    m = models::local(Entry{});
    // With no file name in the entry the path stops at the models folder itself.
    EXPECT_EQ(m.local()->model_path, root / "models");
    EXPECT_FALSE(m.local()->no_thinking);
}

}  // namespace
}  // namespace vorlane::config
