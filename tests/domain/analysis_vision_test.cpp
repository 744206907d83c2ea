/*
 * Pins the JSON forms of the face, active speaker, shot, person path and follow result records,
 * and checks one path computation that starts from records read as text. The read tables use
 * `check_read_cases` to hold the text and parsed-value readers to the same result; the rest
 * compare written text exactly or look at the values read. The last test joins the pieces: face
 * tracks and shot cuts are read from JSON, passed to `person_paths`, and the outcome is checked
 * through its written form.
 */
#include "domain/active_speaker.h"
#include "domain/faces.h"
#include "domain/follow_result.h"
#include "domain/person_paths.h"
#include "domain/shots.h"

#include "analysis_read_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace vorlane::domain::faces;
using namespace vorlane::domain::active_speaker;
using namespace vorlane::domain::shots;
using vorlane::testing::check_read_cases;
using vorlane::testing::rewrite;
namespace json = vorlane::json;
namespace plan = vorlane::domain::plan;

// Test cases cut pieces out of this text by exact match and compare it with written output, so its
// spelling, key order and number format all matter.
const std::string kTrack =
    R"({"id":0,"person_id":1,"observations":[{"ts_ms":1000,"bbox":{"x":0.25,"y":0.1,"w":0.2,"h":0.3},)"
    R"("score":0.95}],"path":[{"ts_ms":1000,"bbox":{"x":0.25,"y":0.1,"w":0.2,"h":0.3}}],"is_primary":true,)"
    R"("primary_score":3.5,"embedding":[0.1,-0.2]})";

// Puts the track into an otherwise complete analysis, so a failed read can be traced to the track.
// The text is in written form and serves the round trip as well.
std::string faces_with_track(const std::string& track) {
    return R"({"video_id":"v1","model":"YuNet-2023mar-dynamic + ArcFace-w600k_mbf","sample_fps":8.0,"tracks":[)" +
           track + R"(],"covered":[{"start_ms":0,"end_ms":60000}]})";
}

TEST(FaceAnalysisJson, ReadCases) {
    // The piece has to include one neighbouring comma, before or after it, or the rest is no
    // longer valid JSON. A piece that does not occur makes `erase` throw.
    auto without = [](std::string text, const std::string& piece) {
        text.erase(text.find(piece), piece.size());
        return text;
    };
    // `covered` and a track's `embedding` may be missing, while `path` must be present even when
    // empty. Ids are unsigned, but a time may be negative, as `-40` shows. The negative track id
    // is made by putting a new `id` in front of everything from `person_id` on. `sample_fps`
    // accepts a plain `8` although it is written as `8.0`.
    check_read_cases<FaceAnalysis>({
        {"complete", faces_with_track(kTrack), ""},
        {"no covered", R"({"video_id":"v","model":"m","sample_fps":8,"tracks":[]})", ""},
        {"no tracks", R"({"video_id":"v","model":"m","sample_fps":8})", "missing field `tracks`"},
        {"no sample_fps", R"({"video_id":"v","model":"m","tracks":[]})", "missing field `sample_fps`"},
        {"track without embedding", faces_with_track(without(kTrack, R"(,"embedding":[0.1,-0.2])")), ""},
        {"track without path", faces_with_track(without(
                                   kTrack, R"("path":[{"ts_ms":1000,"bbox":{"x":0.25,"y":0.1,"w":0.2,"h":0.3}}],)")),
         "missing field `path`"},
        {"track with empty path", faces_with_track(without(
                                      kTrack, R"({"ts_ms":1000,"bbox":{"x":0.25,"y":0.1,"w":0.2,"h":0.3}})")),
         ""},
        {"negative track id", faces_with_track(R"({"id":-1,)" + kTrack.substr(kTrack.find("\"person_id\""))),
         "invalid value: integer `-1`, expected u64"},
        {"negative person id", R"({"video_id":"v","model":"m","sample_fps":8,"tracks":[{"id":0,"person_id":-3,)"
                               R"("observations":[],"path":[],"is_primary":false,"primary_score":0}]})",
         "invalid value: integer `-3`, expected u64"},
        {"negative time", R"({"video_id":"v","model":"m","sample_fps":8,"tracks":[{"id":0,"person_id":0,)"
                          R"("observations":[],"path":[{"ts_ms":-40,"bbox":{"x":0,"y":0,"w":0,"h":0}}],)"
                          R"("is_primary":false,"primary_score":0}]})",
         ""},
        {"box without h", R"({"video_id":"v","model":"m","sample_fps":8,"tracks":[{"id":0,"person_id":0,)"
                          R"("observations":[],"path":[{"ts_ms":0,"bbox":{"x":0,"y":0,"w":0}}],)"
                          R"("is_primary":false,"primary_score":0}]})",
         "missing field `h`"},
        {"unknown version key", R"({"version":3,"video_id":"v","model":"m","sample_fps":8,"tracks":[]})", ""},
        {"repeated key", R"({"video_id":"v","model":"m","sample_fps":8,"tracks":[],"tracks":[]})",
         "duplicate field `tracks`"},
    });
}

TEST(FaceAnalysisJson, WritesEveryKeyInOrder) {
    std::string text = faces_with_track(kTrack);
    EXPECT_EQ(rewrite<FaceAnalysis>(text), text);
    // A default track still writes each key, including the empty embedding that the reader would
    // let through if absent. The zero score comes out as `0.0` because it is a floating point
    // field.
    FaceTrack bare;
    EXPECT_EQ(json::write(bare), R"({"id":0,"person_id":0,"observations":[],"path":[],"is_primary":false,)"
                                 R"("primary_score":0.0,"embedding":[]})");
}

TEST(SpeakerAnalysisJson, ReadCasesAndWriting) {
    const std::string analysis =
        R"({"video_id":"v1","model":"LR-ASD","sample_fps":25.0,"tracks":[{"track_id":0,"person_id":1,)"
        R"("scores":[{"ts_ms":1000,"speaking":0.8},{"ts_ms":1040,"speaking":-1.25}],"mean_score":-0.225}],)"
        R"("covered":[{"start_ms":0,"end_ms":5000}]})";
    // `covered` is optional here as well, but `mean_score` is not: the reader does not work it out
    // from `scores`, so a track without it fails.
    check_read_cases<SpeakerAnalysis>({
        {"complete", analysis, ""},
        {"no covered", R"({"video_id":"v","model":"m","sample_fps":25,"tracks":[]})", ""},
        {"track without mean", R"({"video_id":"v","model":"m","sample_fps":25,"tracks":[{"track_id":0,)"
                               R"("person_id":0,"scores":[]}]})",
         "missing field `mean_score`"},
        {"unknown key", R"({"video_id":"v","model":"m","sample_fps":25,"tracks":[],"version":1})", ""},
        {"repeated key", R"({"video_id":"v","video_id":"v","model":"m","sample_fps":25,"tracks":[]})",
         "duplicate field `video_id`"},
    });
    EXPECT_EQ(rewrite<SpeakerAnalysis>(analysis), analysis);
    EXPECT_EQ(json::write(SpeakerTrack{4, 2, {}, 0}), R"({"track_id":4,"person_id":2,"scores":[],"mean_score":0.0})");
    // A turn carries only a start and a person; there is no end time in the written form.
    EXPECT_EQ(json::write(std::vector<SpeakerTurn>{{0, 1}, {2500, 3}}),
              R"([{"start_ms":0,"person_id":1},{"start_ms":2500,"person_id":3}])");
}

TEST(ShotAnalysisJson, CutsAreSortedAndDeduplicatedOnReading) {
    // Only the id and the threshold are required. A repeated `cuts` key is an error, unlike a
    // repeated time inside the list, which is dropped.
    check_read_cases<ShotAnalysis>({
        {"only id and threshold", R"({"video_id":"v","threshold":0.3})", ""},
        {"no threshold", R"({"video_id":"v"})", "missing field `threshold`"},
        {"cut with a fraction", R"({"video_id":"v","threshold":0.3,"cuts":[1.5]})",
         "invalid type: floating point `1.5`, expected i64"},
        {"repeated key", R"({"video_id":"v","threshold":0.3,"cuts":[],"cuts":[]})", "duplicate field `cuts`"},
    });
    auto empty = json::read_text<ShotAnalysis>(R"({"video_id":"v","threshold":0.3})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->cuts.empty());
    EXPECT_TRUE(empty->covered.empty());

    auto shots = json::read_text<ShotAnalysis>(
        R"({"video_id":"v","threshold":0.3,"cuts":[4000,-20,1000,4000,1000],"covered":[{"start_ms":0,"end_ms":9}]})");
    ASSERT_TRUE(shots);
    // Reading turns 4000, -20, 1000, 4000, 1000 into -20, 1000, 4000: sorted, one of each, with
    // the negative time kept. Code that takes `cuts` from a record read this way can count on that
    // order.
    EXPECT_EQ(shots->cuts, (std::vector<std::int64_t>{-20, 1000, 4000}));
    // The cleaned list is what gets written, so text with unsorted cuts does not come back
    // unchanged.
    EXPECT_EQ(json::write(*shots),
              R"({"video_id":"v","threshold":0.3,"cuts":[-20,1000,4000],"covered":[{"start_ms":0,"end_ms":9}]})");
}

TEST(PersonPathJson, PathsAndFollowResultsWriteEveryKey) {
    // The last two lists have the same type and are told apart by position alone: `cuts` first,
    // then `camera_cuts`. Here 6000 is a cut but not a camera cut.
    PersonPath path{7, true, {{1000, {0.25f, 0.1f, 0.2f, 0.3f}}}, {1900, 6000}, {1900}};
    EXPECT_EQ(json::write(std::vector<PersonPath>{path}),
              R"([{"person_id":7,"is_primary":true,"points":[{"ts_ms":1000,"bbox":{"x":0.25,"y":0.1,"w":0.2,)"
              R"("h":0.3}}],"cuts":[1900,6000],"camera_cuts":[1900]}])");

    // With no person chosen the id is null, not 0, and the empty key list is still written.
    EXPECT_EQ(json::write(plan::FollowResult{}), R"({"person_id":null,"keys":[]})");
    // The view's missing aspect becomes null, and the ease is written as a lower-case name.
    plan::FollowResult follow{3, {plan::PlanKey{500, plan::SrcView{0.5, 0.4, 1.25, std::nullopt}, plan::Ease::Linear}}};
    EXPECT_EQ(json::write(follow), R"({"person_id":3,"keys":[{"t_ms":500,"view":{"cx":0.5,"cy":0.4,"zoom":1.25,)"
                                   R"("aspect":null},"ease":"linear"}]})");
}

TEST(PersonPathJson, PathsFromARecordReadFromText) {
    auto faces = json::read_text<FaceAnalysis>(
        R"({"video_id":"v","model":"m","sample_fps":8,"tracks":[)"
        R"({"id":0,"person_id":1,"observations":[],"path":[{"ts_ms":2000,"bbox":{"x":0,"y":0,"w":0,"h":0}},)"
        R"({"ts_ms":6000,"bbox":{"x":0,"y":0,"w":0,"h":0}}],"is_primary":true,"primary_score":1},)"
        R"({"id":1,"person_id":2,"observations":[{"ts_ms":0,"bbox":{"x":0,"y":0,"w":0,"h":0},"score":1},)"
        R"({"ts_ms":1800,"bbox":{"x":0,"y":0,"w":0,"h":0},"score":1}],"path":[],"is_primary":false,)"
        R"("primary_score":0}]})");
    // Out of order and with 1950 twice; reading sorts the list and drops the repeat before
    // `person_paths` sees it.
    auto shots = json::read_text<ShotAnalysis>(R"({"video_id":"v","threshold":0.3,"cuts":[9000,1950,1950]})");
    ASSERT_TRUE(faces);
    ASSERT_TRUE(shots);
    auto paths = person_paths(faces->tracks, 0, 10000, shots->cuts, gap_limit_ms(faces->sample_fps));
    // Person 1's points come from the track's path; person 2's path is empty, so the observations
    // are used, without their scores. The 4000 ms between person 1's points adds a cut at 6000,
    // where the person comes back, while person 2's 1800 ms gap adds none. The camera cut at 1950
    // is kept for both, though it lies 50 ms before person 1's first point and 150 ms after person
    // 2's last. The one at 9000, at least 3000 ms past either path, is in neither.
    EXPECT_EQ(json::write(paths),
              R"([{"person_id":1,"is_primary":true,"points":[{"ts_ms":2000,"bbox":{"x":0.0,"y":0.0,"w":0.0,"h":0.0}},)"
              R"({"ts_ms":6000,"bbox":{"x":0.0,"y":0.0,"w":0.0,"h":0.0}}],"cuts":[1950,6000],"camera_cuts":[1950]},)"
              R"({"person_id":2,"is_primary":false,"points":[{"ts_ms":0,"bbox":{"x":0.0,"y":0.0,"w":0.0,"h":0.0}},)"
              R"({"ts_ms":1800,"bbox":{"x":0.0,"y":0.0,"w":0.0,"h":0.0}}],"cuts":[1950],"camera_cuts":[1950]}])");
}

}  // namespace
