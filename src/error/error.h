#pragma once
// The one error type of the application. Each variant names the source of a
// failure and carries what is known about it; `technical_text` formats it for
// standard error and the support log, `for_user` turns it into the message a
// user sees (error/user.h).
//
//   return unexpected(Error::not_found("Video not found: " + id));
//   return unexpected(Error::io(errno, path.string()));
//   return unexpected(Error::busy(i18n::Msg("error.busy.export")));

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "base/result.h"
#include "error/api_failure.h"
#include "error/db_error.h"
#include "error/message.h"
#include "i18n/msg.h"

namespace vorlane {

// The kind of an operating-system I/O failure, as far as the user messages
// need it.
enum class IoKind : std::uint8_t {
    NotFound,
    PermissionDenied,
    StorageFull,
    AlreadyExists,
    Interrupted,
    InvalidInput,
    InvalidData,
    TimedOut,
    UnexpectedEof,
    Other,
};

struct IoError {
    IoKind kind = IoKind::Other;
    std::optional<int> os_code;  // errno, when the failure came from the system
    std::string description;     // e.g. "/a/b: No such file or directory (os error 2)"

    // From an errno value; the description is the system's text followed by
    // " (os error N)", after "context: " when a context (often a path) is given.
    static IoError from_errno(int errnum, std::string_view context = {});
    // From an error code; system and generic codes are treated as errno values.
    static IoError from_code(std::error_code code, std::string_view context = {});

    // The system's own text with " (os error N)", without the context; the
    // description when the failure did not come from the system.
    std::string system_text() const;

    friend bool operator==(const IoError&, const IoError&) = default;
};

IoKind io_kind_of_errno(int errnum);

// The kind of a hosted-model failure.
struct OpenAiFailure {
    enum class Kind : std::uint8_t {
        Billing,
        BadKey,
        Region,
        UnknownModel,
        RateLimited,
        Rejected,
        Http,  // carries `status`
        ServerTrouble,
        Refused,
        Truncated,
        Incomplete,
        Failed,
        StreamEnded,
        Unreachable,
        Cancelled,
        MissingKey,  // carries `model`
    };

    Kind kind = Kind::Failed;
    std::uint16_t status = 0;  // Http only
    std::string model;         // MissingKey only

    static OpenAiFailure of(Kind kind) { return OpenAiFailure{kind, 0, {}}; }
    static OpenAiFailure http(std::uint16_t status) { return OpenAiFailure{Kind::Http, status, {}}; }
    static OpenAiFailure missing_key(std::string model) {
        return OpenAiFailure{Kind::MissingKey, 0, std::move(model)};
    }

    // "Billing", "Http(429)", "MissingKey(gpt-5.6-luna)".
    std::string name() const;

    friend bool operator==(const OpenAiFailure&, const OpenAiFailure&) = default;
};

// The step of a self-update that failed.
enum class UpdateStep : std::uint8_t { Check, Download, Signature, Install };

std::string_view update_step_name(UpdateStep step);  // "Check", "Download", ...

class Error {
public:
    // The variants, in their fixed order.
    enum class Kind : std::uint8_t {
        Db,
        Migration,
        NotFound,
        InvalidInput,
        Busy,
        Io,
        Json,
        Ffprobe,
        YtDlp,
        Ffmpeg,
        NoVideoStream,
        NoAudioStream,
        Transcribe,
        Peaks,
        Shots,
        Faces,
        ActiveSpeaker,
        Diarize,
        Detect,
        Edit,
        Score,
        Render,
        Llama,
        OpenAi,
        Api,
        AssetDownload,
        AssetIntegrity,
        Update,
        Internal,
    };
    static constexpr int kKindCount = 29;

    struct OpenAi {
        OpenAiFailure failure;
        std::string detail;
        std::optional<std::uint64_t> retry_after;  // seconds the service asked to wait
        friend bool operator==(const OpenAi&, const OpenAi&) = default;
    };
    struct Update {
        UpdateStep step = UpdateStep::Check;
        std::string detail;
        friend bool operator==(const Update&, const Update&) = default;
    };

    // One factory per variant.
    static Error db(DbError e) { return Error(Kind::Db, std::move(e)); }
    static Error migration(std::string text) { return text_error(Kind::Migration, std::move(text)); }
    static Error not_found(std::string text) { return text_error(Kind::NotFound, std::move(text)); }
    static Error invalid_input(i18n::Msg msg) { return Error(Kind::InvalidInput, std::move(msg)); }
    static Error busy(i18n::Msg msg) { return Error(Kind::Busy, std::move(msg)); }
    static Error io(IoError e) { return Error(Kind::Io, std::move(e)); }
    static Error io(int errnum, std::string_view context = {}) {
        return io(IoError::from_errno(errnum, context));
    }
    static Error io(std::error_code code, std::string_view context = {}) {
        return io(IoError::from_code(code, context));
    }
    static Error io(IoKind kind, std::string description) {
        return io(IoError{kind, std::nullopt, std::move(description)});
    }
    static Error json(std::string text) { return text_error(Kind::Json, std::move(text)); }
    static Error json(const vorlane::json::ReadError& e) { return json(e.message); }
    static Error ffprobe(std::string text) { return text_error(Kind::Ffprobe, std::move(text)); }
    static Error yt_dlp(std::string text) { return text_error(Kind::YtDlp, std::move(text)); }
    static Error ffmpeg(std::string text) { return text_error(Kind::Ffmpeg, std::move(text)); }
    static Error no_video_stream() { return Error(Kind::NoVideoStream, std::monostate{}); }
    static Error no_audio_stream() { return Error(Kind::NoAudioStream, std::monostate{}); }
    static Error transcribe(std::string text) { return text_error(Kind::Transcribe, std::move(text)); }
    static Error peaks(std::string text) { return text_error(Kind::Peaks, std::move(text)); }
    static Error shots(std::string text) { return text_error(Kind::Shots, std::move(text)); }
    static Error faces(std::string text) { return text_error(Kind::Faces, std::move(text)); }
    static Error active_speaker(std::string text) {
        return text_error(Kind::ActiveSpeaker, std::move(text));
    }
    static Error diarize(std::string text) { return text_error(Kind::Diarize, std::move(text)); }
    static Error detect(std::string text) { return text_error(Kind::Detect, std::move(text)); }
    static Error edit(std::string text) { return text_error(Kind::Edit, std::move(text)); }
    static Error score(std::string text) { return text_error(Kind::Score, std::move(text)); }
    static Error render(std::string text) { return text_error(Kind::Render, std::move(text)); }
    static Error llama(std::string text) { return text_error(Kind::Llama, std::move(text)); }
    static Error openai(OpenAiFailure failure, std::string detail,
                        std::optional<std::uint64_t> retry_after = std::nullopt) {
        return Error(Kind::OpenAi, OpenAi{std::move(failure), std::move(detail), retry_after});
    }
    static Error api(ApiFailure failure) { return Error(Kind::Api, std::move(failure)); }
    static Error asset_download(std::string text) {
        return text_error(Kind::AssetDownload, std::move(text));
    }
    static Error asset_integrity(std::string text) {
        return text_error(Kind::AssetIntegrity, std::move(text));
    }
    static Error update(UpdateStep step, std::string detail) {
        return Error(Kind::Update, Update{step, std::move(detail)});
    }
    static Error internal(std::string text) { return text_error(Kind::Internal, std::move(text)); }

    // A variant that carries only a text, chosen at run time (for example the
    // error variant of a pipeline stage). `kind` must be such a variant:
    // Migration, NotFound, Json, Ffprobe, YtDlp, Ffmpeg, the ten stage
    // variants, Llama, AssetDownload, AssetIntegrity or Internal.
    static Error text_error(Kind kind, std::string text) { return Error(kind, std::move(text)); }
    static bool carries_text(Kind kind);

    Kind kind() const { return kind_; }
    bool is(Kind kind) const { return kind_ == kind; }

    // The payload. `text` is the empty text for variants without one; the
    // others give nullptr for every other variant.
    const std::string& text() const;
    const i18n::Msg* msg() const { return std::get_if<i18n::Msg>(&payload_); }
    const DbError* db_error() const { return std::get_if<DbError>(&payload_); }
    const IoError* io_error() const { return std::get_if<IoError>(&payload_); }
    const OpenAi* openai_error() const { return std::get_if<OpenAi>(&payload_); }
    const ApiFailure* api_failure() const {
        return std::get_if<ApiFailure>(&payload_);
    }
    const Update* update_error() const { return std::get_if<Update>(&payload_); }

    // The technical text: "not found: Video not found: 42", "IO error: ...",
    // the English message alone for Busy. Never fails.
    std::string technical_text() const;

    // The user message of this error, recorded in the recent-errors log
    // (with a line on standard error). Never fails.
    UserMessage for_user() const;

    // The shown form for the page: for_user (which records the error), then
    // the message rendered in the current interface language. The JSON form
    // of an Error is this object: json::write(error) gives
    // {"message":"...","support":false}.
    Shown to_shown() const;

    friend bool operator==(const Error&, const Error&) = default;

private:
    using Payload = std::variant<std::monostate, std::string, i18n::Msg, DbError, IoError, OpenAi,
                                 ApiFailure, Update>;
    Error(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    Payload payload_;
};

// The name of a variant: "Db", "NotFound", "OpenAi", ...
std::string_view kind_name(Error::Kind kind);

template <class T>
using Result = Expected<T, Error>;

}  // namespace vorlane

namespace vorlane::json {

// An Error is written for the page as its shown form (write only).
template <>
struct Codec<Error> {
    static nlohmann::ordered_json write(const Error& error) { return to_json<Shown>(error.to_shown()); }
};

}  // namespace vorlane::json
