// Every page command against hostile arguments, through the real executable
// in serve mode as the page calls it: wrong types, the 64-bit extremes, huge
// and non-finite numbers, NaN-like and 1 MB strings, "../" ids, NUL and
// control characters, nested objects, and paths that lead out of the place
// the user chose (relative, cut at a NUL, through a link). Every answer is
// 200 or a clear 4xx that names the caller's mistake (never one that asks the
// user to contact support), no call hangs, the process lives, and nothing
// outside its data folder changes.
//
// The process runs with HOME, the XDG folders and its working folder inside
// the test's own folder, without a display or a session bus, and with every
// service address (service API, asset host, hosted model) on a closed
// loopback port, so no call reaches the user's environment or the network.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "app_fixture.h"
#include "second_start.h"
#include "served.h"
#include "app/command_table.h"
#include "router/task_pool.h"
#include "config/artifacts.h"
#include "config/process.h"
#include "db/db.h"
#include "base/text.h"
#include "domain/active_speaker.h"
#include "domain/faces.h"
#include "i18n/msg.h"
#include "json/record.h"
#include "support/testkit.h"

namespace vorlane::app::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The argument names of every command, in the order the command reads them.
// A command registered without an entry here fails the coverage test.
const std::map<std::string, std::vector<std::string>> kFields = {
    {"about_info", {}},
    {"asset_tags", {"kind"}},
    {"assets_status", {}},
    {"calibration_status", {}},
    {"cancel_export", {"clipId"}},
    {"cancel_pipeline", {"jobId"}},
    {"check_for_update", {}},
    {"check_online", {}},
    {"clear_cache", {}},
    {"clear_openai_api_key", {}},
    {"count_transcripts", {"query"}},
    {"count_videos", {}},
    {"create_job", {"input"}},
    {"create_prompt_preset", {"kind", "promptText"}},
    {"create_rerun_job", {"videoId", "pipelineConfig"}},
    {"create_support_ticket", {"kind", "subject", "body", "includeDiagnostics", "images"}},
    {"create_transcription", {"input"}},
    {"default_llm_model", {}},
    {"default_prompt", {"kind"}},
    {"delete_asset", {"id"}},
    {"delete_clip_draft", {"clipId"}},
    {"delete_config_preset", {"id"}},
    {"delete_font", {"family"}},
    {"delete_job", {"jobId"}},
    {"delete_prompt_preset", {"id"}},
    {"delete_style_preset", {"id"}},
    {"delete_transcription", {"videoId"}},
    {"delete_video", {"videoId"}},
    {"delete_watermark", {"path"}},
    {"discard_job", {"jobId"}},
    {"download_assets", {}},
    {"download_clip", {"clipId", "destPath"}},
    {"download_clips", {"clipIds", "destDir"}},
    {"export_clip", {"clipId", "outputPath", "plan", "quality"}},
    {"forget_censor_word", {"word"}},
    {"get_active_job", {"scope"}},
    {"get_clip", {"clipId"}},
    {"get_clip_draft", {"clipId"}},
    {"get_clip_plan", {"clipId"}},
    {"get_cut_snap_window_ms", {}},
    {"get_faces_range", {"videoId", "startMs", "endMs"}},
    {"get_filmstrip", {"videoId", "intervalMs", "startMs", "endMs"}},
    {"get_job", {"jobId"}},
    {"get_music_gain", {"videoId", "assetId", "ranges"}},
    {"get_peaks", {"videoId"}},
    {"get_pipeline_stages", {"jobId"}},
    {"get_running_job", {}},
    {"get_speaker_timeline", {"videoId", "startMs", "endMs"}},
    {"get_stage_timings", {"jobId"}},
    {"get_transcript", {"videoId"}},
    {"get_transcript_details", {"videoId"}},
    {"get_ui_locale", {}},
    {"get_video", {"videoId"}},
    {"get_video_details", {"videoId"}},
    {"get_waveform", {"videoId", "width", "startMs", "endMs"}},
    {"import_asset_from_source", {"kind", "source", "trim", "muted", "requestId"}},
    {"install_update", {}},
    {"list_assets", {"kind"}},
    {"list_assets_page", {"kind", "offset", "limit", "query", "tags"}},
    {"list_censor_words", {}},
    {"list_config_presets", {}},
    {"list_fonts", {}},
    {"list_llm_models", {}},
    {"list_prompt_presets", {"kind"}},
    {"list_style_presets", {"kind"}},
    {"list_support_tickets", {}},
    {"list_transcripts", {"offset", "limit", "query"}},
    {"list_videos", {"offset", "limit"}},
    {"list_watermarks", {}},
    {"mark_support_read", {"ticketId"}},
    {"note_update", {"note"}},
    {"open_url", {"url"}},
    {"openai_key_status", {}},
    {"path_kind", {"path"}},
    {"pick_path", {"mode", "title"}},
    {"plan_follow", {"videoId", "range", "aspectPx", "dims", "target"}},
    {"plan_preset_follows", {"videoId", "range", "frames", "intents", "out", "dims"}},
    {"post_support_message", {"ticketId", "body", "images"}},
    {"probe_media", {"path"}},
    {"probe_url", {"url"}},
    {"probe_video", {"path"}},
    {"remember_censor_words", {"words"}},
    {"render_transcript", {"videoId", "format", "options", "maxChars"}},
    {"run_calibration", {"force"}},
    {"run_editor_analysis", {"videoId", "segments"}},
    {"save_clip_draft", {"clipId", "draft"}},
    {"save_config_preset", {"input"}},
    {"save_font", {"path"}},
    {"save_style_preset", {"input"}},
    {"save_transcript", {"videoId", "format", "options", "destPath"}},
    {"save_watermark", {"path"}},
    {"set_default_llm_model", {"model"}},
    {"set_openai_api_key", {"key"}},
    {"set_ui_locale", {"locale"}},
    {"start_pipeline", {"jobId"}},
    {"storage_usage", {}},
    {"support_diagnostics", {}},
    {"support_thread", {"ticketId"}},
    {"support_unread_count", {}},
    {"test_emit_event", {"event", "payload"}},
    {"test_mark_running", {"jobId", "stage", "progress"}},
    {"test_openai_api_key", {}},
    {"test_seed_clip", {"jobId", "preview", "peaksWav", "transcript", "segments", "output"}},
    {"update_asset", {"id", "name", "description", "tags"}},
    {"update_transcript_edits", {"videoId", "edits"}},
};

// Left out of the sweep, with cases of their own below: a calibration runs
// the analysis models for minutes whenever "force" is a boolean.
const std::set<std::string> kOwnCases = {"run_calibration"};

json nested(int depth) {
    json v = "bottom";
    for (int i = 0; i < depth; ++i) v = json{{"a", v}};
    return v;
}

class CommandEdges : public ::testing::Test {
protected:
    vorlane::test::TempDir tmp_;
};

TEST(CommandEdgesTable, NamesEveryRegisteredCommand) {
    vorlane::test::ScopedDataDir data;
    vorlane::test::ScopedEnv commands("VORLANE_TEST_COMMANDS", "1");
    reset_process_globals();
    router::AppState state;
    std::ostringstream err;
    ASSERT_TRUE(setup(state, err));
    router::Router router;
    router::TaskPool pool;
    register_commands(router, pool, state);
    std::vector<std::string> tabled;
    for (const auto& [name, fields] : kFields) tabled.push_back(name);
    EXPECT_EQ(router.names(), tabled);
    reset_process_globals();
}

TEST_F(CommandEdges, EveryCommandAnswersHostileArgumentsClearlyAndTouchesNothingOutside) {
    const fs::path root = tmp_.path();
    Served served(root);
    const Seeded ids = seed(served, root / "media");

    // The user's files outside the data folder: a file, a link to it, a
    // folder, and the names an escaped write would take.
    const fs::path outside = root / "outside";
    std::ofstream(outside / "victim.mp4") << "the user's own file";
    std::ofstream(outside / "victim.part.mp4") << "another of the user's files";
    fs::create_symlink(outside / "victim.mp4", outside / "link.mp4");
    fs::create_symlink(outside / "gone.mp4", outside / "dangling.mp4");
    const std::set<fs::path> inside = {root / "data", root / "exports", root / "cache", root / "home",
                                       root / "config", root / "run"};
    const auto before = snapshot(root, inside);

    const std::string big(1 << 20, 'x');
    const std::string o = outside.string();
    const std::vector<std::pair<std::string, json>> hostile = {
        {"null", nullptr},
        {"true", true},
        {"false", false},
        {"0", 0},
        {"-1", -1},
        {"int64 max", kMax},
        {"int64 min", kMin},
        {"uint64 max", std::numeric_limits<std::uint64_t>::max()},
        {"1e308", 1e308},
        {"-1e308", -1e308},
        {"1e39", 1e39},
        {"-0.0", -0.0},
        {"0.5", 0.5},
        {"\"NaN\"", "NaN"},
        {"\"Infinity\"", "Infinity"},
        {"\"-1e999\"", "-1e999"},
        {"empty", ""},
        {"blank", "   "},
        {"1 MB", big},
        {"../", "../../../../../../etc/passwd"},
        {"..", ".."},
        {"root", "/"},
        {"relative", "rel/x.mp4"},
        {"escape", "../../escaped.mp4"},
        {"nul", std::string("a\0b", 3)},
        {"nul path", o + "/victim.mp4" + std::string(1, '\0') + ".mp4"},
        {"controls", "line\nbreak\r\ttab\x01\x1b[31m\x7f"},
        {"C1", "\xc2\x85\xc2\x9b"},
        {"link path", o + "/link.mp4"},
        {"dangling link", o + "/dangling.mp4"},
        {"missing folder", o + "/missing/x.mp4"},
        {"unknown uuid", "00000000-0000-4000-8000-000000000000"},
        {"format", "%s%n%x%%"},
        {"sql", "' OR 1=1; DROP TABLE clip; --"},
        {"[]", json::array()},
        {"[extremes]", {kMin, kMax}},
        {"{}", json::object()},
        {"range extremes", {{"start_ms", kMin}, {"end_ms", kMax}}},
        {"nested 60", nested(60)},
        {"mixed", {{"type", "file"}, {"path", o + "/link.mp4"}, {"kind", {1, "x", nullptr}}}},
    };
    // Well-formed values for the arguments around the hostile one, so that
    // arguments read after it are reached too.
    const std::map<std::string, json> plausible = {
        {"videoId", ids.video_id},
        {"clipId", ids.clip_id},
        {"jobId", ids.job_id},
        {"clipIds", {ids.clip_id}},
        {"startMs", 0},
        {"endMs", 1500},
        {"intervalMs", 1000},
        {"width", 100},
        {"offset", 0},
        {"limit", 10},
        {"query", "a"},
        {"outputPath", (root / "exports" / "export.mp4").string()},
        {"destPath", (root / "exports" / "saved.mp4").string()},
        {"destDir", (root / "exports").string()},
        {"plan", plan_json()},
        {"format", "txt"},
        {"options", json::object()},
        {"range", {{"start_ms", 0}, {"end_ms", 1500}}},
        {"aspectPx", 0.5625},
        {"dims", {160, 120}},
        {"out", {1080, 1920}},
        {"target", {{"kind", "speaker"}}},
        {"frames", json::array()},
        {"intents", json::array()},
        {"segments", {{{"start_ms", 0}, {"end_ms", 1000}}}},
        {"kind", "image"},
        {"body", "text"},
        {"subject", "text"},
        {"images", json::array()},
        {"includeDiagnostics", false},
        {"ticketId", "1"},
        {"ranges", {{{"start_ms", 0}, {"end_ms", 1000}}}},
        {"assetId", "00000000-0000-4000-8000-000000000000"},
    };

    struct Call {
        std::string command;
        std::string field;
        std::string value;
        json payload;
    };
    std::vector<Call> calls;
    for (const auto& [command, fields] : kFields) {
        if (kOwnCases.contains(command)) continue;
        if (fields.empty()) {
            calls.push_back({command, "-", "{}", json::object()});
            calls.push_back({command, "-", "stray 1 MB", {{"stray", big}}});
            continue;
        }
        for (const std::string& field : fields)
            for (const auto& [label, value] : hostile) {
                calls.push_back({command, field, label, {{field, value}}});
                if (fields.size() == 1) continue;
                json around = json::object();
                for (const std::string& other : fields)
                    if (const auto it = plausible.find(other); it != plausible.end()) around[other] = it->second;
                around[field] = value;
                calls.push_back({command, field, label + " among well-formed", std::move(around)});
            }
    }

    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::map<int, std::size_t> by_status;
    std::size_t support = 0;
    std::vector<std::string> faults;
    std::chrono::milliseconds longest{0};
    std::string longest_call;
    // Every answer that asks the user to contact support counts as a fault:
    // outside input is the caller's mistake.
    const auto sweep_start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            httplib::Client client = served.client();
            for (std::size_t i = next++; i < calls.size(); i = next++) {
                const Call& c = calls[i];
                const auto answer =
                    served.call(client, c.command, c.payload.dump(-1, ' ', false, json::error_handler_t::replace));
                const std::string where = c.command + " " + c.field + "=" + c.value;
                const json shown = json::parse(answer.body, nullptr, false);
                const bool asks_support = answer.status != 200 && shown.is_object() && shown.value("support", false);
                std::lock_guard lock(mutex);
                ++by_status[answer.status];
                if (answer.took > longest) {
                    longest = answer.took;
                    longest_call = where;
                }
                if (answer.status == 0)
                    faults.push_back(where + ": no answer within " + std::to_string(std::chrono::seconds(kHangGuard).count()) + " s");
                else if (answer.status != 200 && (answer.status < 400 || answer.status > 499))
                    faults.push_back(where + ": status " + std::to_string(answer.status) + " " + excerpt_of(answer.body));
                else if (answer.status != 200 && answer.body.size() < 3)
                    faults.push_back(where + ": a refusal without a message");
                if (asks_support) {
                    ++support;
                    faults.push_back(where + ": outside input answered as our fault: " + excerpt_of(answer.body));
                }
            }
        });
    for (auto& w : workers) w.join();
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - sweep_start);

    std::size_t refused = 0;
    for (const auto& [status, count] : by_status)
        if (status >= 400 && status <= 499) refused += count;
    std::cout << "[sweep] " << calls.size() << " calls over " << kFields.size() - kOwnCases.size()
              << " commands in " << took.count() << " s: " << by_status[200] << " 200, " << refused << " 4xx ("
              << support << " asking for support), " << by_status[500]
              << " 500, " << by_status[0] << " unanswered; longest " << longest.count() << " ms (" << longest_call
              << ")\n";
    for (const std::string& f : faults) ADD_FAILURE() << f;

    // The process lives and still answers.
    ASSERT_TRUE(served.alive());
    EXPECT_EQ(served.ok("get_ui_locale", json::object()), "en");

    // Nothing outside the data folder changed: not the user's files, not the
    // working folder, not the test's media.
    const auto after = snapshot(root, inside);
    EXPECT_EQ(after, before);
    std::ifstream victim(outside / "victim.mp4");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "the user's own file");

    EXPECT_EQ(served.stop(), 0);
}

TEST_F(CommandEdges, LongRunningCommandsRefuseMalformedArgumentsBeforeStarting) {
    Served served(tmp_.path());
    for (const json& force : {json("yes"), json(1), json::object(), json::array({true})}) {
        const auto answer = served.call("run_calibration", {{"force", force}});
        EXPECT_EQ(answer.status, 400) << force.dump() << " " << answer.body;
        // Refused where the argument is read, before anything started.
        EXPECT_THAT(answer.body, ::testing::HasSubstr("invalid args `force`")) << force.dump();
    }
    EXPECT_EQ(served.stop(), 0);
}

// Two people on screen for the first two seconds, the second one speaking
// from 1 s on: "faces.json" and "active_speaker.json" of the video, with
// `box_x` as the first box's x as written in the file.
void write_analysis(const fs::path& data_dir, const std::string& video_id, const std::string& box_x = "0.1") {
    const fs::path dir = data_dir / "artifacts" / video_id;
    fs::create_directories(dir);
    auto track = [&](int id, const std::string& x) {
        std::string points;
        for (int t = 0; t <= 2000; t += 200) {
            if (!points.empty()) points += ",";
            points += R"({"ts_ms":)" + std::to_string(t) + R"(,"bbox":{"x":)" + x + R"(,"y":0.2,"w":0.2,"h":0.3}})";
        }
        return R"({"id":)" + std::to_string(id) + R"(,"person_id":)" + std::to_string(id) +
               R"(,"observations":[],"path":[)" + points + R"(],"is_primary":false,"primary_score":0.5})";
    };
    std::ofstream(dir / "faces.json") << R"({"video_id":")" << video_id << R"(","model":"m","sample_fps":5,"tracks":[)"
                                      << track(1, box_x) << "," << track(2, "0.6") << "]}";
    std::string scores1, scores2;
    for (int t = 0; t <= 2000; t += 40) {
        const std::string sep = t == 0 ? "" : ",";
        scores1 += sep + R"({"ts_ms":)" + std::to_string(t) + R"(,"speaking":)" + (t < 1000 ? "0.9" : "0.1") + "}";
        scores2 += sep + R"({"ts_ms":)" + std::to_string(t) + R"(,"speaking":)" + (t < 1000 ? "0.1" : "0.9") + "}";
    }
    std::ofstream(dir / "active_speaker.json")
        << R"({"video_id":")" << video_id << R"(","model":"m","sample_fps":25,"tracks":[)"
        << R"({"track_id":1,"person_id":1,"scores":[)" << scores1 << R"(],"mean_score":0.5},)"
        << R"({"track_id":2,"person_id":2,"scores":[)" << scores2 << R"(],"mean_score":0.5}]})";
}

TEST_F(CommandEdges, PageRangesOfAnyWidthAnswerAtOnce) {
    Served served(tmp_.path());
    const Seeded ids = seed(served, tmp_.path() / "media");
    write_analysis(served.data_dir(), ids.video_id);

    // The turns of a whole range, and of ranges reaching the 64-bit limits,
    // eight at a time (as many as the bridge has call threads). A walk over
    // the grid points of such a width would never end: each call must answer
    // within the hang guard of the client.
    const json turns = served.ok("get_speaker_timeline", {{"videoId", ids.video_id}, {"startMs", 0}, {"endMs", 2000}});
    // The most screen time first (a tie: the larger id), then the scores.
    EXPECT_EQ(turns, json::parse(R"([{"start_ms":0,"person_id":2},{"start_ms":0,"person_id":1},)"
                                 R"({"start_ms":1000,"person_id":2}])"));
    const std::pair<std::int64_t, std::int64_t> extremes[] = {{0, kMax}, {kMin, kMax}, {kMin, 0}, {kMax - 1, kMax},
                                                              {-1000000, kMax}, {0, kMax - 100}, {kMin, kMin + 1}, {5, kMax}};
    std::vector<std::thread> callers;
    std::vector<Served::Answer> answers(std::size(extremes));
    for (std::size_t i = 0; i < std::size(extremes); ++i)
        callers.emplace_back([&, i] {
            answers[i] = served.call("get_speaker_timeline", {{"videoId", ids.video_id},
                                                             {"startMs", extremes[i].first},
                                                             {"endMs", extremes[i].second}});
        });
    for (auto& c : callers) c.join();
    for (std::size_t i = 0; i < std::size(extremes); ++i) {
        EXPECT_EQ(answers[i].status, 200) << i << " " << answers[i].body;
    }
    // From 0 on, the same turns as the exact range.
    EXPECT_EQ(json::parse(answers[0].body), turns);
    EXPECT_EQ(served.ok("get_ui_locale", json::object()), "en");

    // The filmstrip of a window that ends near the 64-bit limit: the frames
    // of the video's two seconds, not an empty success.
    const json strip = served.ok("get_filmstrip",
                                 {{"videoId", ids.video_id}, {"intervalMs", 1000}, {"startMs", 0}, {"endMs", kMax - 10}});
    EXPECT_GE(strip["frames"].size(), 2u) << strip.dump();
    EXPECT_EQ(served.stop(), 0);
}

TEST_F(CommandEdges, StoredNumbersOutsideTheirRangeAreAClearError) {
    Served served(tmp_.path());
    const Seeded ids = seed(served, tmp_.path() / "media");
    // 1e39 does not fit a float: it would read as infinity.
    write_analysis(served.data_dir(), ids.video_id, "1e39");
    const std::string unreadable = i18n::Msg("error.data.unreadable").render(i18n::Locale::En);
    for (const char* command : {"get_speaker_timeline", "get_faces_range"}) {
        const auto answer =
            served.call(command, {{"videoId", ids.video_id}, {"startMs", 0}, {"endMs", 2000}});
        EXPECT_EQ(answer.status, 400) << command << " " << answer.body;
        EXPECT_THAT(answer.body, ::testing::HasSubstr(unreadable)) << command;
    }
    const auto follow = served.call("plan_follow", {{"videoId", ids.video_id},
                                                    {"range", {{"start_ms", 0}, {"end_ms", 2000}}},
                                                    {"aspectPx", 0.5625},
                                                    {"dims", {160, 120}},
                                                    {"target", {{"kind", "speaker"}}}});
    EXPECT_EQ(follow.status, 400) << follow.body;
    EXPECT_EQ(served.stop(), 0);
}

TEST_F(CommandEdges, WrongErrorKindsAreNowTheRightOnes) {
    Served served(tmp_.path());
    const Seeded ids = seed(served, tmp_.path() / "media");
    auto shown = [](const std::string& body) { return json::parse(body); };

    // A draft for a clip that does not exist: not found, no support prompt.
    const auto draft = served.call("save_clip_draft", {{"clipId", "00000000-0000-4000-8000-000000000000"},
                                                       {"draft", {{"segments", json::array()}}}});
    ASSERT_EQ(draft.status, 400) << draft.body;
    EXPECT_EQ(shown(draft.body)["message"], i18n::Msg("error.notFound.clip").render(i18n::Locale::En));
    EXPECT_EQ(shown(draft.body)["support"], false);
    EXPECT_EQ(served.ok("save_clip_draft", {{"clipId", ids.clip_id}, {"draft", {{"a", 1}}}})["clip_id"], ids.clip_id);

    // A filmstrip interval of zero or less: invalid input, no support prompt.
    for (const std::int64_t interval : {std::int64_t{0}, std::int64_t{-1000}, kMin}) {
        const auto strip = served.call("get_filmstrip", {{"videoId", ids.video_id}, {"intervalMs", interval},
                                                         {"startMs", 0}, {"endMs", 1000}});
        ASSERT_EQ(strip.status, 400) << strip.body;
        EXPECT_EQ(shown(strip.body)["message"], i18n::Msg("error.filmstrip.interval").render(i18n::Locale::En));
        EXPECT_EQ(shown(strip.body)["support"], false);
    }

    // Input only a broken page sends is still the caller's mistake: a logo to
    // delete outside the logos folder, an install with nothing offered, a
    // filmstrip window that ends before it starts or holds more pictures than
    // one strip shows.
    const std::string logos = (served.data_dir() / "logos").string();
    const struct {
        std::string command;
        json args;
        i18n::Msg message;
    } mistakes[] = {
        {"delete_watermark", {{"path", "/etc/passwd"}},
         i18n::Msg("error.watermark.notSaved").with("path", "/etc/passwd")},
        {"delete_watermark", {{"path", logos + "/../vorlane.db"}},
         i18n::Msg("error.watermark.notSaved").with("path", logos + "/../vorlane.db")},
        {"delete_watermark", {{"path", "logo.png"}}, i18n::Msg("error.watermark.notSaved").with("path", "logo.png")},
        {"install_update", json::object(), i18n::Msg("error.update.nothingPending")},
        {"get_filmstrip", {{"videoId", ids.video_id}, {"intervalMs", 1000}, {"startMs", 1500}, {"endMs", 500}},
         i18n::Msg("error.filmstrip.window")},
        {"get_filmstrip", {{"videoId", ids.video_id}, {"intervalMs", 1000}, {"startMs", 0}, {"endMs", kMin}},
         i18n::Msg("error.filmstrip.window")},
    };
    for (const auto& m : mistakes) {
        const auto answer = served.call(m.command, m.args);
        ASSERT_EQ(answer.status, 400) << m.command << " " << answer.body;
        EXPECT_EQ(shown(answer.body)["message"], m.message.render(i18n::Locale::En)) << m.command << " " << m.args;
        EXPECT_EQ(shown(answer.body)["support"], false) << m.command << " " << m.args;
    }
    // The data folder is as it was.
    EXPECT_TRUE(fs::exists(served.data_dir() / "vorlane.db"));
    EXPECT_EQ(served.stop(), 0);
}

TEST_F(CommandEdges, WritersSaveOnlyWhereTheUserChose) {
    const fs::path root = tmp_.path();
    Served served(root);
    const Seeded ids = seed(served, root / "media");
    const fs::path outside = root / "outside";
    std::ofstream(outside / "victim.mp4") << "the user's own file";
    fs::create_symlink(outside / "victim.mp4", outside / "link.mp4");
    fs::create_symlink(outside / "gone.mp4", outside / "dangling.mp4");
    const std::set<fs::path> inside = {root / "data", root / "exports", root / "cache", root / "home",
                                       root / "config", root / "run"};
    const auto before = snapshot(root, inside);

    const std::string o = outside.string();
    const struct {
        std::string path;
        std::string key;
    } refused[] = {
        {"rel/x.mp4", "error.path.unusable"},
        {"../../escaped.mp4", "error.path.unusable"},
        {"escaped.mp4", "error.path.unusable"},
        {o + "/victim.mp4" + std::string(1, '\0') + ".mp4", "error.path.unusable"},
        {o + "/line\nbreak.mp4", "error.path.unusable"},
        {o + "/link.mp4", "error.path.link"},
        {o + "/dangling.mp4", "error.path.link"},
        {o + "/folder.mp4", "error.path.notFile"},
        {o + "/missing/x.mp4", "error.path.noFolder"},
    };
    const json transcript_options = json::object();
    for (const auto& c : refused) {
        const std::vector<std::pair<std::string, json>> calls = {
            {"download_clip", {{"clipId", ids.clip_id}, {"destPath", c.path}}},
            {"export_clip", {{"clipId", ids.clip_id}, {"outputPath", c.path}, {"plan", plan_json()}}},
            {"save_transcript",
             {{"videoId", ids.video_id}, {"format", "txt"}, {"options", transcript_options}, {"destPath", c.path}}},
        };
        for (const auto& [command, args] : calls) {
            const auto answer = served.call(command, args);
            EXPECT_EQ(answer.status, 400) << command << " " << c.key << " " << answer.body;
            const std::string head = i18n::Msg(c.key).with("path", "").render(i18n::Locale::En);
            const std::string start = head.substr(0, head.find("\u201c"));
            EXPECT_THAT(answer.body, ::testing::HasSubstr(start)) << command << " " << c.key;
        }
    }
    for (const std::string& dir : {std::string("rel"), std::string("../.."), o + "/missing", o + "/victim.mp4",
                                   o + "/x\ny"}) {
        const auto answer = served.call("download_clips", {{"clipIds", {ids.clip_id}}, {"destDir", dir}});
        EXPECT_EQ(answer.status, 400) << dir << " " << answer.body;
    }
    // Cut at a NUL, a read path names another file: refused.
    for (const char* command : {"probe_media", "probe_video"}) {
        const auto answer =
            served.call(command, {{"path", (root / "media" / "preview.mp4").string() + std::string(1, '\0') + "x"}});
        EXPECT_EQ(answer.status, 400) << command << " " << answer.body;
    }

    EXPECT_EQ(snapshot(root, inside), before);

    // The well-formed destinations work, and replace only themselves.
    const fs::path saved = root / "exports" / "mine.mp4";
    std::ofstream(saved) << "older";
    EXPECT_EQ(served.ok("download_clip", {{"clipId", ids.clip_id}, {"destPath", saved.string()}}), saved.string());
    EXPECT_GT(fs::file_size(saved), 1000u);
    const json both = served.ok("download_clips", {{"clipIds", {ids.clip_id}}, {"destDir", (root / "exports").string()}});
    EXPECT_EQ(both["saved"].size(), 1u);
    const fs::path text = root / "exports" / "words.txt";
    served.ok("save_transcript",
              {{"videoId", ids.video_id}, {"format", "txt"}, {"options", transcript_options}, {"destPath", text.string()}});
    std::ifstream words(text);
    EXPECT_THAT(std::string(std::istreambuf_iterator<char>(words), {}), ::testing::HasSubstr("Hello there"));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root / "exports")) names.push_back(e.path().filename().string());
    EXPECT_EQ(names.size(), 3u) << "no temporary file is left beside them";
    EXPECT_EQ(served.stop(), 0);
}

// A caption track of one word in `font`, for an export's plan.
json caption_in(const std::string& font) {
    return {{"tl_start_ms", 0},
            {"tl_end_ms", 1000},
            {"x", 0.5},
            {"y", 0.8},
            {"size", 50},
            {"style", {{"base", {{"font", font}, {"weight", 700}, {"color", "#ffffff"}}}}},
            {"pages", {{{"start_ms", 0}, {"end_ms", 1000}, {"words", {{{"text", "Hello"}, {"start_ms", 0}, {"end_ms", 1000}}}}}}}};
}

// The clip's title, as a user's edit would leave it, written through the
// database file while the application runs.
void set_clip_title(const Served& served, const std::string& clip_id, const std::string& title) {
    auto db = db::Db::open(served.data_dir() / "vorlane.db");
    ASSERT_TRUE(db) << db.error().technical_text();
    db::Conn conn = db->lock();
    ASSERT_TRUE(conn.execute("UPDATE clip SET title = ?1 WHERE id = ?2", {title, clip_id}));
}

// The entries of a folder whose names start with a full stop: what a writer
// leaves beside the user's files while it works.
std::vector<std::string> hidden_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const std::string& name : vorlane::test::names_in(folder))
        if (name.starts_with(".")) out.push_back(name);
    return out;
}

json export_args(const Seeded& ids, const fs::path& output) {
    return {{"clipId", ids.clip_id}, {"outputPath", output.string()}, {"plan", plan_json()}};
}

// Names of 255 bytes, the most a name may have, and a clip title of 80
// three-byte characters: every writer takes them, and leaves nothing else.
TEST_F(CommandEdges, WritersTakeTheLongestNamesTheSystemAllows) {
    const fs::path root = tmp_.path();
    Served served(root);
    const Seeded ids = seed(served, root / "media");
    EventStream events(served);
    const fs::path exports = root / "exports";

    const fs::path copied = exports / (std::string(251, 'd') + ".mp4");
    EXPECT_EQ(served.call("download_clip", {{"clipId", ids.clip_id}, {"destPath", copied.string()}}).status, 200);
    const fs::path words = exports / (std::string(251, 't') + ".txt");
    EXPECT_EQ(served.call("save_transcript", {{"videoId", ids.video_id}, {"format", "txt"}, {"options", json::object()},
                                              {"destPath", words.string()}})
                  .status,
              200);
    const fs::path exported = exports / (std::string(251, 'e') + ".mp4");
    const auto started = served.start_export(export_args(ids, exported));
    EXPECT_EQ(started.status, 200) << started.body;
    if (started.status == 200) {
        EXPECT_EQ(events.wait_for_exports(1), "completed");
    }

    std::string title;
    for (int i = 0; i < 80; ++i) title += "\u5b57";
    set_clip_title(served, ids.clip_id, title);
    const auto saved = served.call("download_clips", {{"clipIds", {ids.clip_id}}, {"destDir", exports.string()}});
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(json::parse(saved.body)["saved"], json::array({(exports / (title + ".mp4")).string()}));

    for (const fs::path& file : {copied, words, exported, exports / (title + ".mp4")})
        EXPECT_GT(fs::file_size(file), 0u) << file.filename().string().size();
    EXPECT_EQ(vorlane::test::names_in(exports).size(), 4u);
    EXPECT_EQ(served.stop(), 0);
}

// The database, its journal, an artifact and a clip's file are the
// application's own: no writer replaces them, however the path leads there
// (directly, through a link to the folder, through ".." or through
// /proc/self/cwd), and the application starts again with its data whole. A
// path under /proc is the caller's mistake too, never an internal fault.
TEST_F(CommandEdges, TheApplicationsOwnFilesAreNeverADestination) {
    const fs::path root = tmp_.path();
    auto served = std::make_unique<Served>(root);
    const Seeded ids = seed(*served, root / "media");
    const fs::path data = served->data_dir();
    fs::create_directories(data / "clips");
    fs::create_symlink(data, root / "outside" / "data-link");
    ASSERT_TRUE(fs::exists(data / "vorlane.db-wal"));
    const fs::path transcript = data / "artifacts" / ids.video_id / "transcript.json";
    ASSERT_TRUE(fs::exists(transcript));
    const std::string own = i18n::Msg("error.path.ownData").with("path", "").render(i18n::Locale::En);
    const std::string unusable = i18n::Msg("error.path.unusable").with("path", "").render(i18n::Locale::En);
    const auto head = [](const std::string& message) { return message.substr(0, message.find("\u201c")) + "\u201c"; };
    const struct {
        std::string path;
        std::string says;
    } refused[] = {
        {(data / "vorlane.db-wal").string(), own},
        {(data / "vorlane.db").string(), own},
        {transcript.string(), own},
        {(data / "clips" / "new.mp4").string(), own},
        {(root / "outside" / "data-link" / "vorlane.db").string(), own},
        {(root / "exports" / ".." / "data" / "com.bexal.vorlane" / "vorlane.db").string(), own},
        // The served process works in ROOT/cwd/a/b.
        {"/proc/self/cwd/../../../data/com.bexal.vorlane/vorlane.db-wal", own},
        {"/proc/self/x.mp4", unusable},
        {"/proc/x.mp4", unusable},
        {"/sys/x.mp4", unusable},
    };
    for (const auto& c : refused) {
        const std::vector<std::pair<std::string, json>> calls = {
            {"download_clip", {{"clipId", ids.clip_id}, {"destPath", c.path}}},
            {"save_transcript",
             {{"videoId", ids.video_id}, {"format", "txt"}, {"options", json::object()}, {"destPath", c.path}}},
            {"export_clip", export_args(ids, c.path)},
        };
        for (const auto& [command, args] : calls) {
            const auto answer = served->call(command, args);
            ASSERT_EQ(answer.status, 400) << command << " " << c.path << " " << answer.body;
            const json shown = json::parse(answer.body);
            EXPECT_THAT(shown.value("message", ""), ::testing::StartsWith(head(c.says))) << command << " " << c.path;
            EXPECT_EQ(shown["support"], false) << command << " " << c.path;
        }
    }
    for (const fs::path& dir : {data, data / "clips", root / "outside" / "data-link"}) {
        const auto answer = served->call("download_clips", {{"clipIds", {ids.clip_id}}, {"destDir", dir.string()}});
        ASSERT_EQ(answer.status, 400) << dir << " " << answer.body;
        EXPECT_THAT(json::parse(answer.body).value("message", ""), ::testing::StartsWith(head(own))) << dir;
    }
    const json kept = served->ok("get_transcript", {{"videoId", ids.video_id}});
    EXPECT_THAT(kept.dump(), ::testing::HasSubstr("Hello there"));
    EXPECT_EQ(served->stop(), 0);

    {
        auto db = db::Db::open(data / "vorlane.db");
        ASSERT_TRUE(db) << db.error().technical_text();
        db::Conn conn = db->lock();
        const auto check = conn.query_row("PRAGMA integrity_check", {}, [](const db::Row& row) {
            return row.get<std::string>(0);
        });
        ASSERT_TRUE(check);
        EXPECT_EQ(*check, "ok");
    }
    served = std::make_unique<Served>(root);
    EXPECT_EQ(served->ok("get_clip", {{"clipId", ids.clip_id}})["id"], ids.clip_id);
    EXPECT_EQ(served->stop(), 0);
}

// A file the user keeps private stays private when a writer replaces it,
// and one they made read-only for others stays so.
TEST_F(CommandEdges, AReplacedFileKeepsItsPermissionBits) {
    const fs::path root = tmp_.path();
    Served served(root);
    const Seeded ids = seed(served, root / "media");
    EventStream events(served);
    std::size_t exports = 0;
    for (const ::mode_t mode : {0600, 0640, 0444}) {
        const std::vector<std::pair<std::string, std::string>> writers = {
            {"download_clip", ".mp4"}, {"save_transcript", ".txt"}, {"export_clip", ".mp4"}};
        for (const auto& [command, extension] : writers) {
            const fs::path file = root / "exports" / (command + std::to_string(mode) + extension);
            std::ofstream(file) << "the user's private file";
            ASSERT_EQ(::chmod(file.c_str(), mode), 0);
            json args = command == "download_clip"   ? json{{"clipId", ids.clip_id}, {"destPath", file.string()}}
                        : command == "export_clip"     ? export_args(ids, file)
                                                       : json{{"videoId", ids.video_id}, {"format", "txt"},
                                                              {"options", json::object()}, {"destPath", file.string()}};
            const auto answer = command == "export_clip" ? served.start_export(args) : served.call(command, args);
            ASSERT_EQ(answer.status, 200) << command << " " << answer.body;
            if (command == "export_clip") {
                EXPECT_EQ(events.wait_for_exports(++exports), "completed");
            }
            EXPECT_NE(vorlane::test::read_file(file), "the user's private file") << command;
            struct stat info {};
            ASSERT_EQ(::stat(file.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, mode) << command << " " << std::oct << mode;
        }
    }
    EXPECT_EQ(served.stop(), 0);
}

// A user's file replaced by a writer, and an artifact the application keeps:
// each new file reaches the disk before the rename gives it its name, and the
// folder's new entry right after, so a power cut leaves the old file or the
// whole new one, never an empty file under the name.
TEST_F(CommandEdges, AReplacedFileIsOnDiskBeforeItsNameIs) {
    const fs::path root = fs::canonical(tmp_.path());
    const fs::path log = root / "syncs.log";
    Served served(root, {{"LD_PRELOAD", VORLANE_SYNC_LOG_LIBRARY}, {"VORLANE_SYNC_LOG", log.string()}});
    const Seeded ids = seed(served, root / "media");  // writes the video's transcript
    const fs::path file = root / "exports" / "transcript.txt";
    std::ofstream(file) << "the user's earlier transcript";
    served.ok("save_transcript", {{"videoId", ids.video_id}, {"format", "txt"}, {"options", json::object()},
                                  {"destPath", file.string()}});
    EXPECT_THAT(vorlane::test::read_file(file), testing::HasSubstr("Hello there"));

    const auto calls = noted_calls(log);
    const fs::path artifact = served.data_dir() / "artifacts" / ids.video_id / "transcript.json";
    for (const fs::path& target : {file, artifact}) {
        SCOPED_TRACE(target.string() + " in\n" + vorlane::test::read_file(log));
        expect_synced_publish(calls, target);
    }
    EXPECT_EQ(served.stop(), 0);
}

// Ten saves of the same clip into one folder at once: each takes a name of
// its own, and each answer names exactly the file it wrote.
TEST_F(CommandEdges, ConcurrentDownloadsIntoOneFolderTakeTheNextFreeNames) {
    const fs::path root = tmp_.path();
    Served served(root);
    const Seeded ids = seed(served, root / "media");
    const fs::path folder = root / "exports" / "many";
    fs::create_directories(folder);
    std::vector<Served::Answer> answers(10);
    {
        std::vector<std::jthread> callers;
        for (std::size_t i = 0; i < answers.size(); ++i)
            callers.emplace_back([&, i] {
                answers[i] = served.call("download_clips", {{"clipIds", {ids.clip_id}}, {"destDir", folder.string()}});
            });
    }
    std::set<std::string> saved;
    for (const auto& answer : answers) {
        ASSERT_EQ(answer.status, 200) << answer.body;
        const json result = json::parse(answer.body);
        ASSERT_EQ(result["saved"].size(), 1u) << answer.body;
        saved.insert(fs::path(result["saved"][0].get<std::string>()).filename().string());
    }
    std::set<std::string> expected = {"Seeded clip.mp4"};
    for (int n = 2; n <= 10; ++n) expected.insert("Seeded clip (" + std::to_string(n) + ").mp4");
    EXPECT_EQ(saved, expected);
    const auto names = vorlane::test::names_in(folder);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    for (const std::string& name : names) EXPECT_GT(fs::file_size(folder / name), 1000u) << name;
    EXPECT_EQ(served.stop(), 0);
}

// SIGKILL while an export writes beside the user's chosen path: the next
// start removes the half-written hidden file and the export's work folder,
// and the next export of the clip writes a whole file.
TEST_F(CommandEdges, AnExportKilledMidWayLeavesNothingBehindAfterARestart) {
    const fs::path root = tmp_.path();
    auto served = std::make_unique<Served>(root);
    const Seeded ids = seed(*served, root / "media");
    const fs::path data = served->data_dir();
    // The render writes a little, then works on until it is ended.
    install_ffmpeg(*served, "if [[ \"$*\" == *filter_complex* ]]; then\n"
                            "  printf 'half a clip' > \"$out\"; exec sleep 1000\nfi");
    const fs::path output = root / "exports" / "kept.mp4";
    std::ofstream(output) << "the user's earlier export";
    ASSERT_EQ(served->start_export(export_args(ids, output)).status, 200);
    const fs::path work = data / "cache" / "export" / ids.clip_id;
    const auto writing = [&] {
        for (const std::string& name : hidden_in(output.parent_path()))
            if (vorlane::test::read_file(output.parent_path() / name) == "half a clip") return fs::exists(work);
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!writing() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(writing());
    served->kill();
    EXPECT_FALSE(hidden_in(output.parent_path()).empty());

    fs::remove(data / "assets" / "bin" / "ffmpeg");
    served = std::make_unique<Served>(root);
    EXPECT_EQ(hidden_in(output.parent_path()), std::vector<std::string>{});
    EXPECT_EQ(vorlane::test::read_file(output), "the user's earlier export");
    EXPECT_FALSE(fs::exists(work));

    EventStream events(*served);
    ASSERT_EQ(served->start_export(export_args(ids, output)).status, 200);
    EXPECT_EQ(events.wait_for_exports(1), "completed");
    EXPECT_GT(fs::file_size(output), 1000u);
    EXPECT_EQ(vorlane::test::names_in(output.parent_path()), std::vector<std::string>{"kept.mp4"});
    EXPECT_EQ(served->stop(), 0);
}

// A hardware encoder that fails the export's render: the software attempt
// writes into a file of its own, created new by the application like the
// first, never into a name that ffmpeg creates again.
TEST_F(CommandEdges, EveryExportAttemptWritesIntoAFileOfItsOwn) {
    const fs::path root = tmp_.path();
    Served served(root);
    const Seeded ids = seed(served, root / "media");
    const fs::path log = root / "renders.log";
    // Lists a hardware encoder and passes its test encode; its render fails.
    install_ffmpeg(served, "if [[ \"$*\" == *-encoders* ]]; then\n"
                           "  echo ' V....D h264_nvenc           NVIDIA NVENC H.264 encoder'; exit 0\nfi\n"
                           "if [[ \"$*\" == *h264_nvenc* && \"$*\" == *testsrc* ]]; then exit 0; fi\n"
                           "if [[ \"$*\" == *filter_complex* ]]; then\n"
                           "  if [[ -e \"$out\" ]]; then state=made; else state=absent; fi\n"
                           "  echo \"$state $(readlink -f \"$out\")\" >> '" + log.string() + "'\n"
                           "  if [[ \"$*\" == *h264_nvenc* ]]; then printf 'half' > \"$out\"; exit 1; fi\n"
                           "fi");
    EventStream events(served);
    const fs::path output = root / "exports" / "soft.mp4";
    ASSERT_EQ(served.start_export(export_args(ids, output)).status, 200);
    EXPECT_EQ(events.wait_for_exports(1), "completed");

    std::ifstream in(log);
    std::vector<std::pair<std::string, std::string>> renders;
    for (std::string state, path; in >> state && std::getline(in >> std::ws, path);) renders.emplace_back(state, path);
    ASSERT_EQ(renders.size(), 2u);
    EXPECT_EQ(renders[0].first, "made");
    EXPECT_EQ(renders[1].first, "made") << "the second attempt's file is the application's own";
    EXPECT_NE(renders[0].second, renders[1].second);
    EXPECT_GT(fs::file_size(output), 1000u);
    EXPECT_EQ(vorlane::test::names_in(output.parent_path()), std::vector<std::string>{"soft.mp4"});
    EXPECT_EQ(served.stop(), 0);
}

// A caption font found neither among the built-in fonts nor among the
// user's: the export draws the captions in a system font, and the page is
// told so while it renders ("app://notice", naming the family), before the
// export's last event. A font the user added is no reason for a notice.
TEST_F(CommandEdges, AMissingCaptionFontIsANoticeOnThePageDuringTheRender) {
    const fs::path root = tmp_.path();
    Served served(root);
    const Seeded ids = seed(served, root / "media");
    fs::create_directories(served.data_dir() / "fonts");
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", served.data_dir() / "fonts" / "DejaVuSans-Bold.ttf");
    EventStream events(served);
    const std::string title = i18n::Msg("notify.captions.fontMissing.title").render(i18n::Locale::En);
    std::size_t exports = 0;
    for (const std::string font : {"No Such Font", "DejaVu Sans"}) {
        SCOPED_TRACE(font);
        json args = export_args(ids, root / "exports" / (font + ".mp4"));
        args["plan"]["caption"] = caption_in(font);
        const auto started = served.start_export(args);
        ASSERT_EQ(started.status, 200) << started.body;
        EXPECT_EQ(events.wait_for_exports(++exports), "completed");
        EXPECT_GT(fs::file_size(root / "exports" / (font + ".mp4")), 1000u);
    }
    const auto sent = events.sequence();
    std::vector<std::size_t> notices, ended;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (sent[i].first == "app://notice") notices.push_back(i);
        if (sent[i].first == "export://progress" && sent[i].second.value("status", "") != "running") ended.push_back(i);
    }
    ASSERT_EQ(ended.size(), 2u);
    ASSERT_EQ(notices.size(), 1u) << "one notice, for the missing font only";
    EXPECT_LT(notices[0], ended[0]) << "told while the export runs";
    const json& notice = sent[notices[0]].second;
    EXPECT_EQ(notice["title"], title);
    // It says what to do again (export, not make clips) and where fonts go.
    const std::string body = notice["body"];
    EXPECT_THAT(body, ::testing::HasSubstr("No Such Font"));
    EXPECT_THAT(body, ::testing::HasSubstr("then export again"));
    EXPECT_THAT(body, ::testing::Not(::testing::HasSubstr("make the clips again")));
    EXPECT_THAT(body, ::testing::HasSubstr((served.data_dir() / "assets" / "fonts").string()));
    EXPECT_EQ(served.stop(), 0);
}

// An ffmpeg that is ended half-way through a filmstrip run leaves short
// pictures: none of them is ever taken into the cache.
TEST_F(CommandEdges, PicturesOfAFilmstripRunThatFailedAreNeverCached) {
    const fs::path root = tmp_.path();
    Served served(root);
    const Seeded ids = seed(served, root / "media");
    install_ffmpeg(served, "if [[ \"$out\" == *%05d.jpg ]]; then\n"
                           "  printf 'short' > \"$(printf \"$out\" 1)\"; kill -9 $$\nfi");
    const auto answer = served.call("get_filmstrip", {{"videoId", ids.video_id}, {"intervalMs", 1000},
                                                      {"startMs", 0}, {"endMs", 2000}});
    if (answer.status == 200) {
        EXPECT_EQ(json::parse(answer.body)["frames"], json::array()) << answer.body;
    }
    EXPECT_EQ(vorlane::test::names_in(served.data_dir() / "cache" / "filmstrips" / ids.video_id),
              std::vector<std::string>{});

    // With a working ffmpeg the same window is made.
    fs::remove(served.data_dir() / "assets" / "bin" / "ffmpeg");
    const json strip = served.ok("get_filmstrip", {{"videoId", ids.video_id}, {"intervalMs", 1000},
                                                   {"startMs", 0}, {"endMs", 2000}});
    EXPECT_GE(strip["frames"].size(), 2u) << strip.dump();
    for (const json& frame : strip["frames"]) EXPECT_GT(fs::file_size(frame["path"].get<std::string>()), 100u);
    EXPECT_EQ(served.stop(), 0);
}

// A cancel of an export ends only the export: filmstrips the editor asks for
// while it runs, those made at the moment of the cancel and those started
// while the cancelled export winds down, come back with their pictures, and
// the export ends cancelled. The stand-in ffmpeg makes the moments certain:
// a filmstrip's ffmpeg waits, while the test holds them, until the test lets
// it go; the render, once ended, holds its output open through a process of
// its own, so that the export winds down only when the test lets that go.
TEST_F(CommandEdges, FilmstripsMadeDuringACancelledExportComplete) {
    const fs::path root = tmp_.path();
    const fs::path marks = root / "marks";
    fs::create_directories(marks);
    const std::vector<std::int64_t> at_cancel_steps = {1000, 2000, 4000};
    const std::vector<std::int64_t> winding_down_steps = {8000, 16000, 32000};
    // The filmstrips running at the cancel: their answers, and their threads,
    // joined after the stand-ins were let go.
    std::vector<Served::Answer> at_cancel(at_cancel_steps.size());
    std::vector<std::jthread> making;
    const ReleaseOnExit render_released{marks / "go-render"};
    const ReleaseOnExit strips_released{marks / "go-strips"};
    const fs::path hold_strips = marks / "hold-strips";
    Served served(root);
    const Seeded ids = seed(served, root / "media");
    install_ffmpeg(served, held_render(marks / "rendering", render_released.file) +
                               "if [[ \"$*\" == *'-q:v 5'* && -e '" + hold_strips.string() + "' ]]; then\n"
                               "  : > '" + marks.string() + "/strip-'$$\n"
                               "  while [[ ! -e '" + strips_released.file.string() + "' ]]; do sleep 0.05; done\nfi");
    const auto strip = [&](std::int64_t interval) {
        return json{{"videoId", ids.video_id}, {"intervalMs", interval}, {"startMs", 0}, {"endMs", 2000}};
    };
    // A filmstrip that came back with its pictures.
    const auto made = [](const Served::Answer& answer) {
        if (answer.status != 200) return false;
        const json body = json::parse(answer.body, nullptr, false);
        if (!body.is_object() || !body["frames"].is_array() || body["frames"].empty()) return false;
        for (const json& frame : body["frames"])
            if (fs::file_size(frame["path"].get<std::string>()) < 100) return false;
        return true;
    };

    EventStream events(served);
    ASSERT_EQ(served.start_export(export_args(ids, root / "exports" / "cancelled.mp4")).status, 200);
    ASSERT_TRUE(vorlane::test::eventually([&] { return fs::exists(marks / "rendering"); })) << "the export never rendered";
    std::ofstream(hold_strips).flush();
    for (std::size_t i = 0; i < at_cancel_steps.size(); ++i)
        making.emplace_back([&, i] { at_cancel[i] = served.call("get_filmstrip", strip(at_cancel_steps[i])); });
    ASSERT_TRUE(vorlane::test::eventually([&] { return files_starting(marks, "strip-") == at_cancel_steps.size(); }))
        << "the filmstrips never reached their stand-in";
    fs::remove(hold_strips);
    ASSERT_EQ(served.call("cancel_export", {{"clipId", ids.clip_id}}).status, 200);

    std::size_t failed_winding_down = 0;
    for (const std::int64_t step : winding_down_steps) {
        const Served::Answer answer = served.call("get_filmstrip", strip(step));
        if (!made(answer)) {
            ++failed_winding_down;
            ADD_FAILURE() << "a filmstrip made after the cancel: " << answer.status << " " << answer.body;
        }
    }
    EXPECT_EQ(events.exports_ended(), std::vector<std::string>{})
        << "the cancelled export had ended before the filmstrips: they did not test its winding down";

    std::ofstream(strips_released.file).flush();
    making.clear();  // joins
    std::size_t failed_at_cancel = 0;
    for (const Served::Answer& answer : at_cancel) {
        if (!made(answer)) {
            ++failed_at_cancel;
            ADD_FAILURE() << "a filmstrip running at the cancel: " << answer.status << " " << answer.body;
        }
    }
    std::cerr << "filmstrips running at the cancel: " << failed_at_cancel << " of " << at_cancel_steps.size()
              << " failed; filmstrips started while the cancelled export wound down: " << failed_winding_down
              << " of " << winding_down_steps.size() << " failed\n";

    std::ofstream(render_released.file).flush();
    EXPECT_EQ(events.wait_for_exports(1), "cancelled");
    EXPECT_EQ(served.stop(), 0);
}

// A second start on the data folder while an export of the first instance
// renders (a user who launched the application twice): it is refused with a
// message naming the first one's address, and it leaves the export's work
// folder alone, so the export completes.
TEST_F(CommandEdges, ASecondStartOnTheDataFolderLeavesARunningExportAlone) {
    const fs::path root = tmp_.path();
    Served served(root);
    const Seeded ids = seed(served, root / "media");
    const fs::path rendering = root / "rendering";
    const fs::path go = root / "go";
    install_ffmpeg(served, "if [[ \"$*\" == *filter_complex* ]]; then\n"
                           "  : > '" + rendering.string() + "'\n"
                           "  while [[ ! -e '" + go.string() + "' ]]; do sleep 0.05; done\nfi");
    EventStream events(served);
    const fs::path output = root / "exports" / "exported.mp4";
    ASSERT_EQ(served.start_export(export_args(ids, output)).status, 200);
    ASSERT_TRUE(vorlane::test::eventually([&] { return fs::exists(rendering); })) << "the export never rendered";
    const fs::path work = served.data_dir() / "cache" / "export" / ids.clip_id;
    ASSERT_TRUE(fs::exists(work));

    config::process::Command again(VORLANE_BINARY, {"--serve", "--port", "0"});
    again.env = {{"DISPLAY", std::nullopt},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "run" / "no-bus").string()},
                 {"HOME", (root / "home").string()},
                 {"XDG_DATA_HOME", (root / "data").string()},
                 {"XDG_CACHE_HOME", (root / "cache").string()},
                 {"XDG_RUNTIME_DIR", (root / "run").string()},
                 {"LANG", "C.UTF-8"}};
    const SecondStart second = start_again(std::move(again));
    EXPECT_FALSE(second.served) << "the second start took the data folder";
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_THAT(second.err, ::testing::HasSubstr("already running"));
    EXPECT_THAT(second.err, ::testing::HasSubstr("http://127.0.0.1:" + std::to_string(served.port()) + "/"));
    EXPECT_TRUE(fs::exists(work)) << "the second start emptied the running export's work folder";

    std::ofstream(go).flush();
    EXPECT_EQ(events.wait_for_exports(1), "completed");
    EXPECT_GT(fs::file_size(output), 1000u);
    EXPECT_EQ(served.stop(), 0);
}

}  // namespace
}  // namespace vorlane::app::test
