// The set-up's download step through the loopback bridge as the page drives
// it (assets_status, download_assets, the closing "assets://progress" event
// on the event stream), on the embedded manifest of this build: a user who
// brings the files in a file:// folder. (A user without an asset host, and
// one whose http host cannot give the files: setup_assets_served_test.cpp.)

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "bridge_fixture.h"
#include "clients/assets/download.h"
#include "config/assets.h"
#include "pipeline/diarize/speaker.h"
#include "pipeline/transcribe/transcriber.h"

namespace vorlane::app::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The payload of the closing "assets://progress" event among the frames of
// the event stream, once it has arrived.
std::optional<json> closing_event(const std::string& frames) {
    constexpr std::string_view kEvent = "event: assets://progress\ndata: ";
    for (std::size_t at = frames.find(kEvent); at != std::string::npos; at = frames.find(kEvent, at + 1)) {
        const std::size_t start = at + kEvent.size();
        const std::size_t end = frames.find('\n', start);
        if (end == std::string::npos) break;
        const json payload = json::parse(frames.substr(start, end - start));
        if (payload["status"] != "running") return payload;
    }
    return std::nullopt;
}

class SetupDownload : public BridgeFixture {
protected:
    void SetUp() override {
        BridgeFixture::SetUp();
        state_.handle.events = sink_of(hub_);
    }

    // Presses "Download" as the page does and waits for the closing event.
    json download() {
        std::mutex mutex;
        std::string frames;
        std::atomic<bool> listening{false};
        std::thread listener([&] {
            httplib::Client sse("127.0.0.1", bridge_->port());
            sse.set_read_timeout(120, 0);
            sse.Get(("/events?token=" + bridge_->token()).c_str(), [&](const char* data, size_t size) {
                std::lock_guard lock(mutex);
                frames.append(data, size);
                if (frames.find("event: probe\n") != std::string::npos) listening = true;
                return !closing_event(frames).has_value();
            });
        });
        // The stream subscribes when its request arrives: probe until it is seen.
        EXPECT_TRUE(vorlane::test::eventually(
            [&] {
                if (listening) return true;
                hub_.emit("probe", "{}");
                return false;
            },
            vorlane::test::kHangGuard, 25ms));
        EXPECT_EQ(invoke("download_assets", json::object()), nullptr);
        listener.join();
        std::lock_guard lock(mutex);
        auto closing = closing_event(frames);
        EXPECT_TRUE(closing) << frames;
        return closing.value_or(json::object());
    }

    json status() { return invoke("assets_status", json::object()); }

    vorlane::test::ScopedEnv no_base_{"VORLANE_ASSET_BASE_URL", std::nullopt};
};

// The user's own folder: generated models under the production names (the
// three a transcription runs on), small stand-ins for every other file of
// the manifest, none of which carries a pinned digest in this build.
TEST_F(SetupDownload, OwnFilesFromAFileFolderInstallAreRecordedAndAJobRunsOnThem) {
    const auto& required = config::assets::required_assets();
    ASSERT_FALSE(required.empty());
    vorlane::test::TempDir folder("vorlane-own-assets");
    const std::map<std::string, fs::path> generated = {
        {pipeline::transcribe::kModelFile, vorlane::test::generated_fixture("whisper_tiny.py", "script.bin", {"script"})},
        {pipeline::diarize::kEmbeddingModel,
         vorlane::test::generated_fixture("speaker_models.py", "campplus_16.onnx", {"campplus", "16"})},
        {pipeline::diarize::kGenderModel,
         vorlane::test::generated_fixture("speaker_models.py", "gender_2.onnx", {"gender", "2"})},
    };
    std::uint64_t bytes = 0;
    for (const auto& asset : required) {
        EXPECT_FALSE(config::assets::pinned(asset.file)) << asset.file.path;
        const fs::path source = folder.path() / asset.file.path;
        fs::create_directories(source.parent_path());
        const auto model = generated.find(asset.dest.filename().string());
        if (model != generated.end()) {
            fs::copy_file(model->second, source);
        } else {
            std::ofstream(source, std::ios::binary) << "stand-in for " << asset.file.path;
        }
        bytes += fs::file_size(source);
    }
    vorlane::test::ScopedEnv base("VORLANE_ASSET_BASE_URL", "file://" + folder.path().string());

    EXPECT_EQ(status()["ready"], false);
    const json closing = download();
    ASSERT_EQ(closing["status"], "completed") << closing.dump();
    EXPECT_EQ(status(), (json{{"ready", true},
                              {"total_bytes", bytes},
                              {"present_bytes", bytes},
                              {"pending_count", 0},
                              {"total_count", required.size()},
                              {"missing", json::array()},
                              {"root", config::assets::root().string()},
                              {"source", "folder"}}));

    // Each file's digest is recorded beside the tree, as the source's.
    const fs::path root = config::assets::root();
    const auto record = config::assets::read_install_record(root);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->size(), required.size());
    for (const auto& [name, source] : generated) {
        const auto entry = record->find("models/" + name);
        ASSERT_NE(entry, record->end()) << name;
        EXPECT_EQ(entry->second.sha256, clients::assets::download::sha256_file(source).value()) << name;
    }

    // A transcription job finds and loads the installed models.
    vorlane::test::ScopedEnv one_thread("VORLANE_CPU_MAX_PERCENT", "10");
    const fs::path speech = vorlane::test::make_media(
        {.seconds = 3.0, .video = false, .speech = "hello there how are you I am fine", .container = "wav"});
    const json job = create_transcription_of(speech, "talk.wav", 3.0);
    const std::string job_id = job["id"];
    invoke("start_pipeline", {{"jobId", job_id}});
    const json state = settle_job(job_id);
    EXPECT_EQ(state["status"], "completed") << state.dump();

    // The speech model changed afterwards, in the tree and in the folder:
    // no longer counted, and the download refuses it by name.
    const fs::path speech_model = config::assets::model(pipeline::transcribe::kModelFile);
    std::ofstream(speech_model, std::ios::app | std::ios::binary) << "changed";
    std::ofstream(folder.path() / "common/models" / pipeline::transcribe::kModelFile, std::ios::app | std::ios::binary)
        << "changed";
    EXPECT_EQ(status()["pending_count"], 1);
    const json refused = download();
    EXPECT_EQ(refused["status"], "failed");
    EXPECT_THAT(refused["error"]["message"].get<std::string>(),
                HasSubstr(std::string(pipeline::transcribe::kModelFile) + " has changed since it was first installed"));
    EXPECT_THAT(refused["error"]["message"].get<std::string>(),
                HasSubstr(config::assets::install_record_path(root).string()));
    EXPECT_EQ(status()["ready"], false);

    // A run refuses it by name too, before loading it; the original put back
    // is taken again, and a copy of the same size with another content is not.
    const auto transcribe = [&] {
        const json again = create_transcription_of(speech, "talk.wav", 3.0);
        invoke("start_pipeline", {{"jobId", again["id"]}});
        return settle_job(again["id"].get<std::string>());
    };
    const auto expect_refused = [&](const json& row) {
        EXPECT_EQ(row["status"], "failed") << row.dump();
        EXPECT_EQ(row["current_stage"], "transcribe") << row.dump();
        ASSERT_TRUE(row["error_message"].is_object()) << row.dump();
        const std::string message = row["error_message"]["message"];
        EXPECT_THAT(message, HasSubstr(std::string(pipeline::transcribe::kModelFile) +
                                       " has changed since it was first installed, so it is not used"));
        EXPECT_THAT(message, HasSubstr("remove its entry from " + config::assets::install_record_path(root).string()));
        EXPECT_EQ(row["error_message"]["support"], false);
    };
    expect_refused(transcribe());
    const fs::path original = generated.at(pipeline::transcribe::kModelFile);
    fs::copy_file(original, speech_model, fs::copy_options::overwrite_existing);
    EXPECT_EQ(transcribe()["status"], "completed");
    std::string same_size = vorlane::test::read_file(original);
    same_size[same_size.size() - 1] = static_cast<char>(same_size.back() ^ 0x01);
    std::ofstream(speech_model, std::ios::binary | std::ios::trunc) << same_size;
    fs::last_write_time(speech_model, fs::last_write_time(speech_model) + 1h);
    expect_refused(transcribe());
}

}  // namespace
}  // namespace vorlane::app::test
