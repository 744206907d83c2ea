// Technical texts of the error type and of the payloads it carries.

#include "error/error.h"

#include <cerrno>
#include <cstdio>

#include "i18n/msg.h"

namespace vorlane {

namespace {

// One row per primary result code. The code itself is not stored: a row's index is its code, so
// the table must stay in numeric order without gaps. Index 5 is SQLITE_BUSY and index 26 is
// SQLITE_NOTADB, matching DbError::kBusy and kNotADb.
struct SqliteCode {
    const char* name;
    const char* text;
};

// Names and standard texts of SQLite's primary result codes.
constexpr SqliteCode kSqliteCodes[] = {
    {"SQLITE_OK", "not an error"},
    {"SQLITE_ERROR", "SQL logic error"},
    {"SQLITE_INTERNAL", "internal error"},
    {"SQLITE_PERM", "access permission denied"},
    {"SQLITE_ABORT", "query aborted"},
    {"SQLITE_BUSY", "database is locked"},
    {"SQLITE_LOCKED", "database table is locked"},
    {"SQLITE_NOMEM", "out of memory"},
    {"SQLITE_READONLY", "attempt to write a readonly database"},
    {"SQLITE_INTERRUPT", "query interrupted"},
    {"SQLITE_IOERR", "disk I/O error"},
    {"SQLITE_CORRUPT", "database disk image is malformed"},
    {"SQLITE_NOTFOUND", "unknown operation"},
    {"SQLITE_FULL", "database or disk is full"},
    {"SQLITE_CANTOPEN", "unable to open database file"},
    {"SQLITE_PROTOCOL", "locking protocol"},
    {"SQLITE_EMPTY", "empty"},
    {"SQLITE_SCHEMA", "database schema has changed"},
    {"SQLITE_TOOBIG", "string or blob too big"},
    {"SQLITE_CONSTRAINT", "constraint failed"},
    {"SQLITE_MISMATCH", "datatype mismatch"},
    {"SQLITE_MISUSE", "bad parameter or other API misuse"},
    {"SQLITE_NOLFS", "large file support is disabled"},
    {"SQLITE_AUTH", "authorization denied"},
    {"SQLITE_FORMAT", "auxiliary database format error"},
    {"SQLITE_RANGE", "column index out of range"},
    {"SQLITE_NOTADB", "file is not a database"},
    {"SQLITE_NOTICE", "notification message"},
    {"SQLITE_WARNING", "warning message"},
};

// Indexed by the enumerator's value, so the order must follow Error::Kind. The fixed size makes a
// surplus name a build error, but a forgotten one would shift the later names and leave the last
// entry empty.
constexpr std::string_view kKindNames[Error::kKindCount] = {
    "Db",          "Migration",     "NotFound",      "InvalidInput", "Busy",   "Io",
    "Json",        "Ffprobe",       "YtDlp",         "Ffmpeg",       "NoVideoStream",
    "NoAudioStream", "Transcribe",  "Peaks",         "Shots",        "Faces",  "ActiveSpeaker",
    "Diarize",     "Detect",        "Edit",          "Score",        "Render", "Llama",
    "OpenAi",      "Api",           "AssetDownload", "AssetIntegrity", "Update", "Internal",
};

// The fixed text in front of the payload of each variant that carries a text.
std::string_view text_prefix(Error::Kind kind) {
    using K = Error::Kind;
    // The prefix also serves as the test in carries_text. A new text variant without a case here
    // would be reported as carrying no text, and technical_text would print its text without a
    // prefix.
    switch (kind) {
    case K::Migration: return "migration failed: ";
    case K::NotFound: return "not found: ";
    case K::Json: return "JSON error: ";
    case K::Ffprobe: return "ffprobe error: ";
    case K::YtDlp: return "yt-dlp error: ";
    case K::Ffmpeg: return "ffmpeg error: ";
    case K::Transcribe: return "transcription error: ";
    case K::Peaks: return "audio peaks error: ";
    case K::Shots: return "shot detection error: ";
    case K::Faces: return "face detection error: ";
    case K::ActiveSpeaker: return "active-speaker error: ";
    case K::Diarize: return "diarization error: ";
    case K::Detect: return "clip detection error: ";
    case K::Edit: return "clip editing error: ";
    case K::Score: return "clip scoring error: ";
    case K::Render: return "clip render error: ";
    case K::Llama: return "llama-server error: ";
    case K::AssetDownload: return "asset download error: ";
    case K::AssetIntegrity: return "asset integrity check failed: ";
    case K::Internal: return "internal error: ";
    default: return "";
    }
}

}  // namespace

std::string DbError::description() const {
    switch (kind) {
    case Kind::NoRows: return "query returned no rows";
    case Kind::Other: return message.value_or("unknown database failure");
    case Kind::Sqlite: break;
    }
    const int primary = primary_code();
    // The low byte can be as high as 255 while the table ends at 28, so the index must be checked
    // before either lookup below.
    const bool known = primary >= 0 && primary < static_cast<int>(std::size(kSqliteCodes));
    // The library's message wins because it is usually more specific; an empty one counts as
    // missing and falls back to the standard text.
    std::string out = message && !message->empty() ? *message
                      : known                        ? kSqliteCodes[primary].text
                                                     : "unknown SQLite failure";
    out += " (";
    out += known ? kSqliteCodes[primary].name : "SQLITE_?";
    // The number is added only when the name does not already tell it. Code 5 without a message
    // gives "database is locked (SQLITE_BUSY)"; extended code 261 has low byte 5 and gives
    // "database is locked (SQLITE_BUSY, code 261)"; code 100 gives "unknown SQLite failure
    // (SQLITE_?, code 100)".
    if (code != primary || !known) out += ", code " + std::to_string(code);
    out += ")";
    return out;
}

std::string ApiFailure::technical_text() const {
    if (const auto* r = std::get_if<Rejected>(&form)) {
        return "the server rejected the request [" + r->reason + "]: " + r->message;
    }
    if (const auto* u = std::get_if<Unreadable>(&form)) {
        if (u->status) return "the server answered " + std::to_string(*u->status) + " with an unreadable body";
        return "the server answered with neither data nor an error";
    }
    // Transport is the only alternative left of the three. A fourth form would need its own branch
    // above, or std::get would throw here.
    return "couldn't reach the server: " + std::get<Transport>(form).text;
}

IoKind io_kind_of_errno(int errnum) {
    // Several errno values may share a kind: an exhausted disk quota counts as full storage.
    // InvalidData and UnexpectedEof are never produced here, so they have to be set by whoever
    // builds the IoError.
    switch (errnum) {
    case ENOENT: return IoKind::NotFound;
    case EACCES:
    case EPERM: return IoKind::PermissionDenied;
    case ENOSPC:
    case EDQUOT: return IoKind::StorageFull;
    case EEXIST: return IoKind::AlreadyExists;
    case EINTR: return IoKind::Interrupted;
    case EINVAL: return IoKind::InvalidInput;
    case ETIMEDOUT: return IoKind::TimedOut;
    default: return IoKind::Other;
    }
}

IoError IoError::from_errno(int errnum, std::string_view context) {
    std::string text;
    if (!context.empty()) {
        text.append(context);
        text += ": ";
    }
    text += std::generic_category().message(errnum);
    text += " (os error " + std::to_string(errnum) + ")";
    return IoError{io_kind_of_errno(errnum), errnum, std::move(text)};
}

std::string IoError::system_text() const {
    if (!os_code) return description;
    // Rebuilds the text from the code instead of cutting the context off the description, since a
    // path used as context may itself contain ": ".
    return from_errno(*os_code).description;
}

IoError IoError::from_code(std::error_code code, std::string_view context) {
    // Only in these two categories is the value an errno. In another one the same number means
    // something else: 1 from the iostream category would be read as EPERM. Such codes therefore
    // keep their own message, with kind Other and no os_code.
    if (code.category() == std::generic_category() || code.category() == std::system_category()) {
        return from_errno(code.value(), context);
    }
    std::string text;
    if (!context.empty()) {
        text.append(context);
        text += ": ";
    }
    text += code.message();
    return IoError{IoKind::Other, std::nullopt, std::move(text)};
}

std::string OpenAiFailure::name() const {
    switch (kind) {
    case Kind::Billing: return "Billing";
    case Kind::BadKey: return "BadKey";
    case Kind::Region: return "Region";
    case Kind::UnknownModel: return "UnknownModel";
    case Kind::RateLimited: return "RateLimited";
    case Kind::Rejected: return "Rejected";
    case Kind::Http: return "Http(" + std::to_string(status) + ")";
    case Kind::ServerTrouble: return "ServerTrouble";
    case Kind::Refused: return "Refused";
    case Kind::Truncated: return "Truncated";
    case Kind::Incomplete: return "Incomplete";
    case Kind::Failed: return "Failed";
    case Kind::StreamEnded: return "StreamEnded";
    case Kind::Unreachable: return "Unreachable";
    case Kind::Cancelled: return "Cancelled";
    case Kind::MissingKey: return "MissingKey(" + model + ")";
    }
    // Reached only by a value outside the enumeration. With no default label in the switch,
    // compilers can warn when a new kind is left unhandled.
    return "Failed";
}

std::string_view update_step_name(UpdateStep step) {
    switch (step) {
    case UpdateStep::Check: return "Check";
    case UpdateStep::Download: return "Download";
    case UpdateStep::Signature: return "Signature";
    case UpdateStep::Install: return "Install";
    }
    return "Check";
}

std::string_view kind_name(Error::Kind kind) {
    const auto index = static_cast<std::size_t>(kind);
    // An out-of-range value is named "Internal" instead of reading past the table.
    return index < std::size(kKindNames) ? kKindNames[index] : "Internal";
}

bool Error::carries_text(Kind kind) { return !text_prefix(kind).empty(); }

const std::string& Error::text() const {
    // Static because the function returns a reference, which must stay valid after the call. A
    // reference to a real payload lives only as long as the Error it came from.
    static const std::string empty;
    const auto* s = std::get_if<std::string>(&payload_);
    return s ? *s : empty;
}

std::string Error::technical_text() const {
    // The pointers below are dereferenced without a check, relying on the factories to pair each
    // kind with its payload type. This is why text_error may be given text variants only: with
    // Kind::Db it would store a string, and db_error() would return null here.
    switch (kind_) {
    case Kind::Db: return "database error: " + db_error()->description();
    // Rendered in English whatever the interface language is, so technical texts read the same for
    // every user.
    case Kind::InvalidInput: return "invalid input: " + msg()->render(i18n::Locale::En);
    case Kind::Busy: return msg()->render(i18n::Locale::En);
    case Kind::Io: return "IO error: " + io_error()->description;
    case Kind::NoVideoStream: return "the file has no video stream";
    case Kind::NoAudioStream: return "the file has no audio stream";
    case Kind::OpenAi: {
        const OpenAi& o = *openai_error();
        // The retry_after value is not part of this text; callers that need the wait must read it
        // from openai_error().
        return "OpenAI " + o.failure.name() + ": " + o.detail;
    }
    case Kind::Api: return "Vorlane API error: " + api_failure()->technical_text();
    case Kind::Update: {
        const Update& u = *update_error();
        return "update " + std::string(update_step_name(u.step)) + " failed: " + u.detail;
    }
    // The text variants end here: Kind::Render with "exit 1" gives "clip render error: exit 1".
    default: return std::string(text_prefix(kind_)) + text();
    }
}

}  // namespace vorlane
