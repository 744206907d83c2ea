// Hostile input through the real executable in serve mode, as the page calls
// it: values that a store could keep but not read back, files that are
// pipes, devices or huge, numbers beyond what the database or ffmpeg take,
// searches longer than SQLite's patterns, a job discarded while it runs, and
// settings (and saved caption styles) a job could never run with. Each is
// refused at once as the caller's mistake (or served), and nothing the user
// had is lost.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "i18n/msg.h"
#include "pipeline/faces/faces.h"
#include "served.h"
#include "support/testkit.h"

namespace vorlane::app::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using vorlane::test::eventually;
using vorlane::test::run_command;
using namespace std::chrono_literals;

// An answer that refuses the caller's input with this message: 400, the
// message as the page shows it in English, no support prompt.
void expect_refused(const Served::Answer& answer, const i18n::Msg& message, const std::string& what) {
    // A wrong status is an EXPECT, so the checks below still run and the report also shows what
    // the body held.
    EXPECT_EQ(answer.status, 400) << what << ": " << answer.body;
    // The `false` turns exceptions off: a body that is no JSON parses to a discarded value, which
    // fails the is_object() check below with the body printed instead of throwing out of the test.
    const json shown = json::parse(answer.body, nullptr, false);
    // An ASSERT here returns from this helper alone. The calling test goes on with its next case,
    // so one odd answer in a table of calls does not hide the others.
    ASSERT_TRUE(shown.is_object()) << what << ": " << answer.body;
    // The default is `true`, so an object without a "support" member fails as well: the answer has
    // to say outright that no support prompt is wanted.
    EXPECT_FALSE(shown.value("support", true)) << what << ": " << answer.body;
    // The whole rendered text is compared, parameters included. A message with the right key but
    // another path or limit filled in fails.
    EXPECT_EQ(shown.value("message", ""), message.render(i18n::Locale::En)) << what;
}

// A call refused as malformed: 400 and a text (never the support prompt)
// naming the argument.
void expect_rejected(const Served::Answer& answer, const std::string& part, const std::string& what) {
    EXPECT_EQ(answer.status, 400) << what << ": " << answer.body;
    const json text = json::parse(answer.body, nullptr, false);
    // The shape of the body separates the two kinds of refusal: a malformed call is answered with
    // a bare JSON string, while input that is well formed but not acceptable gets an object with
    // "message" and "support", as expect_refused() checks.
    ASSERT_TRUE(text.is_string()) << what << ": " << answer.body;
    EXPECT_THAT(text.get<std::string>(), HasSubstr(part)) << what;
}

// Runs ffmpeg to create a test's input file. "-v error" leaves nothing but the errors on stderr,
// so `run.err` is the reason when it fails, and "-y" overwrites without asking. The ASSERT leaves
// this helper but not the test that called it, which then goes on without the file.
void make(const std::vector<std::string>& ffmpeg_args) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), ffmpeg_args.begin(), ffmpeg_args.end());
    const auto run = run_command(argv);
    ASSERT_EQ(run.exit_code, 0) << run.err;
}

// The largest resident size the process has had, in KiB (VmHWM).
std::int64_t peak_kib(pid_t pid) {
    // The kernel writes the line as "VmHWM:", padding, a number and " kB". Dropping the six
    // characters of the label is enough, as stoll skips leading blanks and stops at the unit. The
    // result is -1 when the file cannot be read or has no such line.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6));
    return -1;
}

// The loudest sample of a file's sound between two times, in dB.
double max_volume(const fs::path& file, double from_s, double to_s) {
    // volumedetect reports through ffmpeg's log on stderr, so this call must not lower the log
    // level the way make() does. atrim comes first in the chain so that the samples outside the
    // window do not count, and the null output throws the decoded sound away.
    const auto run = run_command({"ffmpeg", "-hide_banner", "-i", file.string(), "-af",
                                  "atrim=" + std::to_string(from_s) + ":" + std::to_string(to_s) + ",volumedetect",
                                  "-f", "null", "-"});
    const auto at = run.err.find("max_volume: ");
    if (at == std::string::npos) return -1000;  // no sound at all
    // The label "max_volume: " is 12 characters long. In "max_volume: -4.3 dB" the unit starts 16
    // characters after `at`, so 16 - 12 = 4 characters are taken: "-4.3".
    const std::string value = run.err.substr(at + 12, run.err.find(" dB", at) - at - 12);
    // Silence gives the same very low number as a missing sound track, so a check for "quieter
    // than" holds and one for "louder than" fails without a special case in the tests.
    return value == "-inf" ? -1000 : std::stod(value);
}

// A plain set of job settings that create_job takes for a two-second video, with captions and
// editing switched off. Each call returns a new value, so a test can replace members, such as the
// range for a longer source, without touching another test's settings.
json job_settings() {
    return {{"range", {0, 2}},
            {"detection", {{"genre", "talk"}, {"clip_length", {15, 60}}, {"prompt", ""}}},
            {"captions", {{"enabled", false}}},
            {"layout", {{"ratio", "9:16"}, {"mode", "face"}, {"quality", "hd"}}},
            {"editing_style", {{"enabled", false}}}};
}

// The seeded clip's plan with one song laid under its first second. The offset is 64 bits wide
// because the caller passes 2^31, one more than a 32-bit int can hold.
json export_plan(const std::string& song_id, std::int64_t song_offset_ms) {
    json plan = plan_json();
    plan["music"] = {{{"asset_id", song_id}, {"tl_start_ms", 0}, {"tl_end_ms", 1000},
                      {"song_offset_ms", song_offset_ms}, {"volume", json::array()}}};
    return plan;
}

// Wraps the number 1 in `levels` arrays: 0 gives 1, and 2 gives [[1]]. json::array() is spelled
// out because a bare pair of braces around a single json value may be taken as a copy of it, which
// would add no level.
json nested_arrays(int levels) {
    json v = 1;
    for (int i = 0; i < levels; ++i) v = json::array({v});
    return v;
}

// Gives each test a root folder of its own, on which the test starts its own Served. The folder is
// a fixture member, so it outlives the servers, which are locals of the test bodies.
class HostileInput : public ::testing::Test {
protected:
    vorlane::test::TempDir tmp_;
};

// Saves a good draft, then tries drafts nested too deeply and reads the good one back after each
// refusal, so a draft that was stored before it was refused would show at once. A second server on
// the same folder then proves that the good draft is what reached the disk.
TEST_F(HostileInput, ARefusedDraftLeavesTheSavedOneReadableAlsoAfterARestart) {
    const json good = {{"version", 1}, {"state", {{"segments", json::array({1, 2})}}}};
    // Declared outside the block because the second server needs it. The block itself ends the
    // first server's life before another one opens the same data folder.
    std::string clip_id;
    {
        Served served(tmp_.path());
        clip_id = seed(served, tmp_.path() / "media").clip_id;
        served.ok("save_clip_draft", {{"clipId", clip_id}, {"draft", good}});
        // The draft sits two levels below the call ({"draft": {"state": ...}}).
        for (const int levels : {127, 128, 200, 254, 255}) {
            const auto answer = served.call(
                "save_clip_draft", {{"clipId", clip_id}, {"draft", {{"version", 1}, {"state", nested_arrays(levels)}}}});
            EXPECT_EQ(answer.status, 400) << levels << " " << answer.body;
            // The body is searched as text because its shape is not settled here: a string and an
            // object are both accepted as long as no support prompt is asked for.
            EXPECT_EQ(answer.body.find("\"support\":true"), std::string::npos) << levels << " " << answer.body;
            // Read with call() and not ok(), so a draft that can no longer be read is reported
            // together with the nesting level that caused it.
            const auto kept = served.call("get_clip_draft", {{"clipId", clip_id}});
            ASSERT_EQ(kept.status, 200) << levels << " " << kept.body;
            EXPECT_EQ(json::parse(kept.body)["draft"], good) << levels;
        }
        // The deepest draft a call can carry is kept and reads back whole.
        const json deepest = {{"version", 1}, {"state", nested_arrays(126)}};
        // The call's object and the draft's object are two levels, so 126 arrays make 128 in
        // total. The first refused case above, 127 arrays, makes 129; the pair marks the limit
        // from both sides.
        served.ok("save_clip_draft", {{"clipId", clip_id}, {"draft", deepest}});
        EXPECT_EQ(served.ok("get_clip_draft", {{"clipId", clip_id}})["draft"], deepest);
        // The restart check below compares with `good`, so it has to replace the deepest draft
        // before the server stops.
        served.ok("save_clip_draft", {{"clipId", clip_id}, {"draft", good}});
        EXPECT_EQ(served.stop(), 0);
    }
    Served again(tmp_.path());
    EXPECT_EQ(again.ok("get_clip_draft", {{"clipId", clip_id}})["draft"], good);
    EXPECT_EQ(again.stop(), 0);
}

// Opening a pipe for reading waits until somebody opens it for writing, and here nobody does. A
// command that simply opened the path would hold its worker for good, so the kind of file has to
// be found out first. The test sends such paths through many commands at once and checks that an
// ordinary command still gets its answer.
TEST_F(HostileInput, APipeADeviceOrAFolderIsRefusedAtOnceAndThePoolKeepsAnswering) {
    Served served(tmp_.path());
    // The test creates neither this folder nor the "folder.mp4" it names below. Both must exist
    // once `served` is constructed, so that line has to stay first.
    const fs::path dir = tmp_.path() / "outside";
    for (const char* name : {"pipe.mp4", "pipe.ttf", "pipe.png", "pipe.mp3"})
        ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0) << name;
    // Reading /dev/zero never reaches an end. The links carry ordinary file names, so the refusal
    // has to look at what a link leads to and not at the link or its extension.
    fs::create_symlink("/dev/zero", dir / "zero.ttf");
    fs::create_symlink("/dev/zero", dir / "zero.mp4");
    const std::string o = dir.string();
    // Duration, picture size and byte count are all plausible, so the path is what is left to
    // refuse. The same holds for `pipe_sound`.
    const json pipe_video = {{"type", "file"}, {"path", o + "/pipe.mp4"}, {"file_name", "pipe.mp4"},
                             {"duration_secs", 10}, {"width", 320}, {"height", 240}, {"fps", 25},
                             {"file_size_bytes", 1000}};
    json pipe_sound = {{"type", "file"}, {"path", o + "/pipe.mp3"}, {"file_name", "pipe.mp3"}, {"duration_secs", 10},
                       {"has_video", false}, {"width", nullptr}, {"height", nullptr}, {"fps", nullptr},
                       {"file_size_bytes", 1000}};
    json settings = job_settings();
    // The range fits the ten seconds that `pipe_video` claims, otherwise create_job could refuse
    // the job for its range instead of its file.
    settings["range"] = {0, 10};
    const std::vector<std::pair<std::string, json>> calls = {
        {"probe_media", {{"path", o + "/pipe.mp4"}}},
        {"probe_video", {{"path", o + "/pipe.mp4"}}},
        {"probe_video", {{"path", o + "/zero.mp4"}}},
        {"probe_video", {{"path", o + "/folder.mp4"}}},
        {"save_font", {{"path", o + "/pipe.ttf"}}},
        {"save_font", {{"path", o + "/zero.ttf"}}},
        {"save_watermark", {{"path", o + "/pipe.png"}}},
        {"import_asset_from_source",
         {{"kind", "song"}, {"source", {{"type", "file"}, {"path", o + "/pipe.mp3"}}}, {"muted", false},
          {"requestId", "r"}}},
        {"create_job", {{"input", {{"source", pipe_video}, {"pipeline_config", settings}}}}},
        {"create_transcription", {{"input", {{"source", pipe_sound}}}}},
    };
    // All at once, and forty more reads of the pipe beside them: more than the
    // task pool has workers.
    std::vector<Served::Answer> answers(calls.size() + 40);
    // `answers` has its full size before the first thread starts and is not resized later, so each
    // thread can write its own element without a lock.
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < answers.size(); ++i)
        callers.emplace_back([&, i] {
            // The first ten indices take the calls of the table, and the forty after them probe
            // the pipe again. `i` is captured by value because the loop goes on changing it; the
            // rest can be captured by reference because the threads are joined within this scope.
            answers[i] = i < calls.size() ? served.call(calls[i].first, calls[i].second)
                                          : served.call("probe_media", {{"path", o + "/pipe.mp4"}});
        });
    // Meanwhile the pool answers a command of its own.
    const fs::path media = vorlane::test::make_media({.seconds = 1.0, .width = 160, .height = 120});
    const auto probed = served.call("probe_video", {{"path", media.string()}});
    // This has to stay an EXPECT. Leaving the test here would destroy threads that are still
    // joinable, and that ends the whole program through std::terminate.
    EXPECT_EQ(probed.status, 200) << probed.body;
    // Joining comes before the answers are read: until then the threads may still be writing them.
    for (auto& c : callers) c.join();
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const std::string what = i < calls.size() ? calls[i].first + " " + calls[i].second.dump().substr(0, 120)
                                                  : "probe_media of the pipe, call " + std::to_string(i);
        // The path the message should name is found by searching the call's arguments for the
        // known files. The forty extra calls leave `path` empty and so keep the default, pipe.mp4.
        const std::string path = i < calls.size() ? calls[i].second.dump() : "";
        std::string named = o + "/pipe.mp4";
        for (const char* name : {"/pipe.ttf", "/pipe.png", "/pipe.mp3", "/zero.ttf", "/zero.mp4", "/folder.mp4"})
            if (path.find(o + name) != std::string::npos) named = o + name;
        // The message has to carry the path as the caller gave it: for zero.ttf that is the link's
        // own name, not /dev/zero.
        expect_refused(answers[i], i18n::Msg("error.path.notRegular").with("path", named), what);
    }
    // Nothing was written for the refused jobs.
    EXPECT_EQ(served.ok("count_videos", json::object()), 0);
    EXPECT_EQ(served.stop(), 0);
}

// Hands a one-gigabyte font and logo to the commands that store them, and proves by the process's
// peak memory that they were refused on their size and not after being loaded. A real font at the
// end shows that the limit does not stop ordinary files.
TEST_F(HostileInput, AFontOrLogoLargerThanAnyIsRefusedWithoutReadingIt) {
    Served served(tmp_.path());
    const fs::path dir = tmp_.path() / "outside";
    // Sparse files: a gigabyte that takes no room on disk.
    for (const char* name : {"huge.ttf", "huge.png"}) {
        // resize_file() needs a file that exists, so an empty one is created first. Growing it
        // adds a hole rather than written data.
        std::ofstream(dir / name).close();
        fs::resize_file(dir / name, std::uintmax_t{1} << 30);
    }
    // VmHWM is a high-water mark that does not fall when memory is given back. A read that was
    // freed again before the answer came would therefore still show in the second measurement.
    const std::int64_t before = peak_kib(served.pid());
    for (const char* name : {"huge.ttf", "huge.png"}) {
        const std::string path = (dir / name).string();
        expect_refused(served.call(std::string(name) == "huge.ttf" ? "save_font" : "save_watermark", {{"path", path}}),
                       i18n::Msg("error.path.tooLarge").with("path", path).with("max", 64), name);
    }
    // Held to the limit, the process never grew by the file's size.
    EXPECT_LT(peak_kib(served.pid()) - before, 256 * 1024) << "KiB";
    // A real font is still taken.
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir / "DejaVuSans.ttf");
    // The family "DejaVu Sans", with its space, comes from the names inside the font; the file
    // name has none. Getting it back shows that the font was really read.
    EXPECT_EQ(served.ok("save_font", {{"path", (dir / "DejaVuSans.ttf").string()}})["family"], "DejaVu Sans");
    EXPECT_EQ(served.stop(), 0);
}

// Exports a clip whose music starts 2^31 ms into a short looping song and listens to the result.
// The video's own track is silent and the song is half silence, half noise, so the loudness at a
// given time tells which part of the song was playing.
TEST_F(HostileInput, AHugeMusicOffsetExportsTheSongFromWithinOneLoop) {
    Served served(tmp_.path());
    const fs::path dir = tmp_.path() / "outside";
    // A silent video, and a four-second song: two seconds of silence, then two of noise.
    const fs::path silent = dir / "silent.mp4";
    // The anullsrc input has no end of its own, so "-t 2" is what stops ffmpeg here.
    make({"-f", "lavfi", "-i", "color=c=gray:s=160x120:r=25:d=2", "-f", "lavfi", "-i", "anullsrc=r=48000:cl=mono",
          "-t", "2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", silent.string()});
    const fs::path song = dir / "song.wav";
    // WAV keeps the song at exactly four seconds, where a compressed format could add padding. The
    // offset spans 536,870 loops, so even one more millisecond in the song's length would put the
    // start at quite another place in it.
    make({"-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono:d=2", "-f", "lavfi", "-i",
          "anoisesrc=r=44100:d=2:a=0.5", "-filter_complex", "[0][1]concat=n=2:v=0:a=1", song.string()});
    const Seeded ids = seed(served, tmp_.path() / "media", silent);
    const json asset = served.ok("import_asset_from_source", {{"kind", "song"},
                                                              {"source", {{"type", "file"}, {"path", song.string()}}},
                                                              {"muted", false},
                                                              {"requestId", "song"}});
    // 2^31 ms into a song that loops every four seconds is 3.648 s into it:
    // a third of a second of noise, then its silent start again.
    const fs::path out = tmp_.path() / "exports" / "clip.mp4";
    served.ok("export_clip", {{"clipId", ids.clip_id},
                              {"outputPath", out.string()},
                              {"plan", export_plan(asset["id"], std::int64_t{1} << 31)}});
    // The answer to export_clip is not taken as the end of the export, so the test waits for the
    // file. It is measured as soon as it exists, which relies on nothing appearing under the
    // output path before the file is complete.
    ASSERT_TRUE(eventually([&] { return fs::exists(out); })) << "the export never ended";
    // The noise lasts from 3.648 s to the song's end at 4 s, so it stops 0.352 s into the clip.
    // The two windows end at 0.3 s and start at 0.45 s, which keeps the change itself and any
    // smearing by the sound codec out of both.
    EXPECT_GT(max_volume(out, 0.0, 0.3), -40.0);
    EXPECT_LT(max_volume(out, 0.45, 0.95), -60.0);
    EXPECT_EQ(served.stop(), 0);
}

// SQLite by default refuses a LIKE pattern of more than 50,000 bytes with an error. The test
// searches transcripts and library pictures with text around and far above that length and expects
// plain results. It then checks that short searches still ignore case and take wildcard characters
// literally.
TEST_F(HostileInput, SearchesLongerThanAnSqlPatternAreServed) {
    Served served(tmp_.path());
    // A transcription listed under its file's name, and a library picture.
    const fs::path talk = tmp_.path() / "outside" / "preview.wav";
    make({"-f", "lavfi", "-i", "sine=d=1:sample_rate=16000", talk.string()});
    const json meta = served.ok("probe_media", {{"path", talk.string()}});
    // The source is built from what probe_media reported, the way a caller would do it, with the
    // picture members null because the file holds nothing but sound.
    served.ok("create_transcription",
              {{"input",
                {{"source",
                  {{"type", "file"}, {"path", meta["path"]}, {"file_name", meta["file_name"]},
                   {"duration_secs", meta["duration_secs"]}, {"has_video", false}, {"width", nullptr},
                   {"height", nullptr}, {"fps", nullptr}, {"file_size_bytes", meta["file_size_bytes"]}}}}}});
    const fs::path picture = tmp_.path() / "outside" / "sunrise.png";
    make({"-f", "lavfi", "-i", "color=c=orange:s=64x64:d=1", "-frames:v", "1", picture.string()});
    const json asset = served.ok("import_asset_from_source",
                                 {{"kind", "image"}, {"source", {{"type", "file"}, {"path", picture.string()}}},
                                  {"muted", true}, {"requestId", "image"}});
    // A description and a tag longer than any pattern SQLite takes.
    const std::string long_text(60'000, 'd');
    served.ok("update_asset", {{"id", asset["id"]}, {"name", "Sunrise"}, {"description", "a " + long_text + " z"},
                               {"tags", {long_text}}});
    // One page of the image library for a query and a list of tags. ok() is used, so a search that
    // ends in an error fails the test and is not mistaken for an empty page.
    const auto page = [&](const std::string& query, const json& tags) {
        return served.ok("list_assets_page", {{"kind", "image"}, {"offset", 0}, {"limit", 10}, {"query", query},
                                              {"tags", tags}});
    };
    for (const std::size_t length : {std::size_t{49'999}, std::size_t{50'000}, std::size_t{1} << 20}) {
        // A wildcard at each end of a 49,999-character query would make a pattern of 50,001, so
        // the shortest length is already past the limit. No stored name, description or tag
        // contains a "q", so an empty list is the right answer at each length.
        const std::string query(length, 'q');
        SCOPED_TRACE(length);
        EXPECT_EQ(served.ok("list_transcripts", {{"offset", 0}, {"limit", 10}, {"query", query}}), json::array());
        EXPECT_EQ(served.ok("count_transcripts", {{"query", query}}), 0);
        EXPECT_EQ(page(query, json::array()), json::array());
    }
    // What contains the long text is found by it, in either letter case.
    EXPECT_EQ(page(std::string(59'000, 'D'), json::array()).size(), 1u);
    EXPECT_EQ(page("sunrise", {long_text}).size(), 1u);
    // One letter more than the stored tag must find nothing: tags are compared whole, and a
    // comparison of cut-off text would wrongly match here.
    EXPECT_EQ(page("", {long_text + "d"}).size(), 0u);
    // Short searches are as they were.
    EXPECT_EQ(served.ok("count_transcripts", {{"query", "PREVIEW"}}), 1);
    // In a LIKE pattern "_" stands for any one character, so an unescaped "previe_" would find
    // "preview". The expected 0 shows that it is searched for as a literal underscore.
    EXPECT_EQ(served.ok("count_transcripts", {{"query", "previe_"}}), 0);
    EXPECT_EQ(served.stop(), 0);
}

// Sends file sizes and cut times that do not fit the types they end up in. Sizes are refused as
// malformed arguments and cuts that start outside the song get a message for the user, while a cut
// that merely ends too late is shortened.
TEST_F(HostileInput, NumbersBeyondWhatAFileOrASongCanHoldAreTheCallersMistake) {
    Served served(tmp_.path());
    const fs::path dir = tmp_.path() / "outside";
    const fs::path media = dir / "talk.mp4";
    fs::copy_file(vorlane::test::make_media({.seconds = 2.0, .width = 160, .height = 120}), media);
    const json meta = served.ok("probe_video", {{"path", media.string()}});
    // SQLite's integers are signed and 64 bits wide. 2^63 is the first value that does not fit,
    // and 2^64 - 1 is the largest the unsigned type holds; cast to signed, they would turn into
    // the lowest negative number and -1.
    const std::uint64_t too_big[] = {std::uint64_t{1} << 63, std::numeric_limits<std::uint64_t>::max()};
    for (const std::uint64_t size : too_big) {
        // The source is valid apart from its size, so the refusal can come from nothing else.
        json video = file_source(meta);
        video["file_size_bytes"] = size;
        expect_rejected(served.call("create_job", {{"input", {{"source", video}, {"pipeline_config", job_settings()}}}}),
                        "expected a file size", "create_job " + std::to_string(size));
        json sound = video;
        sound.erase("file_size_bytes");
        // The source of a transcription also says whether the file has a picture. This one does,
        // so the video's width, height and frame rate can stay.
        sound["has_video"] = true;
        sound["file_size_bytes"] = size;
        expect_rejected(served.call("create_transcription", {{"input", {{"source", sound}}}}), "expected a file size",
                        "create_transcription " + std::to_string(size));
    }
    EXPECT_EQ(served.ok("count_videos", json::object()), 0);

    // A three-second song cut at times it does not have.
    const fs::path song = dir / "song.mp3";
    make({"-f", "lavfi", "-i", "sine=d=3", song.string()});
    // Returns the raw answer because the same import is expected to be refused for some cuts and
    // to succeed for others.
    const auto import = [&](const json& trim) {
        return served.call("import_asset_from_source", {{"kind", "song"},
                                                        {"source", {{"type", "file"}, {"path", song.string()}}},
                                                        {"trim", trim},
                                                        {"muted", false},
                                                        {"requestId", "r"}});
    };
    // What these cuts share is a start outside the three seconds: 2^63, 1e300 and 5 lie after the
    // end, and -1 lies before the beginning.
    const json outside[] = {json::array({std::uint64_t{1} << 63, std::numeric_limits<std::uint64_t>::max()}),
                            json::array({1e300, 1e308}), json::array({5, 10}), json::array({-1, 1})};
    for (const json& trim : outside) expect_refused(import(trim), i18n::Msg("error.library.rangeOutside"), trim.dump());
    // A part that runs past the end ends with the song.
    for (const json& trim : {json::array({0, 1e308}), json::array({1, 1e18})}) {
        // In milliseconds 1e308 s is beyond a double and 1e18 s is beyond a 64-bit integer, so
        // these ends also test the conversion.
        const auto answer = import(trim);
        ASSERT_EQ(answer.status, 200) << trim.dump() << " " << answer.body;
        // The expected length runs from the start of the cut to the song's end: 3000 ms for the
        // cut from 0 and 2000 ms for the one from 1 s. The tolerance of 100 ms is there because
        // MP3 stores sound in whole frames and encoders pad the ends.
        const double expected = 3000.0 - trim[0].get<double>() * 1000.0;
        EXPECT_NEAR(json::parse(answer.body)["duration_ms"].get<double>(), expected, 100.0) << trim.dump();
    }
    EXPECT_EQ(served.stop(), 0);
}

// A refusal of the caller's settings: 400, no support prompt, and a message
// that names what was wrong (the setting, or the file).
void expect_refused_naming(const Served::Answer& answer, const std::string& named, const std::string& what) {
    EXPECT_EQ(answer.status, 400) << what << ": " << answer.body;
    const json shown = json::parse(answer.body, nullptr, false);
    ASSERT_TRUE(shown.is_object()) << what << ": " << answer.body;
    EXPECT_FALSE(shown.value("support", true)) << what << ": " << answer.body;
    // Unlike expect_refused(), this looks for a part of the message, so one table can cover many
    // settings without repeating the wording. `named` must not be empty, as an empty string is
    // found in any message.
    EXPECT_THAT(shown.value("message", ""), HasSubstr(named)) << what;
}

// Takes one set of good settings, changes a single member per case and sends the result to
// create_job and then to create_rerun_job. Both commands go through the same two tables, so a new
// case is tested for first runs and reruns alike. Counts of videos and jobs show that refusals
// stored nothing.
TEST_F(HostileInput, AJobIsCreatedOnlyWithSettingsItCanRunWith) {
    Served served(tmp_.path());
    const fs::path outside = tmp_.path() / "outside";
    const fs::path media = outside / "talk.mp4";
    fs::copy_file(vorlane::test::make_media({.seconds = 2.0, .width = 160, .height = 120}), media);
    const json source = file_source(served.ok("probe_video", {{"path", media.string()}}));
    ASSERT_EQ(::mkfifo((outside / "pipe.png").c_str(), 0600), 0);
    make({"-f", "lavfi", "-i", "color=c=red:s=32x32", "-frames:v", "1", (outside / "logo.png").string()});
    // save_watermark answers with the path of the stored logo, which the accepted cases use below
    // as a job's watermark.
    const std::string saved_logo = served.ok("save_watermark", {{"path", (outside / "logo.png").string()}});
    // The form's own captions and branding, so that each member can be set.
    json full = job_settings();
    full["captions"] = {{"enabled", true}, {"x", 0.5}, {"y", 0.82}, {"size", 50},
                        {"style",
                         {{"base",
                           {{"font", "Anton"}, {"weight", 400}, {"uppercase", true}, {"color", "#ffffff"},
                            {"outline", {{"width", 0.06}, {"color", "#000000"}}},
                            {"shadow", {{"offset", 0.03}, {"color", "#000000"}, {"opacity", 0.5}}},
                            {"tracking", 0.01}}},
                          {"active", {{"color", "#ffd60a"}}}}}};
    full["branding"] = {{"watermark_path", nullptr}, {"x", 85}, {"y", 8}, {"size", 12}, {"opacity", 100}};
    // Works on a copy, so a case cannot leak into the next one. Indexing with a JSON pointer also
    // creates a missing last member, which is how /model and fillOpacity get in although `full`
    // has neither.
    const auto with = [&full](const std::string& pointer, const json& value) {
        json settings = full;
        settings[json::json_pointer(pointer)] = value;
        return settings;
    };
    const std::string long_font(300, 'f');
    // Each setting, with what the refusal names.
    const struct {
        std::string pointer;
        json value;
        // For a setting this is its dotted name, for a watermark it is the file, and for a range
        // it is the range itself as the message prints it, such as "[0, 1e+308]".
        std::string named;
    } refused[] = {
        {"/layout/ratio", "2:3", "layout.ratio"},
        {"/layout/ratio", "", "layout.ratio"},
        {"/layout/mode", "Diagonal", "layout.mode"},
        {"/layout/mode", "FACE", "layout.mode"},
        {"/layout/quality", "ultra", "layout.quality"},
        {"/layout/quality", "FULL_HD", "layout.quality"},
        {"/model", {{"provider", "gemini"}, {"model", "x"}}, "model.provider"},
        {"/model", {{"provider", "local"}, {"model", "zzz"}}, "model.model"},
        {"/model", {{"provider", "openai"}, {"model", "qwen3.5-9b"}}, "model.model"},
        {"/model", {{"provider", "local"}, {"model", "openai-sol"}}, "model.model"},
        {"/editing_style/music", "zzz", "editing_style.music"},
        {"/editing_style/color_effect", "zzz", "editing_style.color_effect"},
        {"/editing_style/color_effect", "Vivid", "editing_style.color_effect"},
        {"/captions/style/base/color", "not a colour", "captions.style.base.color"},
        {"/captions/style/base/color", "#fff", "captions.style.base.color"},
        {"/captions/style/base/outline", {{"width", 0.05}, {"color", "red"}}, "captions.style.base.outline.color"},
        {"/captions/style/active", {{"color", "#12345g"}}, "captions.style.active.color"},
        {"/captions/style/base/font", long_font, "captions.style.base.font"},
        {"/captions/style/base/weight", 100000, "captions.style.base.weight"},
        {"/captions/style/base/outline", {{"width", 1e9}, {"color", "#000000"}}, "captions.style.base.outline.width"},
        {"/captions/style/base/fillOpacity", -1, "captions.style.base.fillOpacity"},
        {"/captions/style/active", {{"sizeScale", 1e308}}, "captions.style.active.sizeScale"},
        {"/captions/x", 1e308, "captions.x"},
        {"/captions/y", -0.5, "captions.y"},
        {"/captions/size", 1000000000, "captions.size"},
        {"/captions/size", 2, "captions.size"},
        {"/detection/max_clips", -1, "detection.max_clips"},
        {"/detection/max_clips", 0, "detection.max_clips"},
        {"/detection/max_clips", 1000000000, "detection.max_clips"},
        {"/detection/max_clips", 2.5, "detection.max_clips"},
        {"/detection/max_clips", "5", "detection.max_clips"},
        {"/detection/clip_length", {60, 15}, "detection.clip_length"},
        {"/detection/clip_length", {30, 30}, "detection.clip_length"},
        {"/detection/clip_length", {15, 100000}, "detection.clip_length"},
        {"/branding/x", 1e308, "branding.x"},
        {"/branding/y", -1, "branding.y"},
        {"/branding/size", 1000000000, "branding.size"},
        {"/branding/opacity", 101, "branding.opacity"},
        {"/branding/watermark_path", (outside / "pipe.png").string(), (outside / "pipe.png").string()},
        {"/branding/watermark_path", "/etc/passwd", "/etc/passwd"},
        {"/branding/watermark_path", "/dev/zero", "/dev/zero"},
        {"/branding/watermark_path", "logo.png", "logo.png"},
        {"/branding/watermark_path", (outside / "folder.mp4").string(), "folder.mp4"},
        {"/range", {-1, 2}, "[-1, 2]"},
        {"/range", {1, 1}, "[1, 1]"},
        {"/range", {2, 1}, "[2, 1]"},
        {"/range", {50, 10}, "[50, 10]"},
        {"/range", {-100, 10}, "[-100, 10]"},
        {"/range", {5, 9}, "[5, 9]"},
        {"/range", {0, 3.5}, "[0, 3.5]"},
        {"/range", {0, 1e308}, "[0, 1e+308]"},
    };
    // The label is cut to 80 characters because some values are long, such as the 300-letter font
    // name.
    for (const auto& r : refused)
        expect_refused_naming(
            served.call("create_job", {{"input", {{"source", source}, {"pipeline_config", with(r.pointer, r.value)}}}}),
            r.named, "create_job " + r.pointer + " " + r.value.dump().substr(0, 80));
    // This count has to come before the accepted cases, which do create videos.
    EXPECT_EQ(served.ok("count_videos", json::object()), 0);

    // The settings the form sends, its bounds and choices included, are taken.
    const struct {
        // Several values are the counterpart of a refused one: size 10 against 2, or a range
        // ending at 2.4 s against one ending at 3.5 s in a two-second video, so a small overrun is
        // taken. Case counts for the quality, where "full_hd" passes and "FULL_HD" does not, but
        // not for the provider, which may also have blanks around it.
        std::string pointer;
        json value;
    } accepted[] = {
        {"/layout/ratio", "none"},
        {"/layout/mode", "fit"},
        {"/layout/mode", "Split"},
        {"/layout/quality", "full_hd"},
        {"/model", {{"provider", " OpenAI "}, {"model", "openai-sol"}}},
        {"/model", {{"provider", "openai"}, {"model", ""}}},
        {"/model", {{"provider", "local"}, {"model", "qwen3.5-9b"}}},
        {"/editing_style/music", "auto"},
        {"/editing_style/music", "None"},
        {"/editing_style/color_effect", "noir"},
        {"/editing_style/color_effect", "original"},
        {"/detection/max_clips", nullptr},
        {"/detection/max_clips", 1},
        {"/detection/max_clips", 100},
        {"/detection/clip_length", {0, 120}},
        {"/captions/x", 0},
        {"/captions/y", 1},
        {"/captions/size", 10},
        {"/captions/size", 100},
        {"/captions/style/base/font", ""},
        {"/captions/style/base/color", "#A0b1C2"},
        {"/branding/x", 100},
        {"/branding/size", 40},
        {"/branding/opacity", 0},
        {"/branding/watermark_path", saved_logo},
        {"/branding/watermark_path", nullptr},
        // A logo deleted from the Library since: the render leaves it out.
        {"/branding/watermark_path", (outside / "deleted.PNG").string()},
        {"/range", {0.5, 2.4}},
    };
    std::string video_id;
    for (const auto& a : accepted) {
        const auto answer =
            served.call("create_job", {{"input", {{"source", source}, {"pipeline_config", with(a.pointer, a.value)}}}});
        // An ASSERT, because the next line reads the video's id from the body. The id of the last
        // job created is the one the reruns use.
        ASSERT_EQ(answer.status, 200) << a.pointer << " " << a.value.dump() << " " << answer.body;
        video_id = json::parse(answer.body)["video_id"];
    }

    // A rerun is held to the same settings, its range to the video's length,
    // and stores nothing when refused.
    const auto jobs_of_video = [&] { return served.ok("get_video_details", {{"videoId", video_id}})["jobs"].size(); };
    // Counted after the loop above, as the video already has at least the job it was created with.
    const std::size_t jobs = jobs_of_video();
    for (const auto& r : refused)
        expect_refused_naming(
            served.call("create_rerun_job", {{"videoId", video_id}, {"pipelineConfig", with(r.pointer, r.value)}}),
            r.named, "create_rerun_job " + r.pointer + " " + r.value.dump().substr(0, 80));
    EXPECT_EQ(jobs_of_video(), jobs);
    for (const auto& a : accepted) {
        const auto answer =
            served.call("create_rerun_job", {{"videoId", video_id}, {"pipelineConfig", with(a.pointer, a.value)}});
        ASSERT_EQ(answer.status, 200) << "rerun " << a.pointer << " " << a.value.dump() << " " << answer.body;
    }
    // Each accepted rerun adds exactly one job. The number comes from the table itself, so adding
    // a case needs no change here.
    EXPECT_EQ(jobs_of_video(), jobs + std::size(accepted));
    EXPECT_EQ(served.stop(), 0);
}

// A preset's font sits at the top of a text style but under "base" in a caption style, so both
// kinds are tried with fonts that are an over-long string or no string at all. The style lists
// must stay empty until well-formed presets are saved.
TEST_F(HostileInput, AStylePresetsFontNameIsAShortText) {
    Served served(tmp_.path());
    // An object with 20,000 members stands where a short text belongs: wrong in type and large as
    // well.
    json many = json::object();
    for (int i = 0; i < 20'000; ++i) many["k" + std::to_string(i)] = i;
    const std::string long_name(100'000, 'f');
    const struct {
        std::string kind;
        json style;
    } refused[] = {
        {"text", {{"font", many}, {"weight", 400}, {"color", "#ffffff"}}},
        {"text", {{"font", long_name}, {"weight", 400}, {"color", "#ffffff"}}},
        {"text", {{"font", 12}, {"weight", 400}, {"color", "#ffffff"}}},
        {"caption", {{"base", {{"font", many}, {"weight", 400}, {"color", "#ffffff"}}}}},
        {"caption", {{"base", {{"font", json::array({"Anton"})}, {"weight", 400}, {"color", "#ffffff"}}}}},
        {"caption", {{"base", {{"font", long_name}, {"weight", 400}, {"color", "#ffffff"}}}}},
    };
    for (const auto& r : refused) {
        const auto answer = served.call("save_style_preset", {{"input", {{"name", "Big"}, {"kind", r.kind}, {"style", r.style}}}});
        // Checking for the word "font" alone lets one table serve both kinds, whose settings have
        // different full names. The label is cut short because some of these styles are hundreds
        // of kilobytes long.
        expect_refused_naming(answer, "font", r.kind + " " + r.style.dump().substr(0, 80));
    }
    for (const char* kind : {"text", "caption"})
        EXPECT_EQ(served.ok("list_style_presets", {{"kind", kind}}), json::array()) << kind;
    // What the page saves is kept.
    served.ok("save_style_preset", {{"input", {{"name", "Title"}, {"kind", "text"},
                                               {"style", {{"font", "Anton"}, {"weight", 700}, {"color", "#ffffff"}}}}}});
    served.ok("save_style_preset",
              {{"input", {{"name", "Bold"}, {"kind", "caption"},
                          {"style", {{"base", {{"font", "Anton"}, {"weight", 400}, {"color", "#ffffff"}}},
                                     {"active", {{"color", "#ffd60a"}}}}}}}});
    // Exactly one preset per kind also shows that none of the refused ones, which were all named
    // "Big", turned up later.
    for (const char* kind : {"text", "caption"})
        EXPECT_EQ(served.ok("list_style_presets", {{"kind", kind}}).size(), 1u) << kind;
    EXPECT_EQ(served.stop(), 0);
}

// A caption style saved as a preset is one a job takes: its CSS colours are
// kept as "#rrggbb", and a value no job could run with is refused, naming the
// setting and saying in words that it belongs to the style (the form has no
// control for it). The same style sent to create_job as it was is still
// refused there.
TEST_F(HostileInput, ASavedCaptionStyleIsOneAJobTakes) {
    Served served(tmp_.path());
    const fs::path media = tmp_.path() / "talk.mp4";
    fs::copy_file(vorlane::test::make_media({.seconds = 2.0, .width = 160, .height = 120}), media);
    const json source = file_source(served.ok("probe_video", {{"path", media.string()}}));
    // The colours are written in different CSS ways: a function, a name in mixed case with blanks,
    // and short hex forms with and without alpha. The other values are ones a job accepts, so
    // colour notation is the one thing that saving has to change.
    const json style = {
        {"base",
         {{"font", "Anton"},
          {"weight", 400},
          {"color", "rgb(255,0,0)"},
          {"outline", {{"width", 0.05}, {"color", " White "}}},
          {"shadow", {{"offset", 0.03}, {"color", "#0008"}, {"opacity", 0.5}}}}},
        {"active",
         {{"color", "hsl(120, 100%, 25%)"},
          {"box", {{"color", "#FD0"}, {"opacity", 1}, {"padX", 0.2}, {"padY", 0.1}, {"radius", 0.2}}}}}};
    const auto save = [&](const std::string& name, const json& s) {
        return served.call("save_style_preset", {{"input", {{"name", name}, {"kind", "caption"}, {"style", s}}}});
    };
    json settings = job_settings();
    // Position and size are left out. The job created from the saved style below succeeds without
    // them, so they are optional.
    settings["captions"] = {{"enabled", true}, {"style", style}};
    expect_refused_naming(served.call("create_job", {{"input", {{"source", source}, {"pipeline_config", settings}}}}),
                          "captions.style.base.color", "create_job with the style as sent");

    ASSERT_EQ(save("Red", style).status, 200);
    const json saved = served.ok("list_style_presets", {{"kind", "caption"}});
    // An ASSERT, because the next line takes the first element.
    ASSERT_EQ(saved.size(), 1u);
    const json& kept = saved[0]["style"];
    EXPECT_EQ(kept["base"]["color"], "#ff0000");
    EXPECT_EQ(kept["base"]["outline"]["color"], "#ffffff");
    // "#0008" is the short form with alpha: each digit is doubled to 00 00 00 88 and the alpha
    // pair is then dropped, as "#rrggbb" has no place for it.
    EXPECT_EQ(kept["base"]["shadow"]["color"], "#000000");
    // With full saturation and 25% lightness the strongest channel is 2 x 0.25 = 0.5. Hue 120 is
    // pure green, so green becomes 0.5 x 255 = 127.5, rounded to 128, or 80 in hex.
    EXPECT_EQ(kept["active"]["color"], "#008000");
    // The digits of "#FD0" are doubled to FF DD 00 and written in lower case.
    EXPECT_EQ(kept["active"]["box"]["color"], "#ffdd00");
    EXPECT_EQ(kept["base"]["font"], "Anton");
    // Passes the kept style on exactly as it was listed, closing the loop: what the preset list
    // returns is what create_job accepts.
    settings["captions"]["style"] = kept;
    const auto created = served.call("create_job", {{"input", {{"source", source}, {"pipeline_config", settings}}}});
    EXPECT_EQ(created.status, 200) << created.body;

    const struct {
        std::string pointer;
        json value;
        std::string named;
    } refused[] = {
        {"/base/color", "banana", "style.base.color"},
        {"/base/outline/color", "#12345g", "style.base.outline.color"},
        {"/base/tracking", 1.5, "style.base.tracking"},
        {"/base/weight", 5000, "style.base.weight"},
        {"/active/sizeScale", 9, "style.active.sizeScale"},
    };
    for (const auto& r : refused) {
        // Starts from the CSS style that was saved successfully above, so the one changed member
        // is the reason for the refusal.
        json changed = style;
        changed[json::json_pointer(r.pointer)] = r.value;
        const auto answer = save("Odd", changed);
        const std::string what = "save_style_preset " + r.pointer + " " + r.value.dump();
        expect_refused_naming(answer, r.named, what);
        expect_refused_naming(answer, "The form has no control for this part of a style", what);
    }
    // A "base" that is a number makes this no caption style at all, so it is rejected as a
    // malformed argument with a plain text, and not with the message about a setting.
    expect_rejected(save("Odd", {{"base", 5}}), "input.style", "a caption style that is none");
    // The one preset left is "Red": no attempt named "Odd" was stored.
    EXPECT_EQ(served.ok("list_style_presets", {{"kind", "caption"}}).size(), 1u);
    EXPECT_EQ(served.stop(), 0);
}

// Keeps a job running by having its download wait on a local web server, then tries to discard it
// several times. Each try must be refused and leave the job both not cancelled and still the
// running one. After cancel_pipeline has taken effect, the same discard succeeds.
TEST_F(HostileInput, DiscardingARunningJobIsRefusedAndItNeverReadsCancelledWhileItRuns) {
    // A link whose site holds the request: the job stays in its first stage
    // until it is cancelled.
    std::atomic<bool> release{false};
    vorlane::test::LoopbackServer site;
    site.server().Get("/talk.mp4", [&](const httplib::Request&, httplib::Response& res) {
        // The handler runs on the web server's thread and watches a flag the test sets, hence the
        // atomic. The deadline ends the wait even if the flag is never set.
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        while (!release && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        res.status = 404;
    });
    site.start();
    // Sets the flag however the test ends, a failed ASSERT included. Locals are destroyed in
    // reverse order, so this runs after `served` has gone and before `site` does; the handler can
    // then finish and does not keep the web server waiting until the hang guard. Its place between
    // the two declarations matters.
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = true; }
    } const released{release};
    Served served(tmp_.path());
    json settings = job_settings();
    // The link claims 600 seconds, so this range is valid and the job gets as far as the download.
    settings["range"] = {0, 120};
    const json source = {{"type", "url"}, {"url", site.base_url() + "/talk.mp4"}, {"title", "talk"},
                         {"duration_secs", 600}, {"width", 640}, {"height", 360}, {"fps", 25},
                         {"thumbnail_url", ""}, {"extractor", "generic"}};
    const std::string job_id = served.ok("create_job", {{"input", {{"source", source}, {"pipeline_config", settings}}}})["id"];
    served.ok("start_pipeline", {{"jobId", job_id}});
    // Repeated because a refused discard could still change the job's state, which the next round
    // or the status check after it would show.
    for (int attempt = 0; attempt < 3; ++attempt) {
        expect_refused(served.call("discard_job", {{"jobId", job_id}}), i18n::Msg("error.busy.runProcessing"), "discard");
        EXPECT_NE(served.ok("get_job", {{"jobId", job_id}})["status"], "cancelled");
        const json running = served.ok("get_running_job", json::object());
        EXPECT_TRUE(running.is_object() && running["id"] == job_id) << running.dump();
    }
    // Once it is stopped, it can be discarded.
    served.ok("cancel_pipeline", {{"jobId", job_id}});
    // Cancelling is not assumed to be finished when its answer arrives. Until the job has left the
    // running state a discard would be refused as above, so both views of it have to agree first.
    ASSERT_TRUE(eventually([&] {
        return served.ok("get_running_job", json::object()).is_null() &&
               served.ok("get_job", {{"jobId", job_id}})["status"] != "running";
    }));
    served.ok("discard_job", {{"jobId", job_id}});
    EXPECT_EQ(served.ok("get_job", {{"jobId", job_id}})["status"], "cancelled");
    EXPECT_EQ(served.stop(), 0);
}

// Runs a real face analysis with small generated models, then stops the server and searches the
// cache folder for names the inference runtime would leave behind.
TEST_F(HostileInput, InferenceWritesNothingOutsideTheDataFolder) {
    Served served(tmp_.path());
    const Seeded ids = seed(served, tmp_.path() / "media");
    const fs::path models = served.data_dir() / "assets" / "models";
    fs::create_directories(models);
    // The generated models are stored under the names the application looks for, and before the
    // analysis is requested.
    fs::copy_file(vorlane::test::generated_fixture("face_models.py", "yunet_full.onnx", {"yunet", "full"}),
                  models / pipeline::faces::kDetectorModel);
    fs::copy_file(vorlane::test::generated_fixture("face_models.py", "arcface_16.onnx", {"arcface", "16"}),
                  models / pipeline::faces::kEmbedderModel);
    served.ok("run_editor_analysis", {{"videoId", ids.video_id}, {"segments", {{{"start_ms", 0}, {"end_ms", 1500}}}}});
    const fs::path faces = served.data_dir() / "artifacts" / ids.video_id / "faces.json";
    // An ASSERT, because without this result no inference has run and the checks below would pass
    // without proving anything.
    ASSERT_TRUE(eventually([&] { return fs::exists(faces); })) << "no face analysis";
    // Stopped before the folder is listed, so files written on exit are seen too and nothing
    // changes while the iterator walks.
    EXPECT_EQ(served.stop(), 0);
    // The caches and the temporary folder (both ROOT/cache here) hold nothing
    // of the inference runtime's.
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(tmp_.path() / "cache")) left.push_back(e.path().string());
    // The full paths are searched, so a folder of that name is found as well as a file. Collecting
    // them first lets a failure print everything that was left.
    EXPECT_THAT(left, ::testing::Not(::testing::Contains(HasSubstr("Microsoft"))));
    EXPECT_THAT(left, ::testing::Not(::testing::Contains(HasSubstr("mat-debug"))));
    EXPECT_THAT(left, ::testing::Not(::testing::Contains(HasSubstr(".ses"))));
}

}  // namespace
}  // namespace vorlane::app::test
