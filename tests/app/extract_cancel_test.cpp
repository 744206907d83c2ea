// A cancel while audio extraction is writing its two WAV files, through the
// loopback bridge as the page sends it: no WAV file is left at a final name
// (the next run would take a short one for whole and skip the extraction),
// nothing of the cut-short attempt stays behind, and the next start extracts
// both files again over the whole source.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "bridge_fixture.h"
#include "config/artifacts.h"
#include "config/storage.h"

namespace vorlane::app::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vorlane::test::run_command;

double seconds_of(const fs::path& file, const std::string& entries) {
    const auto probe = run_command({"ffprobe", "-v", "error", "-show_entries", entries, "-of", "csv=p=0", file.string()});
    EXPECT_EQ(probe.exit_code, 0) << probe.err;
    try {
        return std::stod(probe.out);
    } catch (const std::exception&) {
        ADD_FAILURE() << file << ": " << probe.out;
        return -1;
    }
}

class ExtractCancel : public BridgeFixture {
protected:
    json settle(const std::string& job_id, const std::function<bool(const json&)>& until = {}) {
        return settle_job(job_id, until, std::chrono::milliseconds(20));
    }

    // The files of the video in the audio folder (its two WAVs and their
    // temporary files), by name, with their sizes.
    std::map<std::string, std::uintmax_t> audio_files(const std::string& video_id) const {
        std::map<std::string, std::uintmax_t> out;
        std::error_code ec;
        const fs::path audio = config::storage::AUDIO.path(state_.data_dir);
        const std::string speech = config::artifacts::temporary_prefix(audio / (video_id + ".audio.wav"));
        const std::string peaks = config::artifacts::temporary_prefix(audio / (video_id + ".peaks.wav"));
        for (fs::directory_iterator it(audio, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            std::error_code size_ec;
            if (name.find(video_id) != std::string::npos || name.starts_with(speech) || name.starts_with(peaks))
                out[name] = it->file_size(size_ec);
        }
        return out;
    }
};

TEST_F(ExtractCancel, CancelWhileWritingLeavesNoWavAndTheNextRunExtractsTheWholeSource) {
    // Ten minutes of sound, so that extraction takes a moment.
    const fs::path media = vorlane::test::make_media({.seconds = 600, .width = 160, .height = 120, .fps = 10});
    const json config = {
        {"range", {0, 600}},
        {"detection", {{"genre", "talk"}, {"clip_length", {15, 60}}, {"prompt", ""}}},
        {"captions", json::object()},
        {"layout", {{"ratio", "9:16"}, {"mode", "Static"}, {"quality", "hd"}}},
        {"editing_style", {{"enabled", false}}},
    };
    const json job = create_job_of(media, 600.0, 160, 120, 10.0, config);
    ASSERT_TRUE(job.contains("id")) << job.dump();
    const std::string job_id = job["id"];
    const std::string video_id = job["video_id"];
    const fs::path audio = config::storage::AUDIO.path(state_.data_dir);
    const fs::path speech = audio / (video_id + ".audio.wav");
    const fs::path peaks = audio / (video_id + ".peaks.wav");

    start_job(job_id);
    // Cancel once ffmpeg has written sound into either file.
    const auto writing = [&] {
        for (const auto& [name, size] : audio_files(video_id))
            if (size > 4096) return true;
        return false;
    };
    const json row = settle(job_id, [&](const json&) { return writing(); });
    ASSERT_TRUE(writing()) << row.dump();
    invoke("cancel_pipeline", {{"jobId", job_id}});
    ASSERT_EQ(settle(job_id)["status"], "cancelled");
    EXPECT_FALSE(fs::exists(speech));
    EXPECT_FALSE(fs::exists(peaks));
    EXPECT_TRUE(audio_files(video_id).empty());

    // The next run extracts again (nothing to skip) and is stopped once the
    // stage after it has begun.
    start_job(job_id);
    settle(job_id, [](const json& s) { return s["current_stage"] != "source_prep" && s["current_stage"] != "extract_audio"; });
    invoke("cancel_pipeline", {{"jobId", job_id}});
    settle(job_id);
    std::map<std::string, std::string> timings;
    for (const json& t : invoke("get_stage_timings", {{"jobId", job_id}})) timings[t["stage"]] = t["status"];
    EXPECT_EQ(timings["extract_audio"], "completed");
    const double source = seconds_of(media, "format=duration");
    ASSERT_GT(source, 599);
    EXPECT_NEAR(seconds_of(speech, "format=duration"), source, 0.1);
    EXPECT_NEAR(seconds_of(peaks, "format=duration"), source, 0.1);
}

}  // namespace
}  // namespace vorlane::app::test
