// Classification of every error variant into its user message.

#include "error/user.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "error/recent.h"
#include "base/text.h"

namespace vorlane::error::user {

using std::string_view_literals::operator""sv;

namespace {

// True when `text` contains any of `needles`.
template <class List>
bool contains_any(std::string_view text, const List& needles) {
    for (std::string_view n : needles) {
        if (text.find(n) != std::string_view::npos) return true;
    }
    return false;
}

UserMessage plain(std::string key, bool support) { return UserMessage{i18n::Msg(std::move(key)), support}; }

// Needles are alternatives: one occurrence is enough. They are written in lower case, since
// first_match compares them with lower-cased text.
struct Rule {
    std::vector<std::string_view> needles;
    std::string_view key;
    bool support;
};
using Rules = std::vector<Rule>;

// The first rule whose needles occur in `lower` decides.
std::optional<UserMessage> first_match(std::string_view lower, const Rules& rules) {
    // Table order is the priority: a text that fits several rules gets the earliest one, so narrow
    // phrases have to stand above broad ones. No match leaves the fallback message to the caller.
    for (const Rule& rule : rules) {
        if (contains_any(lower, rule.needles)) return plain(std::string(rule.key), rule.support);
    }
    return std::nullopt;
}

// Expects text already in lower case. The closing parenthesis in the "os error" needles ends the
// number: "os error 1)" does not occur in "(os error 11)", while "os error 1" would.
std::optional<UserMessage> common_lower(std::string_view lower) {
    static const Rules kRules = {
        {{"interrupted"sv, "cancelled"sv, "canceled"sv, "shutting down"sv}, "error.common.stopped", false},
        {{"no space left"sv, "not enough space"sv, "disk full"sv, "os error 28)"sv, "os error 122)"sv},
         "error.common.diskFull", false},
        {{"permission denied"sv, "access is denied"sv, "os error 13)"sv, "os error 1)"sv},
         "error.common.permission", false},
    };
    return first_match(lower, kRules);
}

UserMessage ytdlp_lower(std::string_view lower) {
    if (auto m = common_lower(lower)) return *m;
    // The order settles overlapping phrases. "sign in to confirm you're not a bot" contains the
    // "sign in" needle too, but the "not a bot" rule stands earlier and gives error.link.botCheck;
    // "sign in to confirm your age" likewise ends at error.link.ageRestricted. Moving the sign-in
    // rule up would hide these specific answers.
    static const Rules kRules = {
        {{"failed to run yt-dlp"sv, "os error 2)"sv}, "error.common.missingTools", false},
        {{"failed to resolve"sv, "name or service not known"sv, "getaddrinfo"sv, "nodename nor servname"sv},
         "error.link.unreachable", false},
        {{"not a bot"sv}, "error.link.botCheck", false},
        {{"confirm your age"sv, "age-restricted"sv, "age restricted"sv, "inappropriate for some users"sv},
         "error.link.ageRestricted", false},
        {{"private video"sv}, "error.link.private", false},
        {{"members-only"sv, "members only"sv, "join this channel"sv, "requires payment"sv, "premium"sv},
         "error.link.membersOnly", false},
        {{"in your country"sv, "geo restrict"sv, "geo-restrict"sv, "geoblock"sv}, "error.link.geoBlocked", false},
        {{"live event will begin"sv, "premieres in"sv, "premiere will begin"sv, "this live event"sv},
         "error.link.notStarted", false},
        {{"http error 429"sv, "too many requests"sv}, "error.link.rateLimited", false},
        {{"http error 403"sv, "forbidden"sv}, "error.link.refused", false},
        {{"unsupported url"sv, "is not a valid url"sv}, "error.link.unsupported", false},
        {{"requested format is not available"sv, "no video formats found"sv, "unable to extract"sv, "nsig"sv,
          "signature"sv, "player response"sv, "js challenge"sv, "javascript runtime"sv, "deno"sv},
         "error.link.siteChanged", false},
        {{"video unavailable"sv, "has been removed"sv, "does not exist"sv, "http error 404"sv,
          "no longer available"sv},
         "error.link.unavailable", false},
        {{"sign in"sv, "login required"sv, "log in"sv, "cookies"sv}, "error.link.signIn", false},
        {{"urlopen error"sv, "connection"sv, "timed out"sv, "network is unreachable"sv, "ssl"sv},
         "error.link.network", false},
    };
    auto m = first_match(lower, kRules);
    return m ? *m : plain("error.link.failed", true);
}

UserMessage ffmpeg_rules(std::string_view text) {
    const std::string lower = text::to_lower(text);
    if (auto m = common_lower(lower)) return *m;
    // Damaged input is tested before the encoder, so a text with both "invalid data found" and
    // "error initializing" gives error.ffmpeg.damaged.
    static const Rules kRules = {
        {{"invalid data found"sv, "moov atom not found"sv, "could not find codec parameters"sv, "corrupt"sv},
         "error.ffmpeg.damaged", false},
        {{"no such file or directory"sv}, "error.common.missingWork", false},
        {{"nvenc"sv, "_amf"sv, "_qsv"sv, "videotoolbox"sv, "mediafoundation"sv, "error initializing"sv,
          "cannot load"sv},
         "error.ffmpeg.encoder", true},
    };
    auto m = first_match(lower, kRules);
    return m ? *m : plain("error.ffmpeg.failed", true);
}

// The last part of a path: what follows its last "/" or "\\".
std::string_view file_name_of(std::string_view path) {
    // Both separators count on every platform, so "C:\clips/a.mp4" gives "a.mp4". A path that ends
    // in a separator gives an empty name.
    const auto slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

UserMessage llama_rules(std::string_view text) {
    // A start that failed for a file names it; these texts end in paths,
    // which the rules below must not read.
    const auto file_message = [](std::string key, std::string_view path) {
        return UserMessage{i18n::Msg(std::move(key)).with("file", file_name_of(path)).with("path", path), false};
    };
    constexpr std::string_view kModelMissing = "the local model file is missing: ";
    if (text.starts_with(kModelMissing)) return file_message("error.llm.missingFile", text.substr(kModelMissing.size()));
    // The last occurrence of the marker is used, so a reason that contains the same words does not
    // shift where the path begins.
    constexpr std::string_view kTheFile = "; the file: ";
    if (const auto at = text.rfind(kTheFile); text.starts_with("not a usable model file: ") && at != std::string_view::npos)
        return file_message("error.llm.invalidModel", text.substr(at + kTheFile.size()));
    // For "failed to start llama-server (/opt/llama-server): not found (os error 2)", the slice
    // between the opening parenthesis and the first "): " is /opt/llama-server. That separator
    // cannot occur inside the fixed prefix, so the length `close - kNoStart.size()` does not go
    // below zero. Other start failures, such as one ending in "(os error 13)", are left to the
    // rules below.
    constexpr std::string_view kNoStart = "failed to start llama-server (";
    if (const auto close = text.find("): "); text.starts_with(kNoStart) && close != std::string_view::npos &&
                                             text.ends_with("(os error 2)"))
        return file_message("error.llm.missingFile", text.substr(kNoStart.size(), close - kNoStart.size()));
    const std::string lower = text::to_lower(text);
    if (auto m = common_lower(lower)) return *m;
    static const Rules kRules = {
        {{"failed to start llama-server"sv, "not on disk"sv}, "error.common.missingTools", false},
        {{"exited during startup"sv}, "error.llm.outOfMemory", false},
        {{"did not become ready"sv}, "error.llm.slowStart", true},
        {{"context"sv, "exceed"sv}, "error.llm.contextOverflow", true},
    };
    auto m = first_match(lower, kRules);
    return m ? *m : plain("error.llm.crashed", true);
}

// The text between `before` and `after` (or the end); empty when `before`
// is not there.
std::string_view between(std::string_view text, std::string_view before, std::string_view after) {
    // `after` is searched from the end, so an earlier copy of it stays part of the result. When it
    // does not occur, rfind gives npos and substr keeps everything up to the end. The result is a
    // view into `text` and must not outlive it.
    const auto start = text.find(before);
    if (start == std::string_view::npos) return {};
    const std::string_view rest = text.substr(start + before.size());
    return rest.substr(0, after.empty() ? std::string_view::npos : rest.rfind(after));
}

UserMessage asset_download_rules(std::string_view text) {
    // These texts end in paths and addresses, which the rules below must not read.
    // "REASON; needed files to place: N; assets tree at ROOT" (clients/assets/assets.h)
    constexpr std::string_view kToPlace = "; needed files to place: ", kTreeAt = "; assets tree at ";
    // "not in the asset folder /a; needed files to place: 3; assets tree at /b" splits into the
    // reason "not in the asset folder /a", digits "3" and root "/b", and gives count 3 with folder
    // "/a". Other reasons show the root as the folder.
    if (const auto at = text.find(kToPlace); at != std::string_view::npos) {
        const std::string_view reason = text.substr(0, at);
        const std::string_view digits = between(text, kToPlace, kTreeAt);
        const std::string_view root = between(text, kTreeAt, "");
        // from_chars leaves the value untouched when it fails, so digits that are missing or out
        // of range show as 0.
        std::int64_t count = 0;
        (void)std::from_chars(digits.data(), digits.data() + digits.size(), count);
        constexpr std::string_view kNotInFolder = "not in the asset folder ";
        if (reason.starts_with(kNotInFolder))
            return UserMessage{i18n::Msg("error.assets.notInFolder")
                                   .with("count", count)
                                   .with("folder", reason.substr(kNotInFolder.size())),
                               false};
        const char* key = reason.starts_with("no asset host:") ? "error.assets.noHost" : "error.assets.unpinned";
        return UserMessage{i18n::Msg(key).with("count", count).with("folder", root), false};
    }
    const std::string lower = text::to_lower(text);
    // The whole trimmed text is compared, and before common_lower, which has the same words as
    // needles and would answer error.common.stopped. A longer text such as "download cancelled by
    // server" still gets that general message.
    const std::string_view bare = text::trim(lower);
    if (bare == "canceled" || bare == "cancelled") return plain("error.assets.canceled", false);
    if (auto m = common_lower(lower)) return *m;
    // "answered 4" and "answered 5" match on the first digit of the number, so "answered 404" and
    // "answered 503" fall into different rules without a list of codes.
    static const Rules kRules = {
        {{"refused"sv, "answered 4"sv, "did not return a download link"sv}, "error.assets.refused", true},
        {{"answered 5"sv}, "error.assets.serverTrouble", false},
        {{"reach"sv, "connection"sv, "stalled"sv, "closed after"sv, "dns"sv, "timed out"sv, "transport"sv},
         "error.assets.interrupted", false},
    };
    auto m = first_match(lower, kRules);
    return m ? *m : plain("error.assets.failed", true);
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

UserMessage not_found_rules(std::string_view text) {
    constexpr std::string_view kFile = "File not found: ";
    if (starts_with(text, kFile))
        return UserMessage{i18n::Msg("error.notFound.file").with("file", file_name_of(text.substr(kFile.size()))), false};
    static constexpr std::pair<std::string_view, std::string_view> kPhrases[] = {
        {"no prior clip job for video", "error.rerun.noPriorRun"},
        {"no rendered file for clip", "error.clipDownload.noFile"},
        {"no preview file for video", "error.editor.previewMissing"},
        {"no waveform artifact for video", "error.editor.waveformMissing"},
        {"support attachment unreadable", "error.support.attachmentUnreadable"},
    };
    for (const auto& [phrase, key] : kPhrases) {
        if (starts_with(text, phrase)) return plain(std::string(key), false);
    }
    static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
        {"Job", "error.notFound.job"},
        {"Clip", "error.notFound.clip"},
        {"Video", "error.notFound.video"},
        {"Asset", "error.notFound.asset"},
        {"Transcript", "error.notFound.transcript"},
        {"Style preset", "error.notFound.stylePreset"},
        {"Config preset", "error.notFound.configPreset"},
        {"Prompt preset", "error.notFound.promptPreset"},
    };
    const auto at = text.find(" not found");
    if (at != std::string_view::npos) {
        // The name must equal the whole text before the first " not found": "Style preset not
        // found: 7" gives "Style preset" and its key, while "Old Job not found" gives "Old Job",
        // which matches no entry.
        const std::string_view entity = text.substr(0, at);
        for (const auto& [name, key] : kEntities) {
            if (entity == name) return plain(std::string(key), false);
        }
    }
    return plain("error.notFound.item", false);
}

// The number that follows `marker` in `text`; none when it is not there.
std::optional<std::int64_t> number_after(std::string_view text, std::string_view marker) {
    const auto at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(at + marker.size());
    std::int64_t value = 0;
    // from_chars stops at the first character that is not a digit, so "15 s" gives 15. It skips no
    // white space, which is why the markers include the space before the number. A number too
    // large for 64 bits counts as absent.
    if (std::from_chars(rest.data(), rest.data() + rest.size(), value).ec != std::errc()) return std::nullopt;
    return value;
}

// A clip detection that kept no moment (pipeline/detect/detect.h,
// nothing_kept and no_speech): the reason, with what the user can change. None for any
// other text.
std::optional<UserMessage> no_clips_rules(std::string_view text) {
    // Once this prefix is present some message is certain: a reason with a missing number or
    // unknown wording ends at error.detect.noMoments and does not go on to the stage rules.
    constexpr std::string_view kNoClips = "no clips: ";
    if (!text.starts_with(kNoClips)) return std::nullopt;
    const std::string_view reason = text.substr(kNoClips.size());
    if (reason.starts_with("too short: ")) {
        const auto min = number_after(reason, "shortest clip length of ");
        const auto longest_ms = number_after(reason, ", the longest ");
        if (min && longest_ms) {
            // Whole seconds, at least 1 and still below the shortest length
            // it is compared with.
            std::int64_t longest = std::max<std::int64_t>((std::max<std::int64_t>(*longest_ms, 0) + 500) / 1000, 1);
            // With min 15 and 14700 ms, (14700 + 500) / 1000 gives 15, which would read as long
            // enough, so it is lowered to 14. With 300 ms the division gives 0, raised to 1. A min
            // below 2 skips the cap, which would push the value under 1.
            if (*min >= 2) longest = std::min(longest, *min - 1);
            return UserMessage{i18n::Msg("error.detect.tooShort").with("min", *min).with("longest", longest), false};
        }
    }
    if (reason.starts_with("too long: ")) {
        const auto max = number_after(reason, "longest moment length of ");
        const auto shortest_ms = number_after(reason, ", the shortest ");
        if (max && shortest_ms) {
            // Whole seconds, still above the longest length it is compared
            // with.
            const std::int64_t rounded = *shortest_ms / 1000 + (*shortest_ms % 1000 >= 500 ? 1 : 0);
            // With max 60 and 60200 ms, the remainder 200 is below 500, so rounding gives 60 and
            // the floor of max + 1 makes it 61. Rounding on the remainder avoids adding 500 to a
            // value that could be near the 64-bit limit.
            const std::int64_t shortest = std::max<std::int64_t>(rounded, *max + 1);
            return UserMessage{i18n::Msg("error.detect.tooLong").with("max", *max).with("shortest", shortest), false};
        }
    }
    if (reason.starts_with("no speech")) return plain("error.detect.noSpeech", false);
    if (reason.starts_with("outside the transcript: ")) return plain("error.detect.outsideTranscript", false);
    if (reason.starts_with("cut off at the token limit: ")) return plain("error.detect.cutOff", false);
    return plain("error.detect.noMoments", false);
}

UserMessage db_rules(const DbError& db) {
    switch (db.kind) {
    case DbError::Kind::NoRows: return plain("error.notFound.item", false);
    case DbError::Kind::Other: return plain("error.db.failed", true);
    case DbError::Kind::Sqlite: break;
    }
    switch (db.primary_code()) {
    case DbError::kPerm:
    case DbError::kReadOnly:
    case DbError::kCantOpen: return plain("error.common.permission", false);
    case DbError::kBusy:
    case DbError::kLocked: return plain("error.db.busy", false);
    case DbError::kCorrupt:
    case DbError::kNotADb: return plain("error.db.corrupt", true);
    case DbError::kFull: return plain("error.common.diskFull", false);
    default: return plain("error.db.failed", true);
    }
}

// The system error number is tested before the kind, so 28 and 122 give the disk-full message even
// when the kind says something else.
UserMessage io_rules(const IoError& io) {
    // Linux numbers: ENOSPC and EDQUOT.
    if (io.os_code && (*io.os_code == 28 || *io.os_code == 122)) return plain("error.common.diskFull", false);
    switch (io.kind) {
    case IoKind::StorageFull: return plain("error.common.diskFull", false);
    case IoKind::NotFound: return plain("error.io.missingFile", true);
    case IoKind::PermissionDenied: return plain("error.common.permission", false);
    default: return plain("error.io.failed", true);
    }
}

// The switch has no default label, so compilers that check enum switches can point out a kind
// added without a message. The return after it covers values outside the enumerators.
UserMessage openai_rules(const OpenAiFailure& failure) {
    using K = OpenAiFailure::Kind;
    switch (failure.kind) {
    case K::Billing: return plain("error.openai.billing", false);
    case K::BadKey: return plain("error.openai.badKey", false);
    case K::Region: return plain("error.openai.region", false);
    case K::UnknownModel: return plain("error.openai.unknownModel", false);
    case K::RateLimited: return plain("error.openai.rateLimited", false);
    case K::Rejected: return plain("error.openai.rejected", true);
    case K::Http: return UserMessage{i18n::Msg("error.openai.http").with("status", failure.status), true};
    case K::ServerTrouble: return plain("error.openai.serverTrouble", false);
    case K::Refused: return plain("error.openai.refused", true);
    case K::Truncated: return plain("error.openai.truncated", true);
    case K::Incomplete: return plain("error.openai.incomplete", true);
    case K::Failed: return plain("error.openai.failed", true);
    case K::StreamEnded: return plain("error.openai.streamEnded", true);
    case K::Unreachable: return plain("error.openai.unreachable", false);
    case K::Cancelled: return plain("error.common.stopped", false);
    case K::MissingKey: return UserMessage{i18n::Msg("error.openai.missingKey").with("model", failure.model), false};
    }
    return plain("error.openai.failed", true);
}

// A service message is shown as it is only when it reads as a sentence: a
// capital first letter and final punctuation.
bool reads_as_sentence(std::string_view text) {
    if (text.empty()) return false;
    if (!text::is_upper(text::decode_at(text, 0).code_point)) return false;
    // Only the last byte is compared, so a text ending in a closing quote or a non-ASCII mark is
    // not taken as a sentence.
    const char last = text.back();
    return last == '.' || last == '!' || last == '?';
}

UserMessage api_rules(const ApiFailure& failure) {
    if (const auto* r = std::get_if<ApiFailure::Rejected>(&failure.form)) {
        // Trimming comes first, or a trailing line break would hide the final punctuation and a
        // complete sentence would turn into error.api.serverError.
        const std::string_view message = text::trim(r->message);
        if (reads_as_sentence(message)) return UserMessage{i18n::Msg("error.server").with("text", message), false};
        return plain("error.api.serverError", true);
    }
    if (std::holds_alternative<ApiFailure::Unreadable>(failure.form)) return plain("error.api.serverError", true);
    return plain("error.api.unreachable", false);
}

// Download and install look for a common cause in the detail first, so a full disk during an
// install gives error.common.diskFull. The check and signature steps do not read the detail.
UserMessage update_rules(const Error::Update& update) {
    switch (update.step) {
    case UpdateStep::Check: return plain("error.update.check", false);
    case UpdateStep::Download:
        if (auto m = common(update.detail)) return *m;
        return plain("error.update.download", false);
    case UpdateStep::Signature: return plain("error.update.signature", true);
    case UpdateStep::Install:
        if (auto m = common(update.detail)) return *m;
        return plain("error.update.install", true);
    }
    return plain("error.update.install", true);
}

}  // namespace

std::optional<UserMessage> common(std::string_view text) { return common_lower(text::to_lower(text)); }

// A kind that is not a stage gives an empty key, so stage() has to be called with one of the ten
// kinds listed here.
std::string_view stage_key(Error::Kind stage) {
    using K = Error::Kind;
    switch (stage) {
    case K::Transcribe: return "error.stage.transcribe";
    case K::Peaks: return "error.stage.peaks";
    case K::Shots: return "error.stage.shots";
    case K::Faces: return "error.stage.faces";
    case K::ActiveSpeaker: return "error.stage.activeSpeaker";
    case K::Diarize: return "error.stage.diarize";
    case K::Detect: return "error.stage.detect";
    case K::Edit: return "error.stage.edit";
    case K::Score: return "error.stage.score";
    case K::Render: return "error.stage.render";
    default: return "";
    }
}

// Runs from shared causes to the particular stage: common causes, missing models or tools, missing
// earlier results, and last the stage's own key, the one answer here that asks for support.
UserMessage stage(std::string_view text, Error::Kind stage) {
    const std::string lower = text::to_lower(text);
    if (auto m = common_lower(lower)) return *m;
    // This stands before the "not found" test below: "model at /m/a.onnx not found" fits both and
    // has to give missingTools, not missingWork.
    if (contains_any(lower, std::array{"failed to load model"sv, "model at "sv, "model has no"sv})) {
        return plain("error.common.missingTools", false);
    }
    // Both parts are required: "failed to run x (os error 5)" does not say that the program is
    // absent, so it goes on to the tests below.
    if (lower.find("failed to run") != std::string::npos && lower.find("os error 2)") != std::string::npos) {
        return plain("error.common.missingTools", false);
    }
    if (contains_any(lower, std::array{"not found"sv, "artifact missing"sv, "wav missing"sv, "is missing"sv,
                                       "\u2014 run "sv})) {
        return plain("error.common.missingWork", false);
    }
    // The graphics-driver advice only when a GPU provider was in use, which
    // its failure names; "onnxruntime" alone is said of CPU inference too.
    std::string key(stage_key(stage));
    // The suffix forms a second key for the stage, for example error.stage.render.gpu, so a new
    // stage needs a message under both keys.
    if (contains_any(lower, std::array{"directml"sv, "coreml"sv, "cuda"sv, "vulkan"sv, "device lost"sv})) {
        key += ".gpu";
    }
    return plain(std::move(key), true);
}

UserMessage ytdlp(std::string_view text) { return ytdlp_lower(text::to_lower(text)); }

bool ytdlp_is_transient(std::string_view text) {
    const std::string& key = ytdlp(text).msg.key;
    return key == "error.link.failed" || key == "error.link.network" || key == "error.link.unreachable" ||
           key == "error.link.rateLimited";
}

// The kind decides which payload is read: db_error for Db, msg for InvalidInput and Busy, io_error
// for Io, and so on. An error must carry the payload of its kind, since the pointer is
// dereferenced directly.
UserMessage user_message(const Error& error) {
    using K = Error::Kind;
    const std::string& text = error.text();
    switch (error.kind()) {
    case K::Db: return db_rules(*error.db_error());
    case K::Migration: return plain("error.db.migration", true);
    case K::NotFound: return not_found_rules(text);
    case K::InvalidInput:
    case K::Busy: return UserMessage{*error.msg(), false};
    case K::Io: return io_rules(*error.io_error());
    case K::Json: return plain("error.data.unreadable", true);
    case K::Ffprobe:
        if (text::to_lower(text).find("failed to run ffprobe") != std::string::npos) {
            return plain("error.common.missingTools", false);
        }
        // A probe that was ended says nothing about the file: its run was
        // stopped, or the file stopped answering (a hung network drive).
        if (text.starts_with("ffprobe interrupted")) return plain("error.common.stopped", false);
        if (text.starts_with("ffprobe failed: it made no progress")) return plain("error.ffprobe.stalled", false);
        return plain("error.ffprobe.unreadable", false);
    case K::YtDlp: return ytdlp(text);
    case K::Ffmpeg: return ffmpeg_rules(text);
    case K::NoVideoStream: return plain("error.media.noVideoStream", false);
    case K::NoAudioStream: return plain("error.media.noAudioStream", false);
    case K::Detect:
        // Tried before the stage rules, which do not know the "no clips: " wording and could end
        // such a text at error.stage.detect with a support hint.
        if (auto m = no_clips_rules(text)) return *m;
        return stage(text, error.kind());
    case K::Transcribe:
    case K::Peaks:
    case K::Shots:
    case K::Faces:
    case K::ActiveSpeaker:
    case K::Diarize:
    case K::Edit:
    case K::Score:
    case K::Render: return stage(text, error.kind());
    case K::Llama: return llama_rules(text);
    case K::OpenAi: return openai_rules(error.openai_error()->failure);
    case K::Api: return api_rules(*error.api_failure());
    case K::AssetDownload: return asset_download_rules(text);
    case K::AssetIntegrity:
        // For "a.bin changed since it was first installed; remove its entry from /r.json to accept
        // the new file", `file` is a.bin and `record` is /r.json. Without the second phrase
        // `record` is empty.
        if (const auto at = text.find(" changed since it was first installed"); at != std::string_view::npos)
            return UserMessage{i18n::Msg("error.assets.changed")
                                   .with("file", text.substr(0, at))
                                   .with("record", between(text, "remove its entry from ", " to accept the new file")),
                               false};
        return plain("error.assets.damaged", true);
    case K::Update: return update_rules(*error.update_error());
    case K::Internal:
        if (auto m = common(text)) return *m;
        return plain("error.internal", true);
    }
    return plain("error.internal", true);
}

}  // namespace vorlane::error::user

namespace vorlane {

// Has a side effect: a call writes a line to standard error and may add an entry to the
// recent-errors log, so call it once for an error that is really shown. The logged text is in
// English whatever the interface language.
UserMessage Error::for_user() const {
    UserMessage message = error::user::user_message(*this);
    std::string shown = message.msg.render(i18n::Locale::En);
    if (message.support) {
        shown += ' ';
        shown += kContactSupport;
    }
    // An entry whose scrubbed detail equals that of the newest one is not kept, so a failure
    // repeated in a row does not push out older errors.
    error::recent::record(shown, technical_text());
    return message;
}

// Goes through for_user, so it logs as well; calling both for one error writes two log lines. The
// message is then rendered again, now in the current locale.
Shown Error::to_shown() const {
    const UserMessage message = for_user();
    const i18n::Locale locale = i18n::current_locale();
    return Shown{message.msg.render(locale), message.support};
}

}  // namespace vorlane
