#include "json/record.h"

#include <gtest/gtest.h>

namespace {

struct Detection {
    std::string genre;
    std::pair<std::uint32_t, std::uint32_t> clip_length;
    std::string prompt;
    std::optional<std::uint32_t> max_clips;
};

}  // namespace

template <>
struct vorlane::json::Record<Detection> {
    static constexpr std::string_view name = "DetectionConfig";
    static constexpr auto fields = std::make_tuple(field("genre", &Detection::genre),
                                                   field("clip_length", &Detection::clip_length),
                                                   field("prompt", &Detection::prompt),
                                                   field("max_clips", &Detection::max_clips, defaulted));
};

TEST(JsonRecord, Smoke) {
    auto r = vorlane::json::read_text<Detection>(R"({"genre":"x","clip_length":[1,2],"prompt":"p"})");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(vorlane::json::write(*r), R"({"genre":"x","clip_length":[1,2],"prompt":"p","max_clips":null})");
}
