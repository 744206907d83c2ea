// The editor's analysis of a clip's segments through the loopback bridge as
// the page asks for it, with the stored face analysis of the test and the
// generated active-speaker model: asking again for the same segments does
// no work.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "bridge_fixture.h"
#include "config/artifacts.h"
#include "config/assets.h"
#include "domain/faces.h"
#include "domain/peaks.h"
#include "pipeline/active_speaker/asd.h"

namespace vorlane::app::test {
namespace {

namespace fs = std::filesystem;
namespace artifacts = config::artifacts;
using artifacts::ArtifactKind;
using nlohmann::json;

class EditorAnalysisOverBridge : public BridgeFixture {
protected:
    void SetUp() override {
        BridgeFixture::SetUp();
        if (HasFatalFailure()) return;
        state_.handle.events = sink_of(hub_);
        listener_ = hub_.subscribe([this](const std::string& event, const std::string& payload) {
            if (event != "editor-analysis://progress") return;
            const json p = json::parse(payload);
            if (p["status"] == "running") return;
            std::lock_guard lock(mutex_);
            closing_.push_back(p);
            closed_.notify_all();
        });
    }
    void TearDown() override {
        hub_.unsubscribe(listener_);
        BridgeFixture::TearDown();
    }

    // Asks for the analysis of the segments as the editor does and waits for
    // its closing event. An earlier run gives its single-flight flag back
    // only after its closing event: a request in that moment is refused as
    // busy, and is asked again as a user would.
    json analyse(const std::string& video_id, const json& segments) {
        std::unique_lock lock(mutex_);
        const std::size_t before = closing_.size();
        lock.unlock();
        const std::string busy = i18n::Msg("error.busy.faceAnalysis").render(i18n::current_locale());
        EXPECT_TRUE(vorlane::test::eventually([&] {
            auto res = client_->Post("/ipc/run_editor_analysis", {{"Authorization", "Bearer " + bridge_->token()}},
                                     json{{"videoId", video_id}, {"segments", segments}}.dump(), "application/json");
            if (res && res->status == 400 && json::parse(res->body, nullptr, false).value("message", "") == busy)
                return false;
            EXPECT_TRUE(res);
            if (res) {
                EXPECT_EQ(res->status, 200) << res->body;
            }
            return true;
        }, vorlane::test::kHangGuard, std::chrono::milliseconds(10)));
        lock.lock();
        EXPECT_TRUE(closed_.wait_for(lock, std::chrono::seconds(120), [&] { return closing_.size() > before; }));
        return closing_.size() > before ? closing_.back() : json();
    }

    std::mutex mutex_;
    std::condition_variable closed_;
    std::vector<json> closing_;
    std::uint64_t listener_ = 0;
};

struct FileFacts {
    ino_t inode = 0;
    timespec modified{};
    bool operator==(const FileFacts& o) const {
        return inode == o.inode && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

FileFacts facts_of(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
    return {info.st_ino, info.st_mtim};
}

// A face track that begins where the analysed range ends is seen by no frame
// of that range: it is not scored, and a second request for the same range
// finds everything done, without decoding the video again.
TEST_F(EditorAnalysisOverBridge, TheSameSegmentsAgainDecodeNothing) {
    const fs::path models = config::assets::model("x").parent_path();
    fs::create_directories(models);
    fs::copy_file(vorlane::test::generated_fixture("lr_asd_model.py", pipeline::active_speaker::kModelFile, {"plain"}),
                  models / pipeline::active_speaker::kModelFile);
    vorlane::test::TempDir media;
    const fs::path video_file = media.path() / "talk.mp4";
    fs::copy_file(vorlane::test::make_media({.seconds = 12.0, .width = 64, .height = 48}), video_file);
    const json job = create_job_of(
        video_file, 12.0, 64, 48, 25.0,
        {{"range", {0, 12}},
         {"detection", {{"genre", "talk"}, {"clip_length", {15, 60}}, {"prompt", ""}}},
         {"captions", {{"enabled", false}}},
         {"layout", {{"ratio", "9:16"}, {"mode", "Split"}, {"quality", "hd"}}},
         {"editing_style", {{"enabled", false}}}});
    ASSERT_TRUE(job.contains("video_id")) << job.dump();
    const std::string video_id = job["video_id"];
    const auto video = *config::ids::VideoId::parse(video_id);
    ASSERT_TRUE(artifacts::write_json(video, ArtifactKind::Peaks, domain::peaks::PeaksSummary{.duration_ms = 12'000}));
    // The segments 3 to 5 s are analysed from 2 to 6 s (a second around
    // them). Track 1 is on screen throughout; track 2 appears at 6 s.
    const domain::faces::FaceBox box{0.1f, 0.2f, 0.3f, 0.3f};
    const domain::faces::FaceBox other{0.6f, 0.2f, 0.3f, 0.3f};
    ASSERT_TRUE(artifacts::write_json(
        video, ArtifactKind::Faces,
        domain::faces::FaceAnalysis{video_id,
                                    "test",
                                    8.0f,
                                    {{.id = 1, .person_id = 1, .path = {{0, box}, {12'000, box}}},
                                     {.id = 2, .person_id = 2, .path = {{6'000, other}, {9'000, other}}}},
                                    {{0, 12'000}}}));
    const json segments = json::array({{{"start_ms", 3000}, {"end_ms", 5000}}});

    const json first = analyse(video_id, segments);
    ASSERT_EQ(first["status"], "completed") << first.dump();
    const fs::path stored = artifacts::path(video, ArtifactKind::ActiveSpeaker);
    const FileFacts written = facts_of(stored);

    // Any decoding of the video now fails.
    std::ofstream(video_file, std::ios::trunc) << "no longer a video";
    const json second = analyse(video_id, segments);
    EXPECT_EQ(second["status"], "completed") << second.dump();
    EXPECT_EQ(facts_of(stored), written) << "the analysis was written again";
}

}  // namespace
}  // namespace vorlane::app::test
