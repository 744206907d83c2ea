// Clip export: a real render of a plan into an H.264 + AAC file with its
// event sequence, the busy and plan refusals, the path checks, cancelling a
// running render, the Full HD fallbacks, and the whole-percent throttle.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "router/router.h"
#include "clients/ffprobe/probe.h"
#include "clients/ffprobe/run.h"
#include "commands/export.h"
#include "commands/export_fixture.h"
#include "config/cancel.h"
#include "config/should_stop.h"
#include "config/storage.h"
#include "events/export.h"
#include "i18n/msg.h"
#include "pipeline/render/graph.h"
#include "store/asset.h"
#include "store/clip.h"
#include "support/testkit.h"

namespace vorlane::commands {
namespace {

using vorlane::test::eventually;
using vorlane::test::names_in;
using vorlane::test::read_file;

namespace fs = std::filesystem;
using export_::Services;
using nlohmann::json;
using ::testing::HasSubstr;

// Drives the export command from request to finished file and checks its events, its refusals and
// what stays on disk. A case picks its services with use() or use_default(), sends a payload built
// from plan_of(), and waits in final_events() until the last event has come and the running flag
// is down. A few cases render with the real ffmpeg; the others replace the probe and render with
// FakeRender, which can be held in mid-render. The flag in state_, the process-wide run slot and
// the output folder are shared by the exports of a case, so each must be left free before the next
// starts.
constexpr std::string_view kClip = "55555555-4444-4555-8666-777777777777";

// Lets the refusal checks name a message key instead of repeating the English text.
std::string english(std::string_view key) { return i18n::Msg(std::string(key)).render(i18n::Locale::En); }

// Whether a temporary file of an export stands beside its output.
bool temporary_beside(const fs::path& output) {
    // Looks only in the output's own folder, not below it, and knows a temporary file by its name.
    for (const auto& entry : fs::directory_iterator(output.parent_path()))
        if (config::artifacts::is_temporary_name(entry.path().filename().string())) return true;
    return false;
}

// One window filling the whole frame, showing the middle of the source without zoom.
json window() {
    return {{"frame", {{"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}}}, {"src", {{"cx", 0.5}, {"cy", 0.5}, {"zoom", 1}}}};
}

// A plan with one segment from 0 to end_ms and empty lists for the rest. The refusal cases bend it
// on purpose: end_ms 0 gives a segment of no length, and 0 or 7 windows are counts the command
// must refuse.
json plan_of(std::int64_t end_ms, std::size_t windows = 1) {
    json segment = {{"src_start_ms", 0}, {"src_end_ms", end_ms}, {"windows", json::array()}};
    for (std::size_t i = 0; i < windows; ++i) segment["windows"].push_back(window());
    return {{"ratio", "9:16"},     {"segments", {segment}}, {"color_fx", json::array()}, {"texts", json::array()},
            {"music", json::array()}, {"voice_volume", json::array()}, {"watermarks", json::array()}};
}

// The fields that the cases compare most, with the whole event in raw for the rest, such as error,
// quality and clip_id.
struct Event {
    std::string stage;
    std::string status;
    double fraction = 0;
    json raw;
};

// Prepares one clip without a rendered file and an output path whose folder exists and is empty.
// Commands aren't registered here: a case calls use() or use_default() first.
class Export : public testing::ClipFixture {
protected:
    void SetUp() override {
        ClipFixture::SetUp();
        // The row sets no status, so the clip keeps the database default until an export succeeds.
        add_clip(kClip, "Intro");
        // The user's folder, outside the application's data folder.
        out_ = data_.xdg_data_home() / "out" / "My clip.mp4";
        fs::create_directories(out_.parent_path());
    }
    void TearDown() override {
        // Every export started by a case has ended before the fixture goes.
        eventually([&] { return !state_.exporting.running->load(); });
        // The base class ends whatever holds the run slot, so it must come after the wait, or it
        // would pull the slot from under a running export.
        ClipFixture::TearDown();
    }

    // The services are moved into the command. A case that wants to steer them later does so
    // through the shared pointers that their lambdas hold.
    void use(Services services) { register_export_commands(router_, state_, std::move(services)); }
    void use_default() { register_export_commands(router_, state_); }

    // Real probes, the real render; no Full HD source.
    static Services real() { return export_::default_services(); }

    // Reads out_ at the time of the call, so a case may change the path between exports. Without a
    // quality the key is left out altogether, not sent as null.
    json payload(const json& plan, std::optional<std::string> quality = std::nullopt) const {
        json p = {{"clipId", kClip}, {"outputPath", out_.string()}, {"plan", plan}};
        if (quality) p["quality"] = *quality;
        return p;
    }

    // Parses the recorded events afresh on each call, so it can be polled while an export is still
    // sending.
    std::vector<Event> events() const {
        std::vector<Event> out;
        for (const auto& e : app_.sink->named(events::export_::kEvent)) {
            const json j = e.json();
            out.push_back({j["stage"], j["status"], j["fraction"], j});
        }
        return out;
    }
    // True when the latest event is final, false while there is none. An earlier export's final
    // event counts too, so clear the sink before a second export in the same case.
    bool finished() const {
        const auto all = events();
        return !all.empty() && all.back().status != "running";
    }
    // The events once the final one has come (and the thread let its guards go).
    std::vector<Event> final_events() {
        // The final event is sent before the thread lets go of the flag. Waiting for the event
        // alone could get the next export refused as busy.
        EXPECT_TRUE(eventually([&] { return finished() && !state_.exporting.running->load(); }));
        return events();
    }

    fs::path out_;
};

TEST_F(Export, RendersThePlanFromTheFullHdSourceIntoAnH264AacFileAtThePlansSize) {
    // The user's own file is the Full HD source of a 4:3 preview of half its size.
    set_preview(test::make_media({.seconds = 2.0, .width = 320, .height = 240}));
    const fs::path original = test::make_media({.seconds = 2.0, .width = 640, .height = 480});
    // Source and preview have the same 4:3 shape but different sizes, so the output size tells
    // which one was rendered.
    exec("UPDATE video SET source_path = ?1, duration_secs = 2", {original.string()});
    use_default();
    // The command answers null as soon as the export has started; how it ends is told by events.
    EXPECT_TRUE(ok("export_clip", payload(plan_of(600), "full_hd")).is_null());

    const auto all = final_events();
    // At least one event each for preparing, fetching and the start of rendering, plus the final
    // one.
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(all.front().stage, "preparing");
    EXPECT_EQ(all.front().status, "running");
    EXPECT_TRUE(all.front().raw["error"].is_null());
    // The quality isn't settled until the fetch is over, so it is null at first and filled in the
    // last event.
    EXPECT_TRUE(all.front().raw["quality"].is_null());
    EXPECT_EQ(all[1].stage, "fetching");
    const Event& last = all.back();
    EXPECT_EQ(last.stage, "rendering");
    EXPECT_EQ(last.status, "completed") << last.raw.dump();
    EXPECT_EQ(last.fraction, 1.0);
    EXPECT_EQ(last.raw["quality"], "full_hd");
    EXPECT_EQ(last.raw["clip_id"], kClip);

    const auto report = clients::ffprobe::run_ffprobe(out_.string());
    ASSERT_TRUE(report) << report.error().technical_text();
    const auto probe = clients::ffprobe::parse_proxy_inputs(*report);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->video_codec, "h264");
    EXPECT_EQ(probe->audio_codec, "aac");
    // Computed from 640x480. A render that fell back to the 320x240 preview would fail the size
    // checks below.
    const auto [w, h] = vorlane::pipeline::render::output_dims("9:16", 640, 480);
    EXPECT_EQ(probe->width, w);
    EXPECT_EQ(probe->height, h);
    // The plan lasts 600 ms, but picture and sound end on whole frames, so the length may differ a
    // little.
    EXPECT_NEAR(probe->duration_secs, 0.6, 0.1);
    EXPECT_GT(fs::file_size(out_), 0u);

    EXPECT_EQ(names_in(out_.parent_path()), std::vector<std::string>{"My clip.mp4"});
    // The working folder of this clip is gone as well, not just the temporary file beside the
    // output.
    EXPECT_FALSE(fs::exists(config::storage::EXPORT_TMP.path(dir()) / std::string(kClip)));
    EXPECT_FALSE(config::cancel::active());
    EXPECT_EQ(text("SELECT status FROM clip WHERE id = ?1", {std::string(kClip)}), "exported");
}

TEST_F(Export, CancellingARunningRenderStopsFfmpegAndDeletesThePartFile) {
    // Thirty seconds give the cancel time to arrive while ffmpeg is still working.
    set_preview(test::make_media({.seconds = 30.0, .width = 320, .height = 240}));
    use_default();
    ok("export_clip", payload(plan_of(30000)));
    // ffmpeg has started writing when the first rendering fraction above 0 comes.
    ASSERT_TRUE(eventually([&] {
        for (const Event& e : events())
            if (e.stage == "rendering" && e.fraction > 0) return true;
        // Ends the wait when the export is over before any progress came; the checks below then
        // report how it ended.
        return finished();
    }));
    ok("cancel_export", {{"clipId", kClip}});

    const auto all = final_events();
    EXPECT_EQ(all.back().stage, "rendering");
    EXPECT_EQ(all.back().status, "cancelled") << all.back().raw.dump();
    // The folder was empty before the export and is empty again, so the part file was deleted and
    // no output was put in place.
    EXPECT_TRUE(names_in(out_.parent_path()).empty());
    EXPECT_FALSE(fs::exists(config::storage::EXPORT_TMP.path(dir()) / std::string(kClip)));
    EXPECT_FALSE(config::cancel::active());
    EXPECT_FALSE(state_.exporting.running->load());
}

TEST_F(Export, AnOutputNamedWithoutMp4IsStillAnMp4) {
    set_preview(test::make_media({.seconds = 1.0, .width = 160, .height = 120}));
    use_default();
    // ffmpeg normally picks the container from the file extension. The first name has none and the
    // second asks for another one, so the format has to be set explicitly.
    for (const char* name : {"My clip", "My clip.mov"}) {
        // Without this the second round would take the first round's completed event for its own.
        app_.sink->clear();
        out_ = out_.parent_path() / name;
        ok("export_clip", payload(plan_of(400)));
        EXPECT_EQ(final_events().back().status, "completed") << name;
        const auto report = clients::ffprobe::run_ffprobe(out_.string());
        ASSERT_TRUE(report) << name;
        EXPECT_THAT(*report, HasSubstr("mp4")) << name;
    }
    // The file keeps exactly the name asked for; no ".mp4" is added.
    EXPECT_EQ(names_in(out_.parent_path()), (std::vector<std::string>{"My clip", "My clip.mov"}));
}

// A stand-in render: writes the part file, reports progress, then either
// finishes or waits for a stop request.
struct FakeRender {
    // A shared pointer, so the test can flip it after the services have been handed over: true
    // keeps the render waiting, false lets it finish.
    std::shared_ptr<std::atomic<bool>> hold = std::make_shared<std::atomic<bool>>(false);
    // The fractions reported in this order by each render; empty means no progress at all.
    std::shared_ptr<std::vector<double>> reports = std::make_shared<std::vector<double>>();

    // Starts from the default services and replaces just the probe and the render. The lambdas own
    // copies of the pointers, so FakeRender{}.services() works although the FakeRender itself is
    // gone at once.
    Services services() const {
        Services s = export_::default_services();
        // Gives 320x240 for any path, which lets the preview be a plain text file.
        s.probe_dims = [](const fs::path&) { return export_::VideoDims{.width = 320, .height = 240, .fps = 25}; };
        s.render = [hold = hold, reports = reports](const domain::plan::RenderPlan&, const export_::Inputs&,
                                                    const export_::NewFile& new_file, const fs::path&,
                                                    const export_::ProgressFn& progress) -> Result<config::artifacts::TempFile> {
            // The exporter decides where the part file goes; the render only asks for it and
            // passes on an error.
            config::artifacts::TempFile part = TRY(new_file());
            std::ofstream(part.path()) << "partial";
            for (double f : *reports) progress(f);
            while (hold->load()) {
                // A plain ffmpeg error, as a stopped ffmpeg would give. The export still has to
                // end as "cancelled", so it must look at the stop request and not at the kind of
                // error. Returning here also drops the unfinished part, and the cancel case checks
                // that its file is gone.
                if (config::should_stop()) return unexpected(Error::ffmpeg("ffmpeg was stopped"));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // Hands the file over to the exporter, which puts it at the output path; that is why a
            // finished fake export reads "partial".
            return part;
        };
        return s;
    }
};

class ExportWithStandIns : public Export {
protected:
    void SetUp() override {
        Export::SetUp();
        preview_ = dir() / "preview.mp4";
        std::ofstream(preview_) << "not probed";
        set_preview(preview_);
    }
    fs::path preview_;
};

TEST_F(ExportWithStandIns, RenderProgressIsThrottledToWholePercentages) {
    FakeRender fake;
    *fake.reports = {0.421, 0.428, 0.43, 0.5, 0.5, 0.999};
    // As percentages the reports are 42, 42, 43, 50, 50 and 99. The second 42 and the second 50
    // are dropped, so four of the six go out after the stage's own 0.
    use(fake.services());
    ok("export_clip", payload(plan_of(1000)));
    std::vector<double> running;
    for (const Event& e : final_events())
        if (e.stage == "rendering" && e.status == "running") running.push_back(e.fraction);
    // The stage's own start, then one event per new whole percentage.
    EXPECT_EQ(running, (std::vector<double>{0, 0.421, 0.43, 0.5, 0.999}));

    // The same rule without an export around it: 0.421 opens percent 42, 0.428 is still in it, and
    // 0.43 opens 43.
    export_::PercentThrottle t;
    EXPECT_TRUE(t.pass(0.421));
    EXPECT_FALSE(t.pass(0.428));
    EXPECT_TRUE(t.pass(0.43));
}

TEST_F(ExportWithStandIns, CancelEndsCancelledDeletesThePartFileAndFreesTheSlot) {
    FakeRender fake;
    // Set before the export starts, or the render could finish before the cancel is sent.
    fake.hold->store(true);
    use(fake.services());
    ok("export_clip", payload(plan_of(1000)));
    // Once the part file exists the export is inside the render, so the cancel ends in the
    // "rendering" stage and has a file to delete.
    ASSERT_TRUE(eventually([&] { return temporary_beside(out_); }));

    ok("cancel_export", {{"clipId", "66666666-4444-4555-8666-777777777777"}});  // another clip's: nothing
    // The slot is held under "export:" and the clip id, which is how a cancel for another clip can
    // be told apart and ignored.
    EXPECT_TRUE(config::cancel::is_running("export:" + std::string(kClip)));
    ok("cancel_export", {{"clipId", kClip}});

    const auto all = final_events();
    EXPECT_EQ(all.back().stage, "rendering");
    EXPECT_EQ(all.back().status, "cancelled");
    // A cancel is the user's choice and not a failure, so it carries no error.
    EXPECT_TRUE(all.back().raw["error"].is_null());
    EXPECT_TRUE(names_in(out_.parent_path()).empty());
    EXPECT_FALSE(config::cancel::active());
    // The clip keeps the status it had before the export.
    EXPECT_EQ(text("SELECT status FROM clip WHERE id = ?1", {std::string(kClip)}), "detected");

    // The slot and the flag are free: the next export runs to its end.
    fake.hold->store(false);
    // Drops the cancelled event, which final_events() would otherwise take for the end of the new
    // export.
    app_.sink->clear();
    ok("export_clip", payload(plan_of(1000)));
    EXPECT_EQ(final_events().back().status, "completed");
}

TEST_F(ExportWithStandIns, AFailedRenderIsReportedOnceWithItsMessage) {
    Services s = FakeRender{}.services();
    s.render = [](const auto&, const auto&, const export_::NewFile& new_file, const fs::path&,
                  const auto&) -> Result<config::artifacts::TempFile> {
        config::artifacts::TempFile part = TRY(new_file());
        // The part is written before the failure, so the empty folder at the end shows that it was
        // deleted.
        std::ofstream(part.path()) << "partial";
        return unexpected(Error::ffmpeg("Invalid data found when processing input"));
    };
    use(std::move(s));
    ok("export_clip", payload(plan_of(1000)));
    const auto all = final_events();
    const Event& last = all.back();
    EXPECT_EQ(last.status, "failed");
    // Whatever the progress was, a failed export reports 0.
    EXPECT_EQ(last.fraction, 0.0);
    EXPECT_TRUE(last.raw["error"].is_object());
    EXPECT_FALSE(last.raw["error"]["message"].get<std::string>().empty());
    // Counts the final events over the whole run: one failure must not be reported by both the
    // render and the code around it.
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const Event& e) { return e.status != "running"; }), 1);
    EXPECT_TRUE(names_in(out_.parent_path()).empty());
}

TEST_F(ExportWithStandIns, BusyWhileAnExportOrAnotherTaskRuns) {
    FakeRender fake;
    fake.hold->store(true);
    use(fake.services());
    // The held render keeps this export running, so the second call certainly meets a busy one.
    ok("export_clip", payload(plan_of(1000)));
    EXPECT_EQ(failed("export_clip", payload(plan_of(1000))), english("error.busy.export"));
    fake.hold->store(false);
    ASSERT_EQ(final_events().back().status, "completed");

    // A pipeline job holds the slot: refused, and the flag is released again.
    ASSERT_TRUE(config::cancel::try_begin(job_id_));
    EXPECT_EQ(failed("export_clip", payload(plan_of(1000))), english("error.busy.anotherJob"));
    EXPECT_FALSE(state_.exporting.running->load());
    // The refusal must give back its own flag without ending the slot of the job that holds it.
    EXPECT_EQ(config::cancel::active(), job_id_);
    config::cancel::end(job_id_);

    app_.sink->clear();
    ok("export_clip", payload(plan_of(1000)));
    EXPECT_EQ(final_events().back().status, "completed");
}

TEST_F(ExportWithStandIns, RefusedPlansStartNothing) {
    use(FakeRender{}.services());
    json none = plan_of(1000);
    // No segment at all.
    none["segments"] = json::array();
    json zero = plan_of(1000);
    // Start and end are both 1,000 ms, so the length is zero.
    zero["segments"][0]["src_start_ms"] = 1000;
    json later_bad = plan_of(1000);
    // The first segment is good and the second runs from 0 to 0, so stopping after the first one
    // would let this plan through.
    later_bad["segments"].push_back(plan_of(0)["segments"][0]);
    const struct {
        json plan;
        std::string key;
    } cases[] = {
        {none, "error.export.noSegments"},
        {zero, "error.export.zeroDuration"},
        {plan_of(1000, 0), "error.export.noWindows"},
        {plan_of(1000, 7), "error.export.noWindows"},
        {later_bad, "error.export.zeroDuration"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failed("export_clip", payload(c.plan)), english(c.key)) << c.plan.dump();
        // Checked after each plan, since a flag left set would make the next one fail as busy and
        // hide its real reason.
        EXPECT_FALSE(state_.exporting.running->load());
        EXPECT_FALSE(config::cancel::active());
    }
    // Plans are checked before the first event, so a refusal reaches the caller as the reply only.
    EXPECT_TRUE(app_.sink->named(events::export_::kEvent).empty());
    // Six windows pass where seven were refused above; with none refused too, a segment takes one
    // to six.
    EXPECT_TRUE(export_::check_plan(*vorlane::json::read_value<domain::plan::RenderPlan>(plan_of(1000, 6))));
}

TEST_F(ExportWithStandIns, OutputAndWatermarkPathsMustBeAbsoluteRegularFiles) {
    use(FakeRender{}.services());
    const fs::path folder = out_.parent_path();
    // Ends in ".mp4" on purpose, so that the name alone doesn't give it away as a folder.
    fs::create_directories(folder / "a folder.mp4");
    // Writing through this link would replace the application's own database.
    fs::create_symlink(dir() / "vorlane.db", folder / "link.mp4");
    // The target doesn't exist, and a check that follows links would see no file here and take the
    // path for a new one.
    fs::create_symlink(dir() / "elsewhere.mp4", folder / "dangling.mp4");
    const struct {
        std::string output;
        std::string watermark;
        std::string expected;
    } cases[] = {
        {"relative/clip.mp4", "", "can't save to"},
        {(folder / "a folder.mp4").string(), "", "is a folder or a special file"},
        {(folder / "link.mp4").string(), "", "is a link to another place"},
        {(folder / "dangling.mp4").string(), "", "is a link to another place"},
        {(folder / "missing" / "clip.mp4").string(), "", "doesn't exist"},
        {(folder / "line\nbreak.mp4").string(), "", "can't save to"},
        {out_.string(), "logo.png", "not an absolute path"},
        {out_.string(), folder.string(), "is a folder, a pipe or a device"},
    };
    for (const auto& c : cases) {
        json p = payload(plan_of(1000));
        p["outputPath"] = c.output;
        // Only the last two cases have a watermark, with a good output path, so the watermark
        // alone is the reason for the refusal.
        if (!c.watermark.empty())
            p["plan"]["watermarks"] = {{{"path", c.watermark}, {"tl_start_ms", 0}, {"tl_end_ms", 1000},
                                        {"x", 0.5}, {"y", 0.5}, {"size", 20}, {"opacity", 100}}};
        // The router call proves that the command refuses and holds nothing afterwards; the direct
        // call below gives the technical text with the reason.
        const auto called = app::test::call(router_, "export_clip", p);
        ASSERT_FALSE(called.reply.ok) << c.output;
        EXPECT_FALSE(state_.exporting.running->load());
        EXPECT_FALSE(config::cancel::active());
        const auto checked = export_::check_paths(
            c.output, *vorlane::json::read_value<domain::plan::RenderPlan>(p["plan"]));
        ASSERT_FALSE(checked) << c.output;
        EXPECT_THAT(checked.error().technical_text(), HasSubstr(c.expected)) << c.output;
    }
    // The link is still a link, and the target of the dangling one wasn't created through it.
    EXPECT_TRUE(fs::is_symlink(folder / "link.mp4"));
    EXPECT_FALSE(fs::exists(dir() / "elsewhere.mp4"));
    // Just the three entries made above, so no refused path left a file behind.
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"a folder.mp4", "dangling.mp4", "link.mp4"}));
    EXPECT_TRUE(app_.sink->named(events::export_::kEvent).empty());

    // A new file in an existing folder, and an existing file, are both fine.
    EXPECT_TRUE(export_::check_paths(out_, domain::plan::RenderPlan{}));
    std::ofstream(out_) << "old";
    EXPECT_TRUE(export_::check_paths(out_, domain::plan::RenderPlan{}));
}

TEST_F(ExportWithStandIns, OnlyTheChosenDestinationIsTouched) {
    // The user's own files beside the destination, one of them under the
    // name an older build used for its part file.
    const fs::path folder = out_.parent_path();
    std::ofstream(folder / "My clip.part.mp4") << "the user's own file";
    // Looks much like a temporary file of an export, so a clean-up that went by a loose name
    // pattern would delete it.
    std::ofstream(folder / ".My clip.tmp-mine.mp4") << "another of theirs";
    use(FakeRender{}.services());
    ok("export_clip", payload(plan_of(1000)));
    EXPECT_EQ(final_events().back().status, "completed");
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{".My clip.tmp-mine.mp4", "My clip.mp4", "My clip.part.mp4"}));
    EXPECT_EQ(read_file(folder / "My clip.part.mp4"), "the user's own file");
    EXPECT_EQ(read_file(folder / ".My clip.tmp-mine.mp4"), "another of theirs");
    EXPECT_EQ(read_file(out_), "partial");

    // A failed export leaves them as well, and the earlier output too.
    Services failing = FakeRender{}.services();
    failing.render = [](const auto&, const auto&, const export_::NewFile& new_file, const fs::path&,
                        const auto&) -> Result<config::artifacts::TempFile> {
        config::artifacts::TempFile part = TRY(new_file());
        std::ofstream(part.path()) << "cut short";
        return unexpected(Error::ffmpeg("Conversion failed!"));
    };
    use(std::move(failing));
    app_.sink->clear();
    ok("export_clip", payload(plan_of(1000)));
    EXPECT_EQ(final_events().back().status, "failed");
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{".My clip.tmp-mine.mp4", "My clip.mp4", "My clip.part.mp4"}));
    EXPECT_EQ(read_file(folder / "My clip.part.mp4"), "the user's own file");
    // The output of the first export survives the failure: the old file is replaced only once a
    // new one is complete.
    EXPECT_EQ(read_file(out_), "partial");
}

TEST_F(ExportWithStandIns, APreviewThatIsMissingOrUnreadableIsAnError) {
    // Calls the function without the router, since the technical text is what tells the two errors
    // apart. The services are the default ones, with the real probe.
    const auto start = [&] {
        return export_::export_clip(state_, real(),
                                    export_::ExportRequest{.clip_id = *config::ids::ClipId::parse(kClip),
                                                           .output = out_,
                                                           .plan = *vorlane::json::read_value<domain::plan::RenderPlan>(plan_of(1000)),
                                                           .full_hd = false});
    };
    // The real probe reads the text file as no video at all: no 0x0 render.
    auto started = start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().technical_text(), "clip render error: Couldn't read the preview video.");
    // The database still names the path, so this is a preview that was recorded and then deleted.
    fs::remove(preview_);
    started = start();
    ASSERT_FALSE(started);
    EXPECT_THAT(started.error().technical_text(), HasSubstr("This video's preview file is missing"));
    // Both errors come back from the call itself, before any event and with the flag and slot free
    // again.
    EXPECT_FALSE(state_.exporting.running->load());
    EXPECT_FALSE(config::cancel::active());
    EXPECT_TRUE(app_.sink->named(events::export_::kEvent).empty());
}

TEST_F(ExportWithStandIns, FullHdFallsBackToHdAndACancelledFetchEndsThere) {
    FakeRender fake;
    Services s = fake.services();
    // Counts the fetches over the whole case, which shows where none was made.
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto hold = std::make_shared<std::atomic<bool>>(false);
    s.full_hd = [calls, hold](db::Db&, std::string_view, const fs::path&, const fs::path&, std::array<double, 2> range,
                              const export_::ProgressFn& progress) -> Result<std::optional<export_::FullHd>> {
        ++*calls;
        // The range in the job's configuration, {0, 60}, and not the one second that the plan
        // uses.
        EXPECT_EQ(range, (std::array<double, 2>{0, 60}));
        progress(0.25);
        // Still percent 25, so it is dropped: the fetch sends just its 0 and 0.25.
        progress(0.251);
        // While held, the fetch ends only by a stop request. Both ways out return a yt_dlp error,
        // so the export has to check for the stop to tell a cancel from a failed download.
        while (hold->load())
            if (config::should_stop()) return unexpected(Error::yt_dlp("stopped"));
        return unexpected(Error::yt_dlp("HTTP Error 403: Forbidden"));
    };
    use(s);

    // Only "full_hd" exactly asks for it.
    for (const char* quality : {"FULL_HD", "fullhd", "hd"}) {
        // Other spellings and other letter case are no error; they simply render HD.
        app_.sink->clear();
        ok("export_clip", payload(plan_of(1000), quality));
        EXPECT_EQ(final_events().back().raw["quality"], "hd");
    }
    EXPECT_EQ(calls->load(), 0);

    // A fetch that fails renders HD.
    app_.sink->clear();
    ok("export_clip", payload(plan_of(1000), "full_hd"));
    auto all = final_events();
    EXPECT_EQ(calls->load(), 1);
    std::vector<std::string> fetching;
    // std::to_string writes six decimals, hence "0.250000" in the expected list.
    for (const Event& e : all)
        if (e.stage == "fetching") fetching.push_back(e.status + ":" + std::to_string(e.fraction));
    EXPECT_EQ(fetching, (std::vector<std::string>{"running:0.000000", "running:0.250000"}));
    EXPECT_EQ(all.back().status, "completed");
    EXPECT_EQ(all.back().raw["quality"], "hd");

    // A cancel during the fetch ends with "fetching" / "cancelled" and no rendering.
    hold->store(true);
    app_.sink->clear();
    ok("export_clip", payload(plan_of(1000), "full_hd"));
    // Preparing, the start of fetching and the 0.25 make three events, so the cancel is sent while
    // the fetch is being held.
    ASSERT_TRUE(eventually([&] { return events().size() >= 3; }));
    ok("cancel_export", {{"clipId", kClip}});
    all = final_events();
    EXPECT_EQ(all.back().stage, "fetching");
    EXPECT_EQ(all.back().status, "cancelled");
    // Unlike the failed download above, a cancelled one doesn't fall back to HD.
    for (const Event& e : all) EXPECT_NE(e.stage, "rendering");
    EXPECT_FALSE(config::cancel::active());

    // A clip whose job has no configuration renders HD without fetching.
    hold->store(false);
    // Without a configuration there is no range to fetch.
    exec("UPDATE job SET kind = 'transcribe', pipeline_config = NULL");
    app_.sink->clear();
    ok("export_clip", payload(plan_of(1000), "full_hd"));
    all = final_events();
    // Still the failed and the cancelled fetch; this export made none.
    EXPECT_EQ(calls->load(), 2);
    for (const Event& e : all) EXPECT_NE(e.stage, "fetching");
    EXPECT_EQ(all.back().status, "completed");
}

TEST_F(ExportWithStandIns, AFullHdSourceSetsTheOutputSizeAndQuality) {
    FakeRender fake;
    Services s = fake.services();
    auto seen = std::make_shared<export_::Inputs>();
    s.full_hd = [](db::Db&, std::string_view, const fs::path&, const fs::path&, std::array<double, 2>,
                   const export_::ProgressFn&) -> Result<std::optional<export_::FullHd>> {
        return export_::FullHd{.input = {.path = "/m.mp4", .width = 1920, .height = 1080}, .unframed_w = 1920,
                               .unframed_h = 1080};
    };
    // Copied before s.render is replaced; the new lambda keeps a note of its inputs and then calls
    // this one to make the file.
    auto render = s.render;
    s.render = [seen, render](const auto& plan, const export_::Inputs& in, const export_::NewFile& new_file,
                              const fs::path& w, const auto& progress) {
        *seen = in;
        return render(plan, in, new_file, w, progress);
    };
    use(s);
    json plan = plan_of(1000);
    plan["ratio"] = "bad";  // the source frame is kept: its size decides
    ok("export_clip", payload(plan, "full_hd"));
    EXPECT_EQ(final_events().back().raw["quality"], "full_hd");
    ASSERT_TRUE(seen->master);
    EXPECT_EQ(seen->master->path, "/m.mp4");
    // The size comes from the 1920x1080 source and not from the 320x240 preview.
    EXPECT_EQ(std::pair(seen->out_w, seen->out_h), pipeline::render::output_dims("bad", 1920, 1080));
    // The preview's own size is still passed on beside the larger source.
    EXPECT_EQ(seen->preview_w, 320u);
}

TEST_F(ExportWithStandIns, TheRenderGetsTheResolvedMediaOfThePlan) {
    // Adds an asset to the library and returns its id. With exists set to false only the row is
    // made, like a file deleted after it was added.
    const auto asset = [&](domain::AssetKind kind, const std::string& file, bool exists = true) {
        const fs::path path = dir() / "library" / file;
        if (exists) {
            fs::create_directories(path.parent_path());
            std::ofstream(path) << "media";
        }
        auto made = store::asset::create(*state_.db, {.kind = kind, .name = file, .path = path.string()});
        EXPECT_TRUE(made) << made.error().technical_text();
        return made ? made->id : std::string();
    };
    const std::string song = asset(domain::AssetKind::Song, "song.mp3");
    const std::string gone = asset(domain::AssetKind::Song, "gone.mp3", false);
    const std::string bleep = asset(domain::AssetKind::Sfx, "bleep.wav");
    const std::string loud = asset(domain::AssetKind::Footage, "loud.mp4");
    const std::string quiet = asset(domain::AssetKind::Footage, "quiet.mp4");
    const std::string still = asset(domain::AssetKind::Image, "still.png");
    const fs::path logo = dir() / "logo.png";
    std::ofstream(logo) << "png";

    Services s = FakeRender{}.services();
    auto measured = std::make_shared<std::vector<std::string>>();
    // Takes the ids by reference, which holds because the case waits for the export to end before
    // they go out of scope.
    s.resolve_broll = [&](db::Db&, std::string_view id) -> std::optional<vorlane::pipeline::plan::ResolvedBroll> {
        using vorlane::pipeline::plan::BrollKind;
        if (id == still) return vorlane::pipeline::plan::ResolvedBroll{.path = "/s.png", .kind = BrollKind::StillImage};
        const bool sound = id == loud;
        // Both footage assets resolve unmuted and differ only in having sound; an id that is none
        // of the three resolves to nothing.
        if (id == loud || id == quiet)
            return vorlane::pipeline::plan::ResolvedBroll{
                .path = "/" + std::string(id) + ".mp4", .muted = false, .has_sound = sound, .kind = BrollKind::Footage};
        return std::nullopt;
    };
    s.song_mean_db = [measured](const fs::path& file) -> std::optional<double> {
        // Notes each file measured, in order, so a file measured twice would show.
        measured->push_back(file.filename().string());
        return -14.0;
    };
    s.speech_db_for = [](std::string_view, std::span<const domain::TimeRange> ranges) -> std::optional<double> {
        // The speech level is asked for over the source ranges of both segments together, not one
        // at a time.
        EXPECT_EQ(std::vector(ranges.begin(), ranges.end()),
                  (std::vector<domain::TimeRange>{{0, 1000}, {2000, 3000}}));
        return -20.0;
    };
    auto seen = std::make_shared<export_::Inputs>();
    auto render = s.render;
    s.render = [seen, render](const auto& plan, const export_::Inputs& in, const export_::NewFile& new_file,
                              const fs::path& w, const auto& progress) {
        *seen = in;
        return render(plan, in, new_file, w, progress);
    };
    use(s);

    const auto broll_window = [](const std::string& id, bool muted) {
        json w = window();
        w["broll"] = {{"asset_id", id}, {"media", "footage"}, {"dims", {{"w", 320}, {"h", 240}}},
                      {"src_start_ms", 0}, {"src_end_ms", 500}, {"view", {{"cx", 0.5}, {"cy", 0.5}, {"zoom", 1}}},
                      {"keys", nullptr}, {"muted", muted}};
        return w;
    };
    json plan = plan_of(1000);
    // One footage with sound, one still image, and an id that resolves to nothing and must be left
    // out without failing the export.
    plan["segments"][0]["windows"] = {broll_window(loud, false), broll_window(still, true), broll_window("missing", false)};
    // "quiet" is unmuted but silent, and "loud" comes back muted. So "loud" needs measuring for
    // its first window only.
    plan["segments"].push_back({{"src_start_ms", 2000}, {"src_end_ms", 3000},
                                {"windows", {broll_window(quiet, false), broll_window(loud, true)}}});
    const json track = {{"asset_id", song}, {"tl_start_ms", 0}, {"tl_end_ms", 1000}, {"song_offset_ms", 0}, {"volume", json::array()}};
    json gone_track = track;
    gone_track["asset_id"] = gone;
    // The same song twice and one whose file is gone: the render should get a single entry.
    plan["music"] = {track, track, gone_track};
    plan["censor"] = {{"spans", {{{"tl_start_ms", 100}, {"tl_end_ms", 200}}}}, {"sfx_asset_id", bleep}};
    plan["watermarks"] = {{{"path", logo.string()}, {"tl_start_ms", 0}, {"tl_end_ms", 2000}, {"x", 0.5}, {"y", 0.5},
                           {"size", 20}, {"opacity", 80}}};
    ok("export_clip", payload(plan));
    ASSERT_EQ(final_events().back().status, "completed");

    EXPECT_EQ(seen->source, preview_.string());
    EXPECT_EQ(std::pair(seen->out_w, seen->out_h), vorlane::pipeline::render::output_dims("9:16", 320, 240));
    EXPECT_EQ(seen->speech_db, -20.0);
    // One song entry (the deleted file is left out), gain -20 - 18 + 14.
    ASSERT_EQ(seen->music.size(), 1u);
    EXPECT_EQ(seen->music[0].asset_id, song);
    EXPECT_DOUBLE_EQ(seen->music[0].gain_db, -24.0);
    EXPECT_EQ(seen->censor_sfx, (dir() / "library" / "bleep.wav").string());
    // Every resolved b-roll asset is an input; only unmuted footage with sound is measured.
    EXPECT_EQ(seen->broll.size(), 3u);
    EXPECT_TRUE(seen->broll.at(still).still);
    EXPECT_TRUE(seen->broll.at(loud).has_audio);
    // "quiet" has no sound to measure and the still image is muted, so one level is left.
    EXPECT_EQ(seen->broll_levels, (std::map<std::string, double>{{loud, -14.0}}));
    // The song comes first, then the footage, each measured once however often the plan uses it.
    EXPECT_EQ(*measured, (std::vector<std::string>{"song.mp3", loud + ".mp4"}));
    ASSERT_EQ(seen->watermarks.size(), 1u);
    EXPECT_EQ(seen->watermarks[0].path, logo.string());
    // The plan has no captions and no texts, so no font is looked up.
    EXPECT_FALSE(seen->caption_font);
    EXPECT_TRUE(seen->text_fonts.empty());
}

TEST_F(ExportWithStandIns, AnIdThatIsNotAClipsIsNotFound) {
    use(FakeRender{}.services());
    json p = payload(plan_of(1000));
    // Refused before it can become part of a path, such as the clip's working folder.
    p["clipId"] = "../../etc";
    EXPECT_EQ(failed("export_clip", p), english("error.notFound.clip"));
    // Well formed but without a clip; the user gets the same message as for text that isn't an id.
    p["clipId"] = "66666666-4444-4555-8666-777777777777";
    EXPECT_EQ(failed("export_clip", p), english("error.notFound.clip"));
    // Neither refusal may leave the flag or the slot taken.
    EXPECT_FALSE(state_.exporting.running->load());
    EXPECT_FALSE(config::cancel::active());
}

}  // namespace
}  // namespace vorlane::commands
