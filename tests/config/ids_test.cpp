/*
 * Checks the text forms of two kinds of key: the ids of videos, jobs and clips, which are accepted
 * only in the hyphenated UUID form, and the slot keys that name who claims a slot. A refused id
 * has to come back as a not-found error that names its entity and quotes the text given. Slot keys
 * are checked in both directions, from key to text and back.
 */
#include <string>

#include <gtest/gtest.h>

#include "config/cancel.h"
#include "config/ids.h"

namespace vorlane::config::ids {
namespace {

TEST(CheckedIds, OnlyUuidsParse) {
    struct Case {
        std::string text;
        bool valid;
    };
    // The last text has 35 characters and a NUL, and the explicit length keeps that NUL in the
    // string. Its size is therefore the 36 of a real id, and the content has to be what rejects
    // it.
    const Case cases[] = {
        {"0b7e4c1a-5f2d-4e8b-9a3c-1d2e3f405162", true},
        {"0B7E4C1A-5F2D-4E8B-9A3C-1D2E3F405162", true},  // upper case, kept as given
        {"{0b7e4c1a-5f2d-4e8b-9a3c-1d2e3f405162}", false},  // braces
        {"0b7e4c1a5f2d4e8b9a3c1d2e3f405162", false},       // no hyphens
        {"", false},
        {"..", false},
        {"../0b7e4c1a-5f2d-4e8b-9a3c-1d2e3f4051", false},
        {"0b7e4c1a/5f2d-4e8b-9a3c-1d2e3f405162", false},
        {"/b7e4c1a-5f2d-4e8b-9a3c-1d2e3f405162", false},
        {std::string("0b7e4c1a-5f2d-4e8b-9a3c-1d2e3f40516\0", 36), false},
    };
    for (const Case& c : cases) {
        auto video = VideoId::parse(c.text);
        ASSERT_EQ(video.has_value(), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(video->str(), c.text);
            EXPECT_EQ(std::string_view(*video), c.text);
            // Valid cases stop here because the checks below read the error, which a parsed id
            // does not have.
            continue;
        }
        EXPECT_TRUE(video.error().is(Error::Kind::NotFound)) << c.text;
        EXPECT_TRUE(video.error().text().starts_with("Video not found: ")) << video.error().text();
        EXPECT_TRUE(video.error().text().ends_with(" (not a valid id)")) << video.error().text();
    }
}

TEST(CheckedIds, EachKindNamesItsEntity) {
    EXPECT_EQ(VideoId::parse("..").error().text(), R"(Video not found: ".." (not a valid id))");
    EXPECT_EQ(JobId::parse("..").error().text(), R"(Job not found: ".." (not a valid id))");
    EXPECT_EQ(ClipId::parse("").error().text(), R"(Clip not found: "" (not a valid id))");
    // Shown ids are cut to 64 characters and quoted, so a line break stays on one line.
    const std::string shown = JobId::parse(std::string(100, 'x') + "\n").error().text();
    EXPECT_EQ(shown, "Job not found: \"" + std::string(64, 'x') + "\" (not a valid id)");
}

}  // namespace
}  // namespace vorlane::config::ids

namespace vorlane::config::cancel {
namespace {

TEST(SlotKey, BuildsAndReadsEveryClaimantsKey) {
    struct Case {
        SlotKey key;
        std::string text;
    };
    const Case cases[] = {
        {SlotKey::job("job-1"), "job-1"},
        {SlotKey::export_clip("c1"), "export:c1"},
        {SlotKey::editor_analysis("v1"), "editor-analysis:v1"},
        {SlotKey::calibrate(), "calibrate"},
        {SlotKey::update_install(), "update:install"},
        {SlotKey::clear_cache(), "storage:clear-cache"},
    };
    // Parsing has to undo text() for each claimant. A job has no prefix, so text that fits no
    // other claimant, such as "calibrate:x", reads as a job.
    for (const Case& c : cases) {
        EXPECT_EQ(c.key.text(), c.text);
        EXPECT_EQ(SlotKey::parse(c.text), c.key) << c.text;
    }
    // Only the exact names of the fixed claimants are theirs.
    EXPECT_EQ(SlotKey::parse("calibrate:x"), SlotKey::job("calibrate:x"));
    // The prefix alone is enough: an empty clip id is still an export, not a job named "export:".
    EXPECT_EQ(SlotKey::parse("export:"), SlotKey::export_clip(""));
}

}  // namespace
}  // namespace vorlane::config::cancel
