/*
 * Pins how errors are turned into the message shown to a user: a Msg key with its parameters, plus
 * a support flag. Most rows go through user_message(), which picks rules by the kind of error and,
 * for many kinds, by searching its text. The shared text rules in common() and the yt-dlp rules in
 * ytdlp() and ytdlp_is_transient() are also called directly, with tables of their own. The tables
 * lean on texts that fit more than one rule, so moving a rule can break a row even when the rule
 * itself is unchanged.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "error/user.h"

namespace vorlane::error::user {
namespace {
using i18n::Msg;
using K = OpenAiFailure::Kind;

// One expected classification: the error going in, and both halves of the UserMessage that must
// come out. The name serves only to identify a failing row.
struct Case {
    const char* name;
    // The kind matters as much as the text. "No such file or directory" gives
    // error.common.missingWork for ffmpeg but error.common.missingTools for a stage that failed to
    // run a program, and ENOENT in an I/O error gives error.io.missingFile.
    Error error;
    // Parameters are cut out of the error text, so the wording of that text is a contract with the
    // code that raises it. From "needed files to place: 8; assets tree at /home/u/connection
    // cancelled/assets" come count 8 and the folder, blanks included. For a missing model, path is
    // the full path and file its last component, Q.gguf.
    Msg msg;
    // Expected independently of the key. In this table the error.common.* rows expect false and
    // the error.stage.* rows expect true, so a stage failure changes its flag when a shared rule
    // recognises it: "write failed (os error 28)" gives false, "code (os error 280)" gives true.
    bool support;
};

// One row per rule; where order matters the text matches an earlier and a
// later rule and the earlier must win.
std::vector<Case> cases() {
    // Some rows rest on details that are easy to lose. SQLite 264 is 256 + 8, so only its low
    // byte, 8 for read-only, leads to the permission message. A server's sentence is trimmed, then
    // shown only if it starts with a capital and ends in punctuation; É takes two bytes in UTF-8,
    // so an ASCII-only capital test would fail that row. A bare "Cancelled" from an asset download
    // has its own message, while a longer text containing the word gets the shared one. For
    // updates, the shared rules apply to the Download and Install steps but not to Check or
    // Signature.
    return {
        // Database.
        {"db perm", Error::db(DbError::sqlite(DbError::kPerm)), Msg("error.common.permission"), false},
        {"db readonly (extended)", Error::db(DbError::sqlite(264)), Msg("error.common.permission"), false},
        {"db cantopen", Error::db(DbError::sqlite(DbError::kCantOpen)), Msg("error.common.permission"), false},
        {"db busy", Error::db(DbError::sqlite(DbError::kBusy)), Msg("error.db.busy"), false},
        {"db locked", Error::db(DbError::sqlite(DbError::kLocked)), Msg("error.db.busy"), false},
        {"db corrupt", Error::db(DbError::sqlite(DbError::kCorrupt)), Msg("error.db.corrupt"), true},
        {"db notadb", Error::db(DbError::sqlite(DbError::kNotADb)), Msg("error.db.corrupt"), true},
        {"db full", Error::db(DbError::sqlite(DbError::kFull)), Msg("error.common.diskFull"), false},
        {"db constraint", Error::db(DbError::sqlite(19, "x")), Msg("error.db.failed"), true},
        {"db no rows", Error::db(DbError::no_rows()), Msg("error.notFound.item"), false},
        {"db other", Error::db(DbError::other("bad column type")), Msg("error.db.failed"), true},
        {"migration", Error::migration("x"), Msg("error.db.migration"), true},
        // Messages carried as they are, with their parameters.
        {"invalid input", Error::invalid_input(Msg("error.transcript.nameTooLong").with("max", 60)),
         Msg("error.transcript.nameTooLong").with("max", 60), false},
        {"busy", Error::busy(Msg("error.busy.export")), Msg("error.busy.export"), false},
        // I/O, Linux numbers.
        {"io enospc", Error::io(ENOSPC), Msg("error.common.diskFull"), false},
        {"io edquot", Error::io(EDQUOT), Msg("error.common.diskFull"), false},
        {"io storage full kind", Error::io(IoKind::StorageFull, "full"), Msg("error.common.diskFull"), false},
        {"io enoent", Error::io(ENOENT, "/a"), Msg("error.io.missingFile"), true},
        {"io eacces", Error::io(EACCES), Msg("error.common.permission"), false},
        {"io eperm", Error::io(EPERM), Msg("error.common.permission"), false},
        {"io enotempty is not a full disk", Error::io(ENOTEMPTY), Msg("error.io.failed"), true},
        {"json", Error::json("x"), Msg("error.data.unreadable"), true},
        // ffprobe ignores the shared rules.
        {"ffprobe missing", Error::ffprobe("Failed to run ffprobe: No such file"), Msg("error.common.missingTools"),
         false},
        {"ffprobe disk full not consulted", Error::ffprobe("No space left on device"),
         Msg("error.ffprobe.unreadable"), false},
        // A probe that was ended is no damaged file.
        {"ffprobe ended by its run's stop", Error::ffprobe("ffprobe interrupted: its run was stopped"),
         Msg("error.common.stopped"), false},
        {"ffprobe stalled", Error::ffprobe("ffprobe failed: it made no progress on /m/a.mp4 for 120 s"),
         Msg("error.ffprobe.stalled"), false},
        // ffmpeg.
        {"ffmpeg common first", Error::ffmpeg("Invalid data found... No space left on device"),
         Msg("error.common.diskFull"), false},
        {"ffmpeg damaged", Error::ffmpeg("moov atom not found"), Msg("error.ffmpeg.damaged"), false},
        {"ffmpeg corrupt", Error::ffmpeg("Packet CORRUPT"), Msg("error.ffmpeg.damaged"), false},
        {"ffmpeg missing file", Error::ffmpeg("a.wav: No such file or directory"), Msg("error.common.missingWork"),
         false},
        {"ffmpeg encoder", Error::ffmpeg("Error initializing output stream"), Msg("error.ffmpeg.encoder"), true},
        {"ffmpeg qsv", Error::ffmpeg("h264_qsv failed"), Msg("error.ffmpeg.encoder"), true},
        {"ffmpeg other", Error::ffmpeg("Conversion failed!"), Msg("error.ffmpeg.failed"), true},
        {"no video", Error::no_video_stream(), Msg("error.media.noVideoStream"), false},
        {"no audio", Error::no_audio_stream(), Msg("error.media.noAudioStream"), false},
        // Stages.
        {"stage permission", Error::faces("open: Permission denied"), Msg("error.common.permission"), false},
        {"stage stopped", Error::detect("Cancelled by user"), Msg("error.common.stopped"), false},
        {"stage disk os error", Error::render("write failed (os error 28)"), Msg("error.common.diskFull"), false},
        {"stage os error 280 is not 28", Error::render("code (os error 280)"), Msg("error.stage.render"), true},
        {"stage model", Error::transcribe("failed to load model"), Msg("error.common.missingTools"), false},
        {"stage model at", Error::faces("model at /m.onnx unreadable"), Msg("error.common.missingTools"), false},
        {"stage program missing", Error::shots("failed to run ffmpeg: No such file or directory (os error 2)"),
         Msg("error.common.missingTools"), false},
        {"stage artifact", Error::edit("artifact missing: plan.json"), Msg("error.common.missingWork"), false},
        {"stage em dash run", Error::score("no transcript \u2014 run transcribe first"),
         Msg("error.common.missingWork"), false},
        {"stage coreml", Error::active_speaker("CoreML execution failed"), Msg("error.stage.activeSpeaker.gpu"),
         true},
        // Inference runs on the CPU unless a GPU provider names itself: an
        // ONNX Runtime failure alone is no reason to blame the graphics driver.
        {"stage onnxruntime on the cpu", Error::diarize("onnxruntime: bad input"), Msg("error.stage.diarize"), true},
        {"stage onnxruntime faces", Error::faces("onnxruntime: Non-zero status code returned while running Conv node"),
         Msg("error.stage.faces"), true},
        {"stage onnxruntime on cuda", Error::active_speaker("onnxruntime: CUDA failure 700: illegal memory access"),
         Msg("error.stage.activeSpeaker.gpu"), true},
        {"stage device lost", Error::transcribe("ggml: device lost"), Msg("error.stage.transcribe.gpu"), true},
        {"stage plain", Error::peaks("odd"), Msg("error.stage.peaks"), true},
        // Language-model server.
        {"llama stopped", Error::llama("shutting down"), Msg("error.common.stopped"), false},
        {"llama missing", Error::llama("model not on disk"), Msg("error.common.missingTools"), false},
        {"llama oom", Error::llama("llama-server exited during startup"), Msg("error.llm.outOfMemory"), false},
        {"llama slow", Error::llama("did not become ready in 120 s"), Msg("error.llm.slowStart"), true},
        {"llama context", Error::llama("prompt exceeds the context size"), Msg("error.llm.contextOverflow"), true},
        {"llama crashed", Error::llama("exit 139"), Msg("error.llm.crashed"), true},
        // A start that failed for a file names it; the paths hold words of other rules.
        {"llama program missing",
         Error::llama("failed to start llama-server (/d/connection cancelled/bin/llama-server): "
                      "/d/connection cancelled/bin/llama-server: No such file or directory (os error 2)"),
         Msg("error.llm.missingFile").with("file", "llama-server").with("path", "/d/connection cancelled/bin/llama-server"),
         false},
        {"llama program refused", Error::llama("failed to start llama-server (/d/bin/llama-server): Permission denied (os error 13)"),
         Msg("error.common.permission"), false},
        {"llama model missing", Error::llama("the local model file is missing: /d/exceed context/models/Q.gguf"),
         Msg("error.llm.missingFile").with("file", "Q.gguf").with("path", "/d/exceed context/models/Q.gguf"), false},
        {"llama not a model",
         Error::llama("not a usable model file: llama-server: tensor 'x' data is not within the file bounds, model is "
                      "corrupted or incomplete; the file: /d/exited during startup/Q.gguf"),
         Msg("error.llm.invalidModel").with("file", "Q.gguf").with("path", "/d/exited during startup/Q.gguf"), false},
        // Hosted model, by kind alone.
        {"openai billing", Error::openai(OpenAiFailure::of(K::Billing), ""), Msg("error.openai.billing"), false},
        {"openai bad key", Error::openai(OpenAiFailure::of(K::BadKey), ""), Msg("error.openai.badKey"), false},
        {"openai region", Error::openai(OpenAiFailure::of(K::Region), ""), Msg("error.openai.region"), false},
        {"openai model", Error::openai(OpenAiFailure::of(K::UnknownModel), ""), Msg("error.openai.unknownModel"),
         false},
        {"openai rate", Error::openai(OpenAiFailure::of(K::RateLimited), ""), Msg("error.openai.rateLimited"), false},
        {"openai rejected", Error::openai(OpenAiFailure::of(K::Rejected), ""), Msg("error.openai.rejected"), true},
        {"openai http", Error::openai(OpenAiFailure::http(429), "disk full"),
         Msg("error.openai.http").with("status", 429), true},
        {"openai server", Error::openai(OpenAiFailure::of(K::ServerTrouble), ""), Msg("error.openai.serverTrouble"),
         false},
        {"openai refused", Error::openai(OpenAiFailure::of(K::Refused), ""), Msg("error.openai.refused"), true},
        {"openai truncated", Error::openai(OpenAiFailure::of(K::Truncated), ""), Msg("error.openai.truncated"), true},
        {"openai incomplete", Error::openai(OpenAiFailure::of(K::Incomplete), ""), Msg("error.openai.incomplete"),
         true},
        {"openai failed", Error::openai(OpenAiFailure::of(K::Failed), ""), Msg("error.openai.failed"), true},
        {"openai stream", Error::openai(OpenAiFailure::of(K::StreamEnded), ""), Msg("error.openai.streamEnded"), true},
        {"openai unreachable", Error::openai(OpenAiFailure::of(K::Unreachable), ""), Msg("error.openai.unreachable"),
         false},
        {"openai cancelled", Error::openai(OpenAiFailure::of(K::Cancelled), "permission denied"),
         Msg("error.common.stopped"), false},
        {"openai missing key", Error::openai(OpenAiFailure::missing_key("GPT-5.6 Sol"), ""),
         Msg("error.openai.missingKey").with("model", "GPT-5.6 Sol"), false},
        // Service API.
        {"api sentence", Error::api(ApiFailure::rejected("limit", "  You have too many open tickets. ")),
         Msg("error.server").with("text", "You have too many open tickets."), false},
        {"api accented capital", Error::api(ApiFailure::rejected("r", "\u00c9chec du service!")),
         Msg("error.server").with("text", "\u00c9chec du service!"), false},
        {"api lower case", Error::api(ApiFailure::rejected("r", "bad request.")), Msg("error.api.serverError"),
         true},
        {"api no punctuation", Error::api(ApiFailure::rejected("r", "Bad request")), Msg("error.api.serverError"),
         true},
        {"api empty", Error::api(ApiFailure::rejected("r", "   ")), Msg("error.api.serverError"), true},
        {"api unreadable", Error::api(ApiFailure::unreadable(500)), Msg("error.api.serverError"), true},
        {"api transport", Error::api(ApiFailure::transport("dns")), Msg("error.api.unreachable"), false},
        // Asset downloads.
        {"assets cancelled", Error::asset_download("Cancelled"), Msg("error.assets.canceled"), false},
        {"assets cancelled blanks", Error::asset_download("  canceled \n"), Msg("error.assets.canceled"), false},
        {"assets longer cancelled", Error::asset_download("download cancelled by user"),
         Msg("error.common.stopped"), false},
        {"assets refused", Error::asset_download("the host answered 404"), Msg("error.assets.refused"), true},
        {"assets no link", Error::asset_download("did not return a download link"), Msg("error.assets.refused"),
         true},
        {"assets server", Error::asset_download("the host answered 503"), Msg("error.assets.serverTrouble"), false},
        {"assets interrupted", Error::asset_download("download stalled"), Msg("error.assets.interrupted"), false},
        {"assets failed", Error::asset_download("odd"), Msg("error.assets.failed"), true},
        {"assets integrity", Error::asset_integrity("sha mismatch"), Msg("error.assets.damaged"), true},
        // These end in paths the other rules must not read ("connection", "cancelled").
        {"assets no host",
         Error::asset_download("no asset host: this build names none; needed files to place: 8; assets tree at "
                               "/home/u/connection cancelled/assets"),
         Msg("error.assets.noHost").with("count", 8).with("folder", "/home/u/connection cancelled/assets"), false},
        {"assets unpinned from a host",
         Error::asset_download("no digest is pinned for a download from a network host; needed files to place: 3; "
                               "assets tree at /home/u/refused/assets"),
         Msg("error.assets.unpinned").with("count", 3).with("folder", "/home/u/refused/assets"), false},
        {"assets not in the folder",
         Error::asset_download("not in the asset folder /srv/refused; stalled; needed files to place: 1; assets tree "
                               "at /home/u/assets"),
         Msg("error.assets.notInFolder").with("count", 1).with("folder", "/srv/refused; stalled"), false},
        {"assets changed",
         Error::asset_integrity("lr_asd.onnx changed since it was first installed (sha256 ab != recorded cd); put the "
                                "original back, or remove its entry from /d/assets-digests.json to accept the new file"),
         Msg("error.assets.changed").with("file", "lr_asd.onnx").with("record", "/d/assets-digests.json"), false},
        // Updates.
        {"update check", Error::update(UpdateStep::Check, "disk full"), Msg("error.update.check"), false},
        {"update download common", Error::update(UpdateStep::Download, "No space left"), Msg("error.common.diskFull"),
         false},
        {"update download", Error::update(UpdateStep::Download, "reset"), Msg("error.update.download"), false},
        {"update signature", Error::update(UpdateStep::Signature, "interrupted"), Msg("error.update.signature"), true},
        {"update install common", Error::update(UpdateStep::Install, "Permission denied"),
         Msg("error.common.permission"), false},
        {"update install", Error::update(UpdateStep::Install, "x"), Msg("error.update.install"), true},
        // Internal.
        {"internal common", Error::internal("worker interrupted"), Msg("error.common.stopped"), false},
        {"internal", Error::internal("unknown job kind: x"), Msg("error.internal"), true},
    };
}

// Runs the table above through the full entry point. Texts from yt-dlp and not-found errors aren't
// in that table; they have tests of their own further down, so a new rule for either belongs
// there.
TEST(UserMessage, ClassifiesEveryVariant) {
    for (const Case& c : cases()) {
        // Classified once per row, so the key and the flag checked below come from the same
        // result.
        const UserMessage m = user_message(c.error);
        // Compares the Msg objects rather than their keys alone, because rows such as the HTTP
        // status or the missing model file also expect parameters. The key is streamed to show at
        // once which rule won instead.
        EXPECT_EQ(m.msg, c.msg) << c.name << ": got " << m.msg.key;
        // EXPECT in both checks lets the loop go on, so one run reports all the rows that a
        // reordered rule has broken.
        EXPECT_EQ(m.support, c.support) << c.name;
    }
}

// A lighter row for tests that call one rule set directly on a plain text. It has no field for
// parameters or the support flag; the loops check the flag by a rule of their own.
struct TextCase {
    std::string text;
    // The expected message key, compared without parameters.
    std::string key;
};

// common() holds the rules that several kinds of error share, and it takes a bare text without
// knowing the kind. Matching ignores case, which is why "job CANCELED" and "Disk full" are written
// the way they are.
TEST(UserMessage, SharedRulesMatchLowerCasedSubstringsInOrder) {
    // The rows fall into three groups in the order they are tried: stopped, disk full, permission.
    // The numbers are Linux ones: 28 is ENOSPC, 122 is EDQUOT, 13 is EACCES and 1 is EPERM. They
    // let a failure be recognised even when the words around the number say nothing useful, as in
    // "write (os error 28)".
    const std::vector<TextCase> table = {
        {"Interrupted", "error.common.stopped"},
        {"job CANCELED", "error.common.stopped"},
        {"server shutting down", "error.common.stopped"},
        {"No space left on device", "error.common.diskFull"},
        {"There is not enough space on the disk", "error.common.diskFull"},
        {"Disk full", "error.common.diskFull"},
        {"write (os error 28)", "error.common.diskFull"},
        {"write (os error 122)", "error.common.diskFull"},
        {"Permission denied", "error.common.permission"},
        {"Access is denied", "error.common.permission"},
        {"open (os error 13)", "error.common.permission"},
        {"open (os error 1)", "error.common.permission"},
        // The first list wins over the second and third.
        {"interrupted: permission denied, no space left", "error.common.stopped"},
        {"no space left; permission denied", "error.common.diskFull"},
    };
    for (const auto& c : table) {
        const auto m = common(c.text);
        // common() may return nothing, so the row has to stop here before m is dereferenced.
        // ASSERT leaves the whole test, so later rows and the loop below don't run after such a
        // failure.
        ASSERT_TRUE(m) << c.text;
        EXPECT_EQ(m->msg.key, c.key) << c.text;
        // A shared rule never asks for support in this table, whichever of the three groups
        // matched.
        EXPECT_FALSE(m->support);
    }
    // Texts that no shared rule may claim. The closing bracket has to be part of the match:
    // without it, "(os error 280)" would pass for 28 and "(os error 11)" for 1. Number 5 is EIO, a
    // plain I/O failure that fits none of the three groups.
    for (const char* text : {"read (os error 5)", "(os error 280)", "(os error 11)", "all fine"}) {
        // No match has to come back as an empty result, not as a general message, so that a caller
        // can tell the difference and try more specific rules.
        EXPECT_FALSE(common(text)) << text;
    }
}

// Calls ytdlp() on the raw text, without building an Error first. Unlike common(), it gives an
// answer for any text here: what no row recognises ends as error.link.failed.
TEST(UserMessage, YtDlpRowsInOrder) {
    // Order decides wherever texts overlap. "Private video. HTTP Error 403: Forbidden" fits both
    // the private and the refused rule, and private must win because it names the cause while 403
    // alone doesn't. The two texts starting with "Sign in to confirm" must part by what follows,
    // into a bot check and an age limit, and neither may end as the general error.link.signIn.
    // Failed name lookups give error.link.unreachable, while timeouts, refused connections and
    // certificate trouble give error.link.network.
    const std::vector<TextCase> table = {
        {"ERROR: Interrupted by user", "error.common.stopped"},
        {"failed to run yt-dlp", "error.common.missingTools"},
        {"spawn: No such file or directory (os error 2)", "error.common.missingTools"},
        {"Failed to resolve 'youtube.com'", "error.link.unreachable"},
        {"getaddrinfo failed", "error.link.unreachable"},
        {"Sign in to confirm you're not a bot", "error.link.botCheck"},
        {"Sign in to confirm your age", "error.link.ageRestricted"},
        {"This video may be inappropriate for some users.", "error.link.ageRestricted"},
        {"Private video. HTTP Error 403: Forbidden", "error.link.private"},
        {"Join this channel to get access to members-only content", "error.link.membersOnly"},
        {"The uploader has not made this video available in your country", "error.link.geoBlocked"},
        {"Premieres in 3 hours", "error.link.notStarted"},
        {"This live event will begin in 2 days", "error.link.notStarted"},
        {"HTTP Error 429: Too Many Requests", "error.link.rateLimited"},
        {"HTTP Error 403: Forbidden", "error.link.refused"},
        {"Unsupported URL: https://x", "error.link.unsupported"},
        {"'abc' is not a valid URL", "error.link.unsupported"},
        {"Requested format is not available", "error.link.siteChanged"},
        {"nsig extraction failed", "error.link.siteChanged"},
        {"No supported JavaScript runtime could be found", "error.link.siteChanged"},
        {"Video unavailable", "error.link.unavailable"},
        {"HTTP Error 404: Not Found", "error.link.unavailable"},
        {"Use --cookies-from-browser", "error.link.signIn"},
        {"login required", "error.link.signIn"},
        {"<urlopen error [Errno 111]>", "error.link.network"},
        {"Read timed out", "error.link.network"},
        {"SSL: CERTIFICATE_VERIFY_FAILED", "error.link.network"},
        {"something odd happened", "error.link.failed"},
    };
    for (const auto& c : table) {
        // The result is a plain UserMessage rather than an optional one, so no check is needed
        // before it is read.
        const UserMessage m = ytdlp(c.text);
        EXPECT_EQ(m.msg.key, c.key) << c.text;
        // The expected flag is worked out from the key instead of being stored in the row: only
        // the fallback asks for support. A new yt-dlp rule that sets the flag needs this
        // expression changed too, or its row fails.
        EXPECT_EQ(m.support, c.key == "error.link.failed") << c.text;
    }
}

// Checks a separate yes-or-no question on the same kind of text: whether the failure counts as
// passing. The cases are split by cause, not by how the message is worded.
TEST(UserMessage, YtDlpTransientFailures) {
    // Rate limits, dropped connections and failed name lookups can clear up by themselves, so they
    // count as transient.
    EXPECT_TRUE(ytdlp_is_transient("HTTP Error 429: Too Many Requests"));
    EXPECT_TRUE(ytdlp_is_transient("Connection reset by peer"));
    EXPECT_TRUE(ytdlp_is_transient("Name or service not known"));
    // An unrecognised text counts as transient, so the function works by excluding known lasting
    // causes. A new lasting failure must be added to those exclusions, or it will be reported as
    // transient by default.
    EXPECT_TRUE(ytdlp_is_transient("something odd"));
    // A private video stays private however often it is asked for, so this must be false even
    // behind the "ERROR: " prefix.
    EXPECT_FALSE(ytdlp_is_transient("ERROR: Private video"));
    // The two shared causes, a stop and a full disk, must be excluded as well. Neither is a fault
    // of the site or the network, and without this check the default would turn them into
    // transient failures.
    EXPECT_FALSE(ytdlp_is_transient("Interrupted"));
    EXPECT_FALSE(ytdlp_is_transient("No space left on device"));
}

// Unlike the shared rules, these texts are matched with their case kept. "Clip not found: 7" gives
// the clip message, while "clip not found: 7" falls back to error.notFound.item.
TEST(UserMessage, NotFoundTextsKeepTheirCase) {
    // The opening words have to match as a unit: "Clip draft not found: 7" begins with "Clip" but
    // still gets the general item message. For files only the last path component is shown, split
    // at a slash or a backslash, so both "/home/u/videos/c.mp4" and "C:\clips\c.mp4" give c.mp4,
    // and a name without any separator is kept whole. A path ending in a slash leaves an empty
    // name, and the message is still the file one.
    const std::vector<std::pair<std::string, Msg>> table = {
        {"Clip not found: 7", Msg("error.notFound.clip")},
        {"clip not found: 7", Msg("error.notFound.item")},
        {"Clip draft not found: 7", Msg("error.notFound.item")},
        {"Job not found: a", Msg("error.notFound.job")},
        {"Video not found: 42", Msg("error.notFound.video")},
        {"Asset not found: a", Msg("error.notFound.asset")},
        {"Transcript not found: a", Msg("error.notFound.transcript")},
        {"Style preset not found: a", Msg("error.notFound.stylePreset")},
        {"Config preset not found: a", Msg("error.notFound.configPreset")},
        {"Prompt preset not found: a", Msg("error.notFound.promptPreset")},
        {"Something else", Msg("error.notFound.item")},
        {"File not found: /home/u/videos/c.mp4", Msg("error.notFound.file").with("file", "c.mp4")},
        {"File not found: C:\\clips\\c.mp4", Msg("error.notFound.file").with("file", "c.mp4")},
        {"File not found: c.mp4", Msg("error.notFound.file").with("file", "c.mp4")},
        {"File not found: /home/u/", Msg("error.notFound.file").with("file", "")},
        {"no prior clip job for video 3", Msg("error.rerun.noPriorRun")},
        {"no rendered file for clip 3", Msg("error.clipDownload.noFile")},
        {"no preview file for video 3", Msg("error.editor.previewMissing")},
        {"no waveform artifact for video 3", Msg("error.editor.waveformMissing")},
        {"support attachment unreadable: x.png", Msg("error.support.attachmentUnreadable")},
    };
    for (const auto& [text, msg] : table) {
        // Goes through user_message() with a real not-found error, so the choice of rules by kind
        // is tested together with the text matching.
        const UserMessage m = user_message(Error::not_found(text));
        // Comparing the Msg rather than just its key brings the file parameter into the check,
        // including the empty name taken from "/home/u/".
        EXPECT_EQ(m.msg, msg) << text;
        // Not-found errors don't ask for support in any of these rows, not even when the text is
        // unknown. This differs from yt-dlp, where the fallback does.
        EXPECT_FALSE(m.support) << text;
    }
}

}  // namespace
}  // namespace vorlane::error::user
