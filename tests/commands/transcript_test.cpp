// The transcript commands through the router, over a real database and
// artifact folder: creating and deleting transcriptions, the editor's
// details, saving corrections (stale keys, name lengths), previews and
// saved exports.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include "app/app_fixture.h"
#include "router/router.h"
#include "router/state.h"
#include "router/task_pool.h"
#include "commands/transcript.h"
#include "config/artifacts.h"
#include "config/assets.h"
#include "config/cancel.h"
#include "domain/diarize.h"
#include "i18n/msg.h"
#include "store/transcript.h"
#include "store/video.h"
#include "support/testkit.h"

namespace vorlane::commands {
namespace {

using vorlane::test::read_file;

namespace fs = std::filesystem;
using app::test::call;
using domain::transcript::Segment;
using domain::transcript::Transcript;
using domain::transcript::WordTimestamp;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Has to be a well-formed id, because the helpers dereference the result of VideoId::parse
// unchecked. It is also the name of the video's artifact folder.
constexpr const char* kVideo = "0b9c3a52-54f4-4c07-9d0e-6b1f8e0a7c11";
// Serves both as the job row's id and as the name under which the run slot is claimed.
constexpr const char* kJob = "11111111-2222-4333-8444-555555555555";

constexpr const char* kStale =
    "This transcript changed since the page was opened. Reload the page, then make your changes again.";

// Builds a segment whose words follow each other without gaps, 400 ms each. timed(1000, {"Nice",
// "day"}) gives the text "Nice day" from 1000 to 1800, with words at 1000-1400 and 1400-1800.
Segment timed(std::int64_t start, const std::vector<std::string>& texts) {
    Segment s{.text = "", .start_ms = start, .end_ms = start + 400 * static_cast<std::int64_t>(texts.size()),
              .words = {}};
    std::int64_t t = start;
    for (const std::string& w : texts) {
        // The space goes before each word but the first, so the text has none at either end.
        s.text += (s.text.empty() ? "" : " ") + w;
        s.words.push_back(WordTimestamp{.word = w, .start_ms = t, .end_ms = t + 400, .probability = 0.5f});
        t += 400;
    }
    return s;
}

// Three segments, five words.
const Transcript kTranscript{.language = "en",
                             .segments = {timed(0, {"Hello", "there."}), timed(1000, {"Nice", "day"}),
                                          timed(2000, {"indeed."})}};

class TranscriptCommands : public ::testing::Test {
protected:
    // The process-wide roots are set after the reset, so that it cannot undo them. Database,
    // assets and artifacts all lie under the fixture's own data folder.
    void SetUp() override {
        app::test::reset_process_globals();
        config::assets::set_root(data_.data_dir() / "assets");
        fs::create_directories(data_.data_dir());
        config::artifacts::set_root(data_.data_dir() / "artifacts");
        state_.data_dir = data_.data_dir();
        auto opened = db::Db::open(data_.data_dir() / "vorlane.db");
        ASSERT_TRUE(opened) << opened.error().technical_text();
        state_.db = std::make_unique<db::Db>(std::move(*opened));
        register_transcript_commands(router_, pool_, state_);
    }
    void TearDown() override { app::test::reset_process_globals(); }

    db::Db& db() { return *state_.db; }

    // The connection is held until the function returns, so it is free again before a command
    // needs the database. A failed ASSERT leaves this helper but not the test that called it.
    void exec(std::string_view sql, const db::Params& params = {}) {
        db::Conn conn = db().lock();
        auto r = conn.execute(sql, params);
        ASSERT_TRUE(r) << sql << ": " << r.error().technical_text();
    }

    // A transcribed video: its row, its job, "transcript.json" and the index row.
    void add_transcribed(const Transcript& transcript = kTranscript, std::string_view kind = "transcribe",
                         std::int64_t offset_ms = 0) {
        // The media path is recorded but no file is made. A test that needs the file on disk
        // writes it itself.
        exec("INSERT INTO video (id, title, source_type, source_path, local_path) "
             "VALUES (?1, 'Talk', 'file', ?2, ?2)",
             {kVideo, media_.string()});
        // Stays at its default for a plain transcription. Other kinds, such as get-clips, are
        // given a pipeline configuration.
        db::Value config;
        if (kind != "transcribe")
            config = db::Value(std::string_view(
                R"({"range":[0,60],"detection":{"genre":"talk","clip_length":[15,60],"prompt":""},)"
                R"("captions":{},"layout":{"ratio":"9:16","mode":"fill","quality":"hd"}})"));
        exec("INSERT INTO job (id, video_id, kind, pipeline_config, status) VALUES (?1, ?2, ?3, ?4, 'completed')",
             {kJob, kVideo, kind, config});
        // The transcript lives in two places: the words in the artifact file, the language and
        // offset in the database row. The commands under test need both.
        ASSERT_TRUE(config::artifacts::write_json(*config::ids::VideoId::parse(kVideo), config::artifacts::ArtifactKind::Transcript,
                                                  domain::transcript::TranscriptFile{.transcript = transcript}));
        ASSERT_TRUE(store::transcript::record(db(), kVideo, {.language = "en"}, offset_ms));
    }

    // Writes one entry per segment, matched by position, so the times can be 0. Speaker 0 means
    // that nobody was recognised: {1, 0, 2} comes back as [1, null, 2]. A second call replaces the
    // earlier analysis.
    void add_diarization(std::vector<std::uint64_t> speakers) {
        domain::diarize::DiarizationAnalysis d{.video_id = kVideo, .model = "m", .speaker_count = 2};
        for (std::uint64_t s : speakers) d.segments.push_back({0, 0, s});
        ASSERT_TRUE(config::artifacts::write_json(*config::ids::VideoId::parse(kVideo), config::artifacts::ArtifactKind::Diarize, d));
    }

    // Writes the reply out and parses it again to get an nlohmann value for comparing. EXPECT is
    // used because ASSERT needs a void function.
    json ok(const std::string& command, const json& payload) {
        app::test::Called c = call(router_, command, payload);
        EXPECT_TRUE(c.handled) << command;
        EXPECT_TRUE(c.reply.ok) << command << ": " << c.reply.value.dump();
        return json::parse(c.reply.value.dump());
    }
    // The shown message of a failed call.
    std::string failed(const std::string& command, const json& payload) {
        app::test::Called c = call(router_, command, payload);
        EXPECT_TRUE(c.handled) << command;
        EXPECT_FALSE(c.reply.ok) << command << ": " << c.reply.value.dump();
        const json value = json::parse(c.reply.value.dump());
        // An error arrives either as an object with a "message" or as a bare string, and both are
        // reduced to the text. An object without a message gives an empty string.
        return value.is_object() ? value.value("message", "") : value.get<std::string>();
    }

    json edits_call(const json& edits) { return {{"videoId", kVideo}, {"edits", edits}}; }
    // Reads from the store and not through a command, so a test sees what was really kept.
    json stored_edits() {
        return json::parse(vorlane::json::write(store::transcript::get_edits(db(), kVideo).value().edits));
    }
    // The options are sent even when empty, because a call without that key is rejected.
    json render_call(const std::string& format, const json& options = json::object()) {
        return {{"videoId", kVideo}, {"format", format}, {"options", options}};
    }

    vorlane::test::ScopedDataDir data_;
    // Apart from the data folder and empty at the start, so the save tests can count its entries
    // to find leftovers.
    vorlane::test::TempDir files_;
    // Initialised from files_, which must therefore be declared before it.
    fs::path media_ = files_ / "talk.mp4";
    router::AppState state_;
    router::Router router_;
    router::TaskPool pool_;
};

TEST_F(TranscriptCommands, CreateMakesTheRowsUnlessTheRunSlotIsHeld) {
    const json input = {{"input", {{"source", {{"type", "url"}, {"url", "https://example.invalid/v"},
                                               {"title", "A talk"}, {"duration_secs", 12.5}}}}}};
    // The slot is shared by different kinds of work: an export, an editor analysis, a calibration
    // and a plain job id must each block a new transcription. The claim ends with each turn of the
    // loop, or the next one could not be made.
    for (const char* holder : {"export:x", "editor-analysis:y", "calibrate", kJob}) {
        auto claim = config::cancel::claim(holder);
        ASSERT_TRUE(claim);
        EXPECT_EQ(failed("create_transcription", input),
                  "Another job is already processing — wait for it to finish or cancel it first.")
            << holder;
    }
    // The same input succeeds once the slot is free, so the refusals above were due to the holder.
    const json job = ok("create_transcription", input);
    EXPECT_EQ(job["kind"], "transcribe");
    EXPECT_EQ(job["status"], "queued");
    EXPECT_EQ(store::video::get(db(), job["video_id"].get<std::string>()).value().title, "A talk");
}

TEST_F(TranscriptCommands, DeleteRefusesClipVideosAndRunningJobs) {
    add_transcribed(kTranscript, "get-clips");
    EXPECT_EQ(failed("delete_transcription", {{"videoId", kVideo}}),
              "This transcript belongs to a Get Clips video — delete the video from Videos instead.");
    // Turns the row into a plain transcription, so the next refusal can come only from the running
    // job. There is one job, so no WHERE is needed.
    exec("UPDATE job SET kind = 'transcribe', pipeline_config = NULL");
    {
        // Claiming the slot under the job's id makes it count as running. The claim ends with this
        // scope, which the successful delete below depends on.
        auto claim = config::cancel::claim(kJob);
        EXPECT_EQ(failed("delete_transcription", {{"videoId", kVideo}}),
                  "This transcript is still being made — cancel it first.");
    }
    ok("delete_transcription", {{"videoId", kVideo}});
    // Both halves must be gone: the artifact folder and the video row.
    EXPECT_FALSE(fs::exists(data_.data_dir() / "artifacts" / kVideo));
    EXPECT_FALSE(store::video::get(db(), kVideo));
}

TEST_F(TranscriptCommands, DetailsCarryTheEditorsView) {
    // The file must exist for its path to be reported. Later in the test it is removed and
    // media_path becomes null.
    std::ofstream(media_) << "media";
    add_transcribed(kTranscript, "transcribe", 2500);
    add_diarization({1, 0, 2});
    ASSERT_TRUE(store::transcript::save_edits(db(), kVideo, {.speaker_names = {{1, "Ann"}}}));
    json details = ok("get_transcript_details", {{"videoId", kVideo}});
    EXPECT_EQ(details["origin"], "transcribe");
    EXPECT_EQ(details["offset_ms"], 2500);
    EXPECT_EQ(details["media_path"], media_.string());
    EXPECT_EQ(details["speakers"], json::parse("[1,null,2]"));
    EXPECT_EQ(details["diarized"], true);
    EXPECT_EQ(details["edits"]["speaker_names"]["1"], "Ann");
    EXPECT_TRUE(details["edited_at"].is_string());
    EXPECT_EQ(details["transcript"]["segments"].size(), 3u);
    // Asking for the details also allows the media file to be served. The canonical path has to be
    // taken while the file exists, since fs::canonical throws otherwise.
    EXPECT_TRUE(state_.media.allowed(fs::canonical(media_)));

    // The file moved away; the diarization no longer lines up.
    fs::remove(media_);
    // Two speakers for three segments cannot be matched by position, so the whole analysis is
    // ignored: every segment gets null and diarized is false.
    add_diarization({1, 2});
    details = ok("get_transcript_details", {{"videoId", kVideo}});
    EXPECT_TRUE(details["media_path"].is_null());
    EXPECT_EQ(details["speakers"], json::parse("[null,null,null]"));
    EXPECT_EQ(details["diarized"], false);

    // The database row is still there, so this shows that a missing file alone counts as a missing
    // transcript.
    fs::remove(data_.data_dir() / "artifacts" / kVideo / "transcript.json");
    EXPECT_EQ(failed("get_transcript_details", {{"videoId", kVideo}}),
              "This transcript no longer exists — it may have been deleted.");
}

TEST_F(TranscriptCommands, EditsBeyondTheTranscriptAreStale) {
    add_transcribed();
    struct Case {
        const char* name;
        json edits;
        bool stale;
    };
    // Indexes start at 0, and words are counted across the whole transcript. With three segments
    // and five words, segment 2 and word 4 are the last valid keys, while 3 and 5 are the first
    // stale ones.
    const Case cases[] = {
        {"last segment", {{"segment_speakers", {{"2", 1}}}}, false},
        {"segment count", {{"segment_speakers", {{"3", 1}}}}, true},
        {"last word", {{"word_edits", {{"4", "x"}}}}, false},
        {"word count", {{"word_edits", {{"5", "x"}}}}, true},
        {"stale after good keys", {{"word_edits", {{"0", "a"}, {"99", "b"}}}}, true},
    };
    for (const Case& c : cases) {
        if (c.stale) {
            EXPECT_EQ(failed("update_transcript_edits", edits_call(c.edits)), kStale) << c.name;
        } else {
            ok("update_transcript_edits", edits_call(c.edits));
            EXPECT_EQ(stored_edits()[c.edits.begin().key()], c.edits.begin().value()) << c.name;
        }
    }
    // Nothing of a stale call is kept.
    EXPECT_EQ(stored_edits()["word_edits"], json::parse(R"({"4":"x"})"));
}

TEST_F(TranscriptCommands, SpeakerNamesAreTrimmedAndLimitedTo60Characters) {
    add_transcribed();
    std::string sixty;
    for (int i = 0; i < 60; ++i) sixty += "\u00e9";  // characters, not bytes
    // The name is sent with three extra spaces, 63 characters in all, and still accepted: trimming
    // comes before counting. Its 60 letters take 120 bytes in UTF-8.
    const json edited_at = ok("update_transcript_edits",
                              edits_call({{"speaker_names", {{"1", "  " + sixty + " "}, {"2", "Bo"}}}}));
    EXPECT_TRUE(edited_at.is_string());
    EXPECT_EQ(stored_edits()["speaker_names"], json({{"1", sixty}, {"2", "Bo"}}));

    EXPECT_EQ(failed("update_transcript_edits", edits_call({{"speaker_names", {{"1", sixty + "x"}}}})),
              "Speaker names can be up to 60 characters.");
    // The refused call must leave the earlier names as they were.
    EXPECT_EQ(stored_edits()["speaker_names"], json({{"1", sixty}, {"2", "Bo"}}));

    // A blank name removes the name: exports fall back to the default.
    ok("update_transcript_edits", edits_call({{"speaker_names", {{"1", "   "}, {"2", "Bo"}}},
                                              {"segment_speakers", {{"0", 1}}}}));
    EXPECT_EQ(stored_edits()["speaker_names"], json({{"2", "Bo"}}));
    // The heading needs a speaker for the first segment. There is no diarization here, so it comes
    // from the segment_speakers edit alone.
    EXPECT_THAT(ok("render_transcript", render_call("txt")).get<std::string>(), StartsWith("Speaker 1  [0:00]\n"));
}

TEST_F(TranscriptCommands, EditsNeedATranscript) {
    // Even an empty set of edits is refused when there is no transcript to apply it to.
    EXPECT_EQ(failed("update_transcript_edits", edits_call(json::object())),
              "This transcript no longer exists — it may have been deleted.");
}

TEST_F(TranscriptCommands, RenderAppliesEditsOffsetAndLanguage) {
    add_transcribed(kTranscript, "transcribe", 61'000);
    add_diarization({1, 1, 2});
    // Word 1, "there.", is blanked and word 2, "Nice", becomes "Lovely". The last segment is moved
    // from speaker 2 to 0, which means no speaker.
    ASSERT_TRUE(store::transcript::save_edits(
        db(), kVideo, {.speaker_names = {}, .segment_speakers = {{2, 0}}, .word_edits = {{1, ""}, {2, "Lovely"}}}));
    i18n::set_current_locale(i18n::Locale::De);
    // The first two segments share speaker 1 and merge into one paragraph. Their start of 0 plus
    // the offset of 61,000 ms prints as 1:01. The third starts at 2000, prints as 1:03 and has no
    // name line.
    EXPECT_EQ(ok("render_transcript", render_call("txt")),
              "Sprecher 1  [1:01]\nHello Lovely day\n\n[1:03]\nindeed.\n");
    EXPECT_EQ(ok("render_transcript", render_call("txt", {{"align_to_source", false}, {"timestamps", false}})),
              "Sprecher 1\nHello Lovely day\n\nindeed.\n");
    // The reply is a string holding the export, so its JSON is parsed a second time.
    const json exported = json::parse(ok("render_transcript", render_call("json")).get<std::string>());
    EXPECT_EQ(exported["offset_ms"], 61'000);
    EXPECT_EQ(exported["title"], "Talk");
    // Word 2 of the whole transcript is the first word of segment 1.
    EXPECT_EQ(exported["segments"][1]["words"][0]["edited"], true);
    // One cue covers both merged segments: from 0 + 61,000 to 1800 + 61,000 ms, that is 1:01.000
    // to 1:02.800.
    EXPECT_THAT(ok("render_transcript", render_call("vtt")).get<std::string>(),
                StartsWith("WEBVTT\n\n00:01:01.000 --> 00:01:02.800\n<v Sprecher 1>Hello Lovely day\n\n"));
}

TEST_F(TranscriptCommands, RenderCutsToMaxCharsCharacters) {
    // Three characters in five bytes, so a cut made by bytes would show. The closing newline makes
    // the export four characters long.
    add_transcribed(Transcript{.language = "en", .segments = {timed(0, {"\u00e9t\u00e9"})}});
    const json options = {{"timestamps", false}};
    EXPECT_EQ(ok("render_transcript", render_call("txt", options)), "\u00e9t\u00e9\n");
    json cut = render_call("txt", options);
    // The limit sits beside the options, not inside them. Zero means an empty result and not "no
    // limit"; null, like a missing key, means no limit. A limit of 4 just fits the text with its
    // newline.
    cut["maxChars"] = 0;
    EXPECT_EQ(ok("render_transcript", cut), "");
    cut["maxChars"] = 2;
    EXPECT_EQ(ok("render_transcript", cut), "\u00e9t");
    cut["maxChars"] = 4;
    EXPECT_EQ(ok("render_transcript", cut), "\u00e9t\u00e9\n");
    cut["maxChars"] = nullptr;
    EXPECT_EQ(ok("render_transcript", cut), "\u00e9t\u00e9\n");
}

TEST_F(TranscriptCommands, MalformedExportCallsAreRejected) {
    add_transcribed();
    EXPECT_THAT(failed("render_transcript", render_call("docx")), HasSubstr("unknown variant `docx`"));
    EXPECT_THAT(failed("render_transcript", render_call("txt", {{"speakers", "yes"}})),
                HasSubstr("invalid args `options`"));
    EXPECT_THAT(failed("render_transcript", {{"videoId", kVideo}, {"format", "txt"}}),
                HasSubstr("missing required key options"));
    // An id that is not one is refused where the arguments are read, as a
    // video that is not there.
    EXPECT_EQ(failed("render_transcript", {{"videoId", "../x"}, {"format", "txt"}, {"options", json::object()}}),
              "This video no longer exists — it may have been deleted.");
}

TEST_F(TranscriptCommands, SaveReplacesTheFileThroughANewTemporaryName) {
    add_transcribed();
    const fs::path dest = files_ / "talk.srt";
    std::ofstream(dest) << "old";
    // Owner-only access is set so that the later check can tell whether the replacement kept the
    // old file's permissions.
    fs::permissions(dest, fs::perms::owner_read | fs::perms::owner_write);
    // Takes the most obvious temporary name in advance. The save must neither overwrite this file
    // nor remove it.
    std::ofstream(files_ / "talk.srt.part") << "someone else's";
    json call = render_call("srt");
    call["destPath"] = dest.string();
    EXPECT_EQ(ok("save_transcript", call), dest.string());
    EXPECT_THAT(read_file(dest), StartsWith("1\n00:00:00,000 --> "));
    EXPECT_EQ(fs::status(dest).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_file(files_ / "talk.srt.part"), "someone else's");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(files_.path())) ++entries;
    EXPECT_EQ(entries, 2u);  // no temporary file left behind
}

TEST_F(TranscriptCommands, SaveWritesOnlyToAnAbsoluteFileInAnExistingFolder) {
    add_transcribed();
    fs::create_directories(files_ / "folder");
    // A symlink may be made before its target exists; the next line then creates the target.
    // Writing through the link would destroy "kept".
    fs::create_symlink(files_ / "target.txt", files_ / "link.txt");
    std::ofstream(files_ / "target.txt") << "kept";
    // Renders the expected message from the same catalogue as the command, so the cases check
    // which message is chosen and which path it names.
    auto says = [](std::string key, const fs::path& path) {
        return i18n::Msg(std::move(key)).with("path", path.string()).render(i18n::Locale::En);
    };
    // For the missing folder, the path in the message is the folder and not the file. The other
    // cases name the destination itself.
    const std::pair<std::string, std::string> cases[] = {
        {"relative.txt", says("error.path.unusable", "relative.txt")},
        {(files_ / "folder").string(), says("error.path.notFile", files_ / "folder")},
        {(files_ / "link.txt").string(), says("error.path.link", files_ / "link.txt")},
        {(files_ / "missing" / "t.txt").string(), says("error.path.noFolder", files_ / "missing")},
    };
    for (const auto& [dest, message] : cases) {
        json call = render_call("txt");
        call["destPath"] = dest;
        EXPECT_EQ(failed("save_transcript", call), message) << dest;
    }
    EXPECT_TRUE(fs::is_directory(files_ / "folder"));
    EXPECT_TRUE(fs::is_symlink(files_ / "link.txt"));
    EXPECT_EQ(read_file(files_ / "target.txt"), "kept");
    // A relative path would have landed in the working directory of the test process, so that is
    // where this looks.
    EXPECT_FALSE(fs::exists("relative.txt"));
}

// Limits the size of files this process may write, for one scope.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &previous_);
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
        // write fail with EFBIG, which the code under test can report. It is set before the limit
        // is lowered.
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the
        // soft one again without privileges.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the changes in reverse, lifting the limit before the signal gets its old handler
    // back.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_handler_);
    }

private:
    rlimit previous_{};
    void (*previous_handler_)(int) = nullptr;
};

TEST_F(TranscriptCommands, AFailedWriteKeepsTheOldFile) {
    add_transcribed();
    const fs::path dest = files_ / "talk.txt";
    std::ofstream(dest) << "the old export";
    {
        // Eight bytes is less than the JSON export needs, so the write fails partway. The old file
        // was written before the limit took effect.
        FileSizeLimit limit(8);
        // Called directly and not through the router, so that the kind of error can be checked.
        auto saved = transcript::save(db(), kVideo, transcript::ExportFormat::Json, {}, dest.string());
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind(), Error::Kind::Io);
    }
    EXPECT_EQ(read_file(dest), "the old export");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(files_.path())) ++entries;
    // Just the old export remains: the unfinished temporary file must be removed on failure too.
    EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace vorlane::commands
