/*
 * Sends progress events and notices through an app handle and checks what reaches the page and the
 * desktop. RecordingApp hands out a handle whose transports keep what they receive: app.sink holds
 * the page events, app.notifier the desktop notifications. A test makes its calls first, then
 * takes a snapshot of the recordings and compares names, JSON and texts. The failing and empty
 * handles show that a lost event does not disturb the caller. Tests that render messages change
 * the current language, so they have to put the earlier one back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "events/assets.h"
#include "events/calibrate.h"
#include "events/editor.h"
#include "events/export.h"
#include "events/library.h"
#include "events/notify.h"
#include "events/pipeline.h"
#include "events/update.h"
#include "i18n/msg.h"
#include "support/recording_sink.h"

namespace vorlane::events {
namespace {

using test::RecordingApp;

// The true is the flag that comes out as "support":true inside the error object.
const Shown kFailure{"Disk is full", true};
// JSON has no way to write NaN, so the tests expect null wherever this value is sent.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Every payload with its event name and exact text: keys in declared order,
// absent values as null, never left out.
TEST(Events, PayloadsAsSent) {
    RecordingApp app;
    auto h = app.handle();

    // Eight values are given but nine keys are expected: place_files is left to its default and
    // must still be written, as false.
    assets::emit_assets_progress(h, {"downloading", "models/face.onnx", 2, 5, 1024, 4096, 0.25, std::nullopt});
    editor::emit_editor_analysis_progress(h, {"v1", "faces", 0.5, "running", std::nullopt});
    export_::emit_export_progress(h, {"c1", "render", 1.0, "failed", kFailure, std::nullopt});
    // The fraction 0.1 has no exact binary form, so this also pins the number format: the shortest
    // text, 0.1, and not a long run of digits. A whole value keeps its decimal part, as the 1.0 of
    // the previous event shows.
    export_::emit_export_progress(h, {"c1", "render", 0.1, "running", std::nullopt, "full_hd"});
    update::emit_update_progress(h, {"downloading", 10, std::nullopt, std::nullopt});
    update::emit_update_progress(h, {"downloading", 10, 20, std::nullopt});
    library::emit_library_import(h, {"r1", "trim", 0.75, "running", std::nullopt});
    // The progress value is passed through as given here; only StageProgress works it out from a
    // stage index and a fraction.
    pipeline::emit_progress(h, {"j1", "render", "Finalizing clips", 9, 10, 1.0, "completed", std::nullopt});
    // A NaN fraction and an error in the same payload: the fraction turns into null without
    // affecting the error object next to it.
    calibrate::emit_calibrate_progress(h, {"running", "whisper", kNan, kFailure});

    // Listed in the order of the calls above, since the comparison below goes by position. The
    // payloads are compared as text, so a changed key order or number format fails even where the
    // parsed JSON would be equal.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"assets://progress",
         R"({"status":"downloading","current_file":"models/face.onnx","file_index":2,"total_files":5,)"
         R"("downloaded_bytes":1024,"total_bytes":4096,"fraction":0.25,"error":null,"place_files":false})"},
        {"editor-analysis://progress",
         R"({"video_id":"v1","stage":"faces","fraction":0.5,"status":"running","error":null})"},
        {"export://progress",
         R"({"clip_id":"c1","stage":"render","fraction":1.0,"status":"failed",)"
         R"("error":{"message":"Disk is full","support":true},"quality":null})"},
        {"export://progress",
         R"({"clip_id":"c1","stage":"render","fraction":0.1,"status":"running","error":null,"quality":"full_hd"})"},
        {"update://progress", R"({"status":"downloading","downloaded_bytes":10,"total_bytes":null,"error":null})"},
        {"update://progress", R"({"status":"downloading","downloaded_bytes":10,"total_bytes":20,"error":null})"},
        {"library://import",
         R"({"request_id":"r1","stage":"trim","fraction":0.75,"status":"running","error":null})"},
        {"pipeline://progress",
         R"({"job_id":"j1","stage":"render","stage_label":"Finalizing clips","stage_index":9,)"
         R"("total_stages":10,"progress":1.0,"status":"completed","error":null})"},
        {"calibrate://progress",
         R"({"status":"running","phase":"whisper","fraction":null,"error":{"message":"Disk is full","support":true}})"},
    };
    auto sent = app.sink->events();
    // ASSERT rather than EXPECT: with fewer events than expected, the loop would read past the end
    // of sent.
    ASSERT_EQ(sent.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(sent[i].name, expected[i].first);
        EXPECT_EQ(sent[i].payload, expected[i].second);
    }
}

// The generic emitter takes the event name from the payload's type.
TEST(Events, NameTravelsWithThePayloadType) {
    // Checked at compile time: a payload type satisfies Event, while Shown, which is only a part
    // of payloads, does not and so cannot be emitted by itself.
    static_assert(Event<export_::ExportProgress> && !Event<Shown>);
    RecordingApp app;
    emit(app.handle(), update::UpdateProgress{"installing", 1, std::nullopt, std::nullopt});
    emit(app.handle(), editor::EditorAnalysisProgress{"v2", "faces", 1.0, "completed", std::nullopt});
    const auto sent = app.sink->events();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].name, "update://progress");
    EXPECT_EQ(sent[1].name, "editor-analysis://progress");
    EXPECT_EQ(sent[1].payload, R"({"video_id":"v2","stage":"faces","fraction":1.0,"status":"completed","error":null})");
}

// The expected value is (index + fraction) / total. A fraction of 0.5 in stage 2 of 10 gives 2.5 /
// 10 = 0.25, and the last stage, index 9, reaches 10 / 10 = 1.0 when its fraction is 1.0.
TEST(StageProgress, ProgressClimbsAcrossStages) {
    struct Case {
        double fraction;
        std::uint64_t index;
        std::uint64_t total;
        std::optional<double> progress;  // nullopt: written as null
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Finite fractions outside 0 to 1 go through the same formula: 3.0 at 0/2 gives 1.5, and -1.0
    // at 1/4 gives 0.0. Results that are not finite become null, which also covers a total of
    // zero, where 0.5 / 0 is infinite and 0 / 0 is NaN.
    for (Case c : {Case{0.0, 0, 10, 0.0}, Case{0.5, 2, 10, 0.25}, Case{1.0, 9, 10, 1.0},
                   Case{1.0, 0, 1, 1.0}, Case{3.0, 0, 2, 1.5} /* not clamped */,
                   Case{-1.0, 1, 4, 0.0}, Case{kNan, 1, 4, std::nullopt}, Case{inf, 1, 4, std::nullopt},
                   Case{0.5, 0, 0, std::nullopt} /* no stages */, Case{0.0, 0, 0, std::nullopt}}) {
        SCOPED_TRACE(testing::Message() << c.fraction << " at " << c.index << "/" << c.total);
        // A new app for each case, so the count of one event below belongs to this case alone.
        RecordingApp app;
        pipeline::StageProgress reporter("job-1", "transcribe", "Transcribing speech", c.index, c.total);
        reporter.emit(app.handle(), c.fraction);
        auto sent = app.sink->named("pipeline://progress");
        ASSERT_EQ(sent.size(), 1u);
        auto json = sent[0].json();
        EXPECT_EQ(json["job_id"], "job-1");
        EXPECT_EQ(json["stage"], "transcribe");
        EXPECT_EQ(json["stage_label"], "Transcribing speech");
        EXPECT_EQ(json["stage_index"], c.index);
        EXPECT_EQ(json["total_stages"], c.total);
        EXPECT_EQ(json["status"], "running");
        EXPECT_TRUE(json["error"].is_null());
        if (c.progress) {
            // Compares with a tolerance of a few units in the last place, because the value comes
            // from a floating-point division.
            EXPECT_DOUBLE_EQ(json["progress"].get<double>(), *c.progress);
        } else {
            EXPECT_TRUE(json["progress"].is_null());
        }
    }
}

// The callback keeps its own copies: it outlives the reporter and the handle
// it was made from, and may be called from several threads at once.
TEST(StageProgress, SinkOutlivesReporterAcrossThreads) {
    RecordingApp app;
    // Declared outside the block so that it is still alive after the reporter, the handle and the
    // job string are gone.
    pipeline::ProgressFn report;
    {
        std::string job = "job-2";
        pipeline::StageProgress reporter(job, "faces", "Detecting faces", 1, 2);
        auto handle = app.handle();
        report = reporter.sink(handle);
        // Changed after the callback was made: the events must still say job-2, which fails if
        // anything kept a reference to this string.
        job.assign("changed");
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Capturing report by reference is fine because the threads are joined before it goes out
        // of scope. The four threads call the same object at once.
        threads.emplace_back([&report] {
            for (int i = 0; i < 50; ++i) report(i / 50.0);
        });
    }
    for (auto& th : threads) th.join();
    auto sent = app.sink->events();
    ASSERT_EQ(sent.size(), 200u) << "one event per call, no throttling";
    for (const auto& e : sent) {
        auto json = e.json();
        EXPECT_EQ(json["job_id"], "job-2");
        // In stage 1 of 2 the fractions run from 0/50 to 49/50, so progress runs from (1 + 0) / 2
        // = 0.5 to (1 + 0.98) / 2 = 0.99. The order of events is not checked, as the threads
        // interleave freely.
        EXPECT_GE(json["progress"].get<double>(), 0.5);
        EXPECT_LT(json["progress"].get<double>(), 1.0);
    }
}

// No page listening, or a transport that fails: every emit and notification
// returns normally and the work goes on.
TEST(Events, FailuresToSendAreDropped) {
    const auto sink = std::make_shared<test::FailingSink>();
    const auto notifier = std::make_shared<test::FailingNotifier>();
    // The first handle has no transports at all; the second has ones that fail and count their
    // calls, so the totals after the loop come from the second round.
    for (AppHandle h : {AppHandle{}, AppHandle{sink, notifier}}) {
        assets::emit_assets_progress(h, {});
        editor::emit_editor_analysis_progress(h, {});
        export_::emit_export_progress(h, {});
        update::emit_update_progress(h, {});
        library::emit_library_import(h, {});
        pipeline::emit_progress(h, {});
        calibrate::emit_calibrate_progress(h, {});
        pipeline::StageProgress reporter("j", "s", "S", 0, 1);
        reporter.emit(h, 0.5);
        reporter.sink(h)(0.5);
        notify::notify(h, "title", "body");
        notify::notify(h, i18n::Msg("notify.clips.ready.title"), i18n::Msg("notify.yourVideo"));
        notify::tell(h, i18n::Msg("notify.captions.fontMissing.title"), i18n::Msg("notify.yourVideo"));
    }
    // The failing transports were reached, once per emit and notification
    // (a notice that cannot reach the page still goes to the desktop).
    EXPECT_EQ(sink->calls(), 10);
    EXPECT_EQ(notifier->calls(), 3);
}

// A notice goes to the page ("app://notice") and to the desktop with the
// same texts, rendered in the current language.
TEST(Notify, TellsThePageAndTheDesktop) {
    RecordingApp app;
    const i18n::Locale before = i18n::current_locale();
    i18n::set_current_locale(i18n::Locale::De);
    const i18n::Msg title("notify.captions.fontMissing.title");
    const i18n::Msg body =
        i18n::Msg("notify.captions.fontMissing.job").with("font", "Anton \"Bold\"").with("folder", "/d/assets/fonts");
    // Has to run while German is current, since the call takes no language and renders the texts
    // itself.
    notify::tell(app.handle(), title, body);
    // Put back before the first ASSERT, which would leave the test early and keep German set for
    // later tests.
    i18n::set_current_locale(before);

    const std::string de_title = title.render(i18n::Locale::De), de_body = body.render(i18n::Locale::De);
    // The font name must arrive with its quotes, or the payload check below would not exercise
    // JSON escaping.
    ASSERT_NE(de_body.find("Anton \"Bold\""), std::string::npos);
    const auto sent = app.sink->events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "app://notice");
    // ordered_json keeps title before body, as the compared text requires, and dump escapes the
    // quotes in the font name.
    EXPECT_EQ(sent[0].payload, nlohmann::ordered_json({{"title", de_title}, {"body", de_body}}).dump());
    const auto shown = app.notifier->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, de_title);
    EXPECT_EQ(shown[0].body, de_body);
}

// Plain strings are shown as they are, while Msg arguments are rendered in the language current at
// the time of the call.
TEST(Notify, ShowsTitleAndBody) {
    RecordingApp app;
    notify::notify(app.handle(), "Your clips are ready", "Vorlane made 3 clips from “Talk”.");

    i18n::Locale before = i18n::current_locale();
    i18n::set_current_locale(i18n::Locale::De);
    notify::notify(app.handle(), i18n::Msg("notify.clips.ready.title"),
                   i18n::Msg("notify.clips.made.body").with("count", 3).with("name", "“Talk”"));
    i18n::set_current_locale(before);

    auto shown = app.notifier->shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, "Your clips are ready");
    EXPECT_EQ(shown[0].body, "Vorlane made 3 clips from “Talk”.");
    EXPECT_EQ(shown[1].title, i18n::Msg("notify.clips.ready.title").render(i18n::Locale::De));
    // If the German text were lacking, render would fall back to English on both sides and the
    // check above would still pass; this one would fail.
    EXPECT_NE(shown[1].title, "Your clips are ready") << "rendered in the current language";
    EXPECT_NE(shown[1].body.find("3"), std::string::npos);
    // Unlike tell, notify goes to the desktop only and sends no event to the page.
    EXPECT_TRUE(app.sink->events().empty());
}

}  // namespace
}  // namespace vorlane::events
