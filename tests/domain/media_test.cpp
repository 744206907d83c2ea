// Videos, library assets, filmstrips, clip downloads and update offers.
#include "domain/asset.h"
#include "domain/filmstrip.h"
#include "domain/update.h"
#include "domain/video.h"
#include "record_cases.h"

#include <gtest/gtest.h>

namespace {

using namespace vorlane;
using namespace vorlane::domain;
using domain_test::read_value_outcome;

// Sample of a video known only by its link: there is no local file, hence neither a path nor a
// size. It is returned by value, so a test can change its copy freely. Designated initializers
// must keep the order in which Video declares its members.
Video link_video() {
    return Video{.id = "v1", .title = "Talk", .source_type = "url", .source_id = "youtube",
                 .source_path = "https://e.com/w", .local_path = std::nullopt, .duration_secs = 61.5,
                 .width = 1280, .height = 720, .fps = 30, .file_size_bytes = std::nullopt,
                 .thumbnail_path = "https://e.com/t.jpg", .created_at = "2024-05-01 10:00:00",
                 .updated_at = "2024-05-01 10:00:00", .media_kind = "video"};
}

TEST(Video, AbsentSizeIsNullNotZero) {
    // An unknown size has to stay distinguishable from an empty file, so it is null and its key is
    // kept. The frame rate was set to 30 but is written 30.0 because the member is floating point;
    // width and height stay whole.
    EXPECT_EQ(json::write(link_video()),
              R"({"id":"v1","title":"Talk","source_type":"url","source_id":"youtube","source_path":"https://e.com/w",)"
              R"("local_path":null,"duration_secs":61.5,"width":1280,"height":720,"fps":30.0,"file_size_bytes":null,)"
              R"("thumbnail_path":"https://e.com/t.jpg","created_at":"2024-05-01 10:00:00",)"
              R"("updated_at":"2024-05-01 10:00:00","media_kind":"video"})");
}

TEST(Video, SummaryAndDetailsNestTheirRecords) {
    VideoSummary summary{.video = link_video(), .clip_count = 3, .status = "failed"};
    std::string text = json::write(summary);
    EXPECT_TRUE(text.starts_with(R"({"video":{"id":"v1",)")) << text;
    EXPECT_TRUE(text.ends_with(R"("media_kind":"video"},"clip_count":3,"status":"failed"})")) << text;
    // Clearing the status must leave the key in place with null, so the page of keys does not vary
    // with the data.
    summary.status.reset();
    EXPECT_TRUE(json::write(summary).ends_with(R"("clip_count":3,"status":null})"));

    Job job{.id = "j1", .video_id = "v1", .kind = JobKind::GetClips, .pipeline_config = PipelineConfig{}};
    Clip clip{.id = "c1", .video_id = "v1", .job_id = "j1", .score = 0.5f};
    // The outer braces make the list of jobs, the inner ones a single entry that pairs a job with
    // its clips.
    VideoDetails details{.video = link_video(), .jobs = {{.job = job, .clips = {clip}}}};
    text = json::write(details);
    // The leading brace in the searched text closes the video object, which proves that "jobs"
    // stands beside it and not within it. The search for "clips" below does the same for the job
    // object.
    EXPECT_NE(text.find(R"(},"jobs":[{"job":{"id":"j1","video_id":"v1","kind":"get-clips","pipeline_config":{)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"(},"clips":[{"id":"c1","video_id":"v1","job_id":"j1",)"), std::string::npos) << text;
}

TEST(Asset, BuiltInItemIsWrittenWithItsFixedMembers) {
    // The two dates are not set and come out as empty strings, unlike source_url and duration_ms,
    // which are optional and become null. Tags keep their given order.
    Asset asset{.id = "builtin:images/autumn-01.jpg", .kind = AssetKind::Image, .name = "Autumn",
                .description = "", .tags = {"nature", "fall"}, .path = "/d/assets/images/autumn-01.jpg",
                .is_builtin = true, .source_url = std::nullopt, .duration_ms = std::nullopt, .muted = true};
    EXPECT_EQ(json::write(asset),
              R"({"id":"builtin:images/autumn-01.jpg","kind":"image","name":"Autumn","description":"",)"
              R"("tags":["nature","fall"],"path":"/d/assets/images/autumn-01.jpg","is_builtin":true,)"
              R"("source_url":null,"duration_ms":null,"muted":true,"created_at":"","updated_at":""})");
}

TEST(AssetKind, ReadExactly) {
    // Reading a kind and writing it again must give the same name.
    EXPECT_EQ(read_value_outcome<AssetKind>(R"("image")"), R"("image")");
    EXPECT_EQ(read_value_outcome<AssetKind>(R"("sfx")"), R"("sfx")");
    EXPECT_EQ(read_value_outcome<AssetKind>(R"("Image")"),
              "error: unknown variant `Image`, expected one of `image`, `song`, `footage`, `sfx`");
    // A leading space is enough to fail: the name is neither trimmed nor folded to lower case
    // before the comparison.
    EXPECT_EQ(read_value_outcome<AssetKind>(R"(" image")"),
              "error: unknown variant ` image`, expected one of `image`, `song`, `footage`, `sfx`");
    // Read from text, the same kind of error gains a position. Column 7 is the closing quote of
    // "songs", and the near match with "song" does not count.
    EXPECT_EQ(domain_test::read_text_outcome<AssetKind>(R"("songs")"),
              "error: unknown variant `songs`, expected one of `image`, `song`, `footage`, `sfx` at line 1 column 7");
}

TEST(Filmstrip, WrittenWithItsFrames) {
    // Frames are written in list order with their own times, here 0 and 2000, one interval apart.
    Filmstrip strip{.interval_ms = 2000, .height = 90,
                    .frames = {{.t_ms = 0, .path = "/c/f/0.jpg"}, {.t_ms = 2000, .path = "/c/f/1.jpg"}}};
    EXPECT_EQ(json::write(strip),
              R"({"interval_ms":2000,"height":90,"frames":[{"t_ms":0,"path":"/c/f/0.jpg"},{"t_ms":2000,"path":"/c/f/1.jpg"}]})");
    EXPECT_EQ(json::write(DownloadResult{.saved = {"/out/a.mp4", "/out/b.mp4"}, .skipped = 1}),
              R"({"saved":["/out/a.mp4","/out/b.mp4"],"skipped":1})");
}

TEST(UpdateInfo, TakesOnlyWellTypedOfferMembers) {
    // Each member is judged by its JSON type without conversion. The numeric date is dropped to
    // null, the text "true" does not count as true, and absent notes become an empty string. None
    // of this rejects the offer itself.
    auto loose = update_info_from_offer("1.2.0", "1.1.0", std::nullopt,
                                        nlohmann::json::parse(R"({"pub_date":20240501,"critical":"true"})"));
    EXPECT_EQ(json::write(loose),
              R"({"version":"1.2.0","current_version":"1.1.0","notes":"","pub_date":null,"critical":false})");
    // With the right types the same two members are taken over unchanged.
    auto strict = update_info_from_offer("1.2.0", "1.1.0", "Fixes",
                                         nlohmann::json::parse(R"({"pub_date":"2024-05-01T00:00:00Z","critical":true})"));
    EXPECT_EQ(json::write(strict),
              R"({"version":"1.2.0","current_version":"1.1.0","notes":"Fixes","pub_date":"2024-05-01T00:00:00Z","critical":true})");
    // A default nlohmann::json is null, not an empty object, and member access such as at() throws
    // on it. The function has to cope with an offer that has no members at all.
    EXPECT_FALSE(update_info_from_offer("2", "1", "", nlohmann::json()).critical);
}

}  // namespace
