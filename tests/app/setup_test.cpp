// The setup sequence on a fresh and on an existing data directory, the
// choice of the interface language, and the media allow-list.

#include <gtest/gtest.h>

#include <fstream>

#include "app/setup.h"
#include "router/state.h"
#include "app_fixture.h"
#include "config/calibration.h"
#include "domain/source.h"
#include "store/app_setting.h"
#include "store/job.h"

namespace vorlane::app::test {
namespace {

namespace fs = std::filesystem;
using vorlane::test::ScopedEnv;

using SetupSequence = SetupFixture;

// Creates a transcription job and marks it running at the "transcribe" stage, then leaves it so,
// which is how an interrupted job looks to the next setup. The checks are EXPECT_* because
// ASSERT_* only compiles in functions that return void.
std::string make_running_job(db::Db& db) {
    domain::MediaSourceInput source{domain::MediaSourceFile{.path = "/tmp/a.mp4", .file_name = "a.mp4"}};
    auto job = store::job::create_transcription(db, source);
    EXPECT_TRUE(job) << job.error().technical_text();
    EXPECT_TRUE(store::job::mark_running(db, job->id, "transcribe", 0.0));
    return job->id;
}

TEST_F(SetupSequence, FreshStartCreatesTheDirectoryWithItsParentsAndTheDatabase) {
    vorlane::test::TempDir home;
    // Three levels that do not exist yet, so setup has to create the parents as well as the data
    // directory itself.
    const fs::path xdg = home.path() / "not" / "there" / "yet";
    ScopedEnv xdg_env("XDG_DATA_HOME", xdg.string());
    router::AppState state;
    std::ostringstream err;
    run_setup(state, err);

    const fs::path data_dir = xdg / "com.bexal.vorlane";
    EXPECT_TRUE(fs::is_directory(data_dir));
    EXPECT_TRUE(fs::is_regular_file(data_dir / "vorlane.db"));
    EXPECT_EQ(state.data_dir, data_dir);
    ASSERT_NE(state.db, nullptr);
    // The roots are fixed but not created; app_data_dir and assets_dir agree with them.
    EXPECT_EQ(config::assets::root(), data_dir / "assets");
    EXPECT_EQ(config::artifacts::root(), data_dir / "artifacts");
    EXPECT_FALSE(fs::exists(data_dir / "assets"));
    EXPECT_EQ(app_data_dir(), data_dir);
    EXPECT_EQ(assets_dir(), config::assets::root());
    // Nothing stored and a system locale outside the eight: English, and no line.
    EXPECT_EQ(i18n::current_locale(), i18n::Locale::En);
    EXPECT_EQ(err.str(), "");
}

// Only the language part of the locale name counts: "fr_FR.UTF-8" gives Fr, with territory and
// encoding dropped.
TEST_F(SetupSequence, FreshStartTakesTheSystemLocale) {
    ScopedEnv lang("LANG", "fr_FR.UTF-8");
    router::AppState state;
    std::ostringstream err;
    run_setup(state, err);
    EXPECT_EQ(i18n::current_locale(), i18n::Locale::Fr);
}

TEST_F(SetupSequence, StoredLanguageWinsOverTheSystem) {
    {
        // The inner block ends the first state's life before the second setup opens the same
        // database.
        router::AppState first;
        std::ostringstream err;
        run_setup(first, err);
        // A regional tag on purpose: "de-CH" must come out as plain De.
        ASSERT_TRUE(store::app_setting::set(*first.db, "ui_locale", "de-CH"));
    }
    // The data roots and the current locale belong to the process, not to AppState, so a second
    // start in one process needs them cleared first.
    reset_process_globals();
    ScopedEnv lang("LANG", "fr_FR.UTF-8");
    router::AppState second;
    std::ostringstream err;
    run_setup(second, err);
    EXPECT_EQ(i18n::current_locale(), i18n::Locale::De);
}

// Calls choose_locale directly on one open database, so the cases need no new setup. The order the
// table pins is the stored value, then LANGUAGE, LC_ALL, LC_MESSAGES and LANG, then English.
TEST_F(SetupSequence, LanguageChoiceTable) {
    router::AppState state;
    std::ostringstream setup_err;
    run_setup(state, setup_err);
    struct Case {
        // No value means no row at all, whereas "" is a row whose text names no language; both
        // fall through to the environment.
        std::optional<std::string> stored;
        std::optional<std::string> language, lc_all, lc_messages, lang;
        i18n::Locale expected;
    };
    // Stored "xx" names no language, so "fr_FR.UTF-8" decides and gives Fr; with LANG "C" nothing
    // names one and English remains. " ES " shows that blanks and letter case in the stored value
    // do not matter.
    const Case cases[] = {
        {"de-CH", {}, {}, {}, "fr_FR.UTF-8", i18n::Locale::De},
        {"xx", {}, {}, {}, "fr_FR.UTF-8", i18n::Locale::Fr},
        {"xx", {}, {}, {}, "C", i18n::Locale::En},
        {"", {}, {}, {}, "it_IT.UTF-8", i18n::Locale::It},
        {{}, "xx:pl_PL", {}, {}, "fr_FR.UTF-8", i18n::Locale::Pl},  // LANGUAGE first, its first entry that names one
        {{}, {}, "nl_NL.UTF-8", "es_ES", "fr_FR", i18n::Locale::Nl},
        {{}, {}, {}, "ro_RO@euro", "fr_FR", i18n::Locale::Ro},
        {{}, {}, {}, {}, {}, i18n::Locale::En},
        {" ES ", {}, {}, {}, "fr_FR", i18n::Locale::Es},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(none)") + " / " + c.language.value_or("-") + " " + c.lc_all.value_or("-") +
                     " " + c.lc_messages.value_or("-") + " " + c.lang.value_or("-"));
        // Clears what the previous case stored. Removing must also succeed when no row exists, as
        // after a case that stored nothing.
        ASSERT_TRUE(store::app_setting::remove(*state.db, "ui_locale"));
        if (c.stored) {
            ASSERT_TRUE(store::app_setting::set(*state.db, "ui_locale", *c.stored));
        }
        // All four variables are covered in each pass, so the locale of the machine running the
        // test cannot decide a case. The objects live until the end of the pass, past the call
        // below.
        ScopedEnv a("LANGUAGE", c.language), b("LC_ALL", c.lc_all), d("LC_MESSAGES", c.lc_messages),
            e("LANG", c.lang);
        std::ostringstream err;
        EXPECT_EQ(choose_locale(*state.db, err), c.expected);
        // A stored value that names no language is passed over silently; it is not reported like a
        // failed read.
        EXPECT_EQ(err.str(), "");
    }
}

// Three starts on one directory: the first leaves a running job, the second pauses it, the third
// finds nothing to do.
TEST_F(SetupSequence, AnInterruptedJobIsPausedAndReportedOnce) {
    std::string job_id;
    {
        router::AppState first;
        std::ostringstream err;
        run_setup(first, err);
        job_id = make_running_job(*first.db);
    }
    reset_process_globals();
    router::AppState second;
    std::ostringstream err;
    run_setup(second, err);
    EXPECT_EQ(err.str(), "startup: flagged 1 interrupted job(s) for resume\n");
    // The stored status is what keeps the third start quiet: a paused job no longer counts as
    // interrupted.
    EXPECT_EQ(store::job::get(*second.db, job_id)->status, "paused");

    reset_process_globals();
    router::AppState third;
    std::ostringstream again;
    run_setup(third, again);
    EXPECT_EQ(again.str(), "");  // nothing running: no line
}

TEST_F(SetupSequence, FailuresAfterTheDatabaseOpenedAreReportedAndStartUpGoesOn) {
    {
        router::AppState first;
        std::ostringstream err;
        run_setup(first, err);
        // Declared after the state, so it is destroyed first and the connection is released before
        // the database goes.
        db::Conn conn = first.db->lock();
        ASSERT_TRUE(conn.execute_batch("PRAGMA foreign_keys = OFF; DROP TABLE app_setting; DROP TABLE job;"));
    }
    reset_process_globals();
    ScopedEnv lang("LANG", "it_IT.UTF-8");
    router::AppState second;
    std::ostringstream err;
    run_setup(second, err);
    const std::string lines = err.str();
    // Two missing tables give three lines: app_setting serves both the language and the
    // calibration record, job the reconciling. Only the beginnings are pinned, since the
    // database's own wording follows.
    EXPECT_NE(lines.find("startup: failed to read the interface language: database error: "), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("startup: failed to reconcile interrupted jobs: database error: "), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("calibration: could not read the stored record: "), std::string::npos) << lines;
    EXPECT_EQ(i18n::current_locale(), i18n::Locale::It) << "the system's language after a failed read";
    EXPECT_NE(second.db, nullptr);
}

TEST_F(SetupSequence, FailuresThatEndStartUp) {
    // The data directory cannot be created: a file stands where a parent must be.
    vorlane::test::TempDir home;
    // The unnamed stream closes at the end of the statement, so the file exists before setup runs.
    std::ofstream(home.path() / "file") << "x";
    {
        ScopedEnv xdg("XDG_DATA_HOME", (home.path() / "file").string());
        router::AppState state;
        std::ostringstream err;
        auto done = setup(state, err);
        ASSERT_FALSE(done);
        // 20 is ENOTDIR: a component of the path is a file, so no directory can be made below it.
        EXPECT_NE(done.error().message.find("os error 20"), std::string::npos) << done.error().message;
        EXPECT_EQ(state.db, nullptr);
    }
    // The database cannot be opened: a folder stands at its name.
    reset_process_globals();
    fs::create_directories(data_.data_dir() / "vorlane.db");
    router::AppState state;
    std::ostringstream err;
    auto done = setup(state, err);
    ASSERT_FALSE(done);
    // rfind with position 0 is a starts-with test; the database's reason may follow.
    EXPECT_EQ(done.error().message.rfind("failed to open database", 0), 0u) << done.error().message;
}

TEST_F(SetupSequence, StoredCalibrationIsRestoredOnlyForThisMachine) {
    router::AppState state;
    std::ostringstream setup_err;
    run_setup(state, setup_err);

    domain::calibration::Calibration foreign;
    foreign.fingerprint = "v3|another machine";
    // Faces only, with two workers; the render part stays absent.
    foreign.faces = domain::calibration::InferenceCalibration{domain::calibration::Provider::Gpu, 2};
    ASSERT_TRUE(store::app_setting::set_calibration(*state.db, foreign));
    std::ostringstream err;
    apply_stored_calibration(*state.db, err);
    EXPECT_EQ(err.str(), "calibration: stored record is for a different machine or build — ignoring\n");
    EXPECT_FALSE(config::calibration::faces());

    // Starts from the foreign record and changes the fingerprint, so the faces provider carries
    // over. Cleared workers print as "auto workers", and the added render part prints its 3.
    domain::calibration::Calibration mine = foreign;
    mine.fingerprint = config::calibration::fingerprint();
    mine.faces->workers.reset();
    mine.render = domain::calibration::RenderCalibration{"libx264", 3, std::nullopt};
    ASSERT_TRUE(store::app_setting::set_calibration(*state.db, mine));
    std::ostringstream restored;
    apply_stored_calibration(*state.db, restored);
    EXPECT_EQ(restored.str(),
              "calibration: restored — faces on gpu (auto workers)\n"
              "calibration: restored — render on libx264 (3 workers)\n");
    ASSERT_TRUE(config::calibration::render());
    EXPECT_EQ(config::calibration::render()->workers, 3u);
}

TEST(MediaAllowList, AllowsTheDataDirectoryAndChosenFilesOnly) {
    vorlane::test::TempDir dir;
    // Canonical, because the temporary directory may lie behind a symbolic link.
    const fs::path root = fs::canonical(dir.path()) / "data";
    fs::create_directories(root / "clips");
    // "data2" begins with "data", so a plain text prefix test would let its files through.
    fs::create_directories(root.string() + "2");
    std::ofstream(root / "clips" / "a.mp4") << "a";
    std::ofstream(root.string() + "2/b.mp4") << "b";
    std::ofstream(dir.path() / "chosen.mp4") << "c";

    router::MediaAllowList list;
    // The trailing slash must not change which paths match.
    list.set_root(root.string() + "/");
    // Given as is but asked for below in canonical form, so the list has to resolve the path when
    // it is added.
    list.allow_file(dir.path() / "chosen.mp4");
    list.allow_file(dir.path() / "missing.mp4");  // ignored
    EXPECT_TRUE(list.allowed(root / "clips" / "a.mp4"));
    EXPECT_TRUE(list.allowed(fs::canonical(dir.path() / "chosen.mp4")));
    EXPECT_FALSE(list.allowed(root));                          // the folder itself
    EXPECT_FALSE(list.allowed(root.string() + "2/b.mp4"));     // a sibling sharing the prefix
    // Only the parent is made canonical, since fs::canonical throws for a file that does not
    // exist.
    EXPECT_FALSE(list.allowed(fs::canonical(dir.path()) / "missing.mp4"));
    EXPECT_FALSE(list.allowed("/etc/passwd"));
}

}  // namespace
}  // namespace vorlane::app::test
