#pragma once
// Classification of errors into user messages. Texts of outside tools and
// libraries are matched, lower-cased, against fixed substrings tried in a
// fixed order; the first rule that matches decides and every list ends in a
// catch-all, so classification always yields a message.
//
// Error numbers in texts are Linux's: "os error 28)" (ENOSPC) and
// "os error 122)" (EDQUOT) mean a full disk, "os error 13)" (EACCES) and
// "os error 1)" (EPERM) a refused permission, "os error 2)" (ENOENT) a
// missing program.

#include <optional>
#include <string_view>

#include "error/error.h"

namespace vorlane::error::user {

// The user message of an error, without recording it anywhere. Error::for_user
// is this plus the recent-errors log.
UserMessage user_message(const Error& error);

// The shared rules for a stopped run, a full disk and a refused permission;
// nothing when none matches.
std::optional<UserMessage> common(std::string_view text);

// The rules of a pipeline stage's failure text; `stage` is one of the ten
// stage variants (Transcribe ... Render).
UserMessage stage(std::string_view text, Error::Kind stage);

// The rules of a text reported by yt-dlp.
UserMessage ytdlp(std::string_view text);

// Whether a failed yt-dlp download is worth another try: a network, rate
// limit, unreachable-host or unexplained failure.
bool ytdlp_is_transient(std::string_view text);

// The message key of a stage variant ("error.stage.activeSpeaker"); empty for
// other variants.
std::string_view stage_key(Error::Kind stage);

}  // namespace vorlane::error::user
