/*
 * Pins the technical wording of errors and the structure beneath it. Errors are built through the
 * factory functions of Error, then read back through technical_text(), the kind and the payload
 * accessors, so a changed prefix, a reordered kind or a lost payload fails here. Two tests cover
 * neighbouring ground: the mapping of system error numbers to IoError, and the passage of an error
 * through TRY between functions returning Result. The one piece of shared state touched is the
 * current i18n locale, which a test switches and puts back.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "error/error.h"

namespace vorlane {
namespace {
using i18n::Msg;

struct TextCase {
    const char* name;
    Error error;
    std::string expected;
};

TEST(TechnicalText, EachVariantHasItsPrefix) {
    // Texts are compared whole, so punctuation counts too. A SQLite code without a message gets a
    // description and the name of the code. With a message, the message leads and the full code is
    // added: 2067 is 8 * 256 + 19, and its low byte 19 gives SQLITE_CONSTRAINT. The 30 passed
    // along with the Http(429) failure must not show up in the text.
    const std::vector<TextCase> cases = {
        {"db no rows", Error::db(DbError::no_rows()), "database error: query returned no rows"},
        {"db sqlite", Error::db(DbError::sqlite(5)), "database error: database is locked (SQLITE_BUSY)"},
        {"db sqlite extended", Error::db(DbError::sqlite(2067, "UNIQUE constraint failed: job.id")),
         "database error: UNIQUE constraint failed: job.id (SQLITE_CONSTRAINT, code 2067)"},
        {"migration", Error::migration("v3"), "migration failed: v3"},
        {"not found", Error::not_found("Video not found: 42"), "not found: Video not found: 42"},
        {"io", Error::io(ENOENT, "/x/a.mp4"), "IO error: /x/a.mp4: No such file or directory (os error 2)"},
        {"json", Error::json("expected value at line 1 column 1"), "JSON error: expected value at line 1 column 1"},
        {"ffprobe", Error::ffprobe("t"), "ffprobe error: t"},
        {"yt-dlp", Error::yt_dlp("t"), "yt-dlp error: t"},
        {"ffmpeg", Error::ffmpeg("t"), "ffmpeg error: t"},
        {"no video", Error::no_video_stream(), "the file has no video stream"},
        {"no audio", Error::no_audio_stream(), "the file has no audio stream"},
        {"transcribe", Error::transcribe("t"), "transcription error: t"},
        {"peaks", Error::peaks("t"), "audio peaks error: t"},
        {"shots", Error::shots("t"), "shot detection error: t"},
        {"faces", Error::faces("t"), "face detection error: t"},
        {"active speaker", Error::active_speaker("t"), "active-speaker error: t"},
        {"diarize", Error::diarize("t"), "diarization error: t"},
        {"detect", Error::detect("t"), "clip detection error: t"},
        {"edit", Error::edit("t"), "clip editing error: t"},
        {"score", Error::score("t"), "clip scoring error: t"},
        {"render", Error::render("t"), "clip render error: t"},
        {"llama", Error::llama("t"), "llama-server error: t"},
        {"openai http", Error::openai(OpenAiFailure::http(429), "slow down", 30), "OpenAI Http(429): slow down"},
        {"openai billing", Error::openai(OpenAiFailure::of(OpenAiFailure::Kind::Billing), "quota"),
         "OpenAI Billing: quota"},
        {"openai missing key", Error::openai(OpenAiFailure::missing_key("gpt-5.6-luna"), "no key"),
         "OpenAI MissingKey(gpt-5.6-luna): no key"},
        {"api rejected", Error::api(ApiFailure::rejected("quota", "Too many tickets.")),
         "Vorlane API error: the server rejected the request [quota]: Too many tickets."},
        {"api unreadable with status", Error::api(ApiFailure::unreadable(502)),
         "Vorlane API error: the server answered 502 with an unreadable body"},
        {"api unreadable", Error::api(ApiFailure::unreadable()),
         "Vorlane API error: the server answered with neither data nor an error"},
        {"api transport", Error::api(ApiFailure::transport("timeout")),
         "Vorlane API error: couldn't reach the server: timeout"},
        {"asset download", Error::asset_download("t"), "asset download error: t"},
        {"asset integrity", Error::asset_integrity("t"), "asset integrity check failed: t"},
        {"update", Error::update(UpdateStep::Download, "reset"), "update Download failed: reset"},
        {"internal", Error::internal("t"), "internal error: t"},
    };
    for (const auto& c : cases) {
        // All rows fail on this same source line, so the streamed name is what tells them apart.
        EXPECT_EQ(c.error.technical_text(), c.expected) << c.name;
    }
}

TEST(TechnicalText, MessageVariantsRenderInEnglishWhateverTheLanguage) {
    const i18n::Locale before = i18n::current_locale();
    // German is active both while the errors are built and while they are rendered, so the English
    // texts below can't come from following the current locale.
    i18n::set_current_locale(i18n::Locale::De);
    const Error invalid = Error::invalid_input(Msg("error.transcript.nameTooLong").with("max", 60));
    const Error busy = Error::busy(Msg("error.busy.export"));
    // EXPECT rather than ASSERT: a failing ASSERT would return at once and leave German set for
    // later tests in the same process.
    EXPECT_EQ(invalid.technical_text(), "invalid input: Speaker names can be up to 60 characters.");
    EXPECT_EQ(busy.technical_text(), "An export is already running.");
    i18n::set_current_locale(before);
}

TEST(ErrorType, VariantsKeepTheirOrderAndPayload) {
    // The numbers are pinned, not just the names: a kind inserted before Io or OpenAi shifts these
    // values.
    EXPECT_EQ(static_cast<int>(Error::Kind::Db), 0);
    EXPECT_EQ(static_cast<int>(Error::Kind::Io), 5);
    EXPECT_EQ(static_cast<int>(Error::Kind::OpenAi), 23);
    EXPECT_EQ(static_cast<int>(Error::Kind::Internal), Error::kKindCount - 1);
    EXPECT_EQ(kind_name(Error::Kind::ActiveSpeaker), "ActiveSpeaker");

    const Error e = Error::openai(OpenAiFailure::http(503), "d", 12);
    // Ends the test before the next line would dereference a null payload.
    ASSERT_NE(e.openai_error(), nullptr);
    EXPECT_EQ(e.openai_error()->retry_after, 12u);
    EXPECT_EQ(e.db_error(), nullptr);
    EXPECT_EQ(e.text(), "");
    EXPECT_EQ(Error::text_error(Error::Kind::Shots, "x"), Error::shots("x"));

    // The number 5 is no JSON string, so this read fails and supplies a real reader error to wrap.
    const auto bad = json::read_text<std::string>("5");
    ASSERT_FALSE(bad);
    EXPECT_EQ(Error::json(bad.error()).technical_text(), "JSON error: " + bad.error().message);
}

TEST(ErrorType, IoErrorsKeepKindAndNumber) {
    struct Case {
        int errnum;
        IoKind kind;
    };
    for (const Case c : {Case{ENOENT, IoKind::NotFound}, Case{EACCES, IoKind::PermissionDenied},
                         Case{EPERM, IoKind::PermissionDenied}, Case{ENOSPC, IoKind::StorageFull},
                         Case{EDQUOT, IoKind::StorageFull}, Case{EIO, IoKind::Other}}) {
        const IoError io = IoError::from_errno(c.errnum);
        EXPECT_EQ(io.kind, c.kind) << c.errnum;
        // Several numbers can share a kind, as EACCES and EPERM do, so the original number has to
        // survive beside it.
        EXPECT_EQ(io.os_code, c.errnum);
        EXPECT_TRUE(io.description.ends_with("(os error " + std::to_string(c.errnum) + ")")) << io.description;
    }
    // In the generic category errc::permission_denied has the value EACCES, so this route must end
    // at the same kind and number as from_errno(EACCES).
    const IoError from_code = IoError::from_code(std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(from_code.kind, IoKind::PermissionDenied);
    EXPECT_EQ(from_code.os_code, EACCES);
}

TEST(ErrorType, ResultCarriesTheError) {
    auto fails = []() -> Result<int> { return unexpected(Error::not_found("Clip not found: 7")); };
    auto passes = [&fails]() -> Result<int> {
        // When fails() returns an error, TRY makes passes return it right here, so the addition
        // below is not reached.
        const int v = TRY(fails());
        return v + 1;
    };
    const Result<int> r = passes();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Kind::NotFound);
}

}  // namespace
}  // namespace vorlane
