#pragma once
// The errors of the asynchronous commands whose task could not finish (it
// threw, or could not be run): each command family has its own text and
// error kind, the reason in place of the braces.
//
//   add_async(router, pool, "probe_url", probe_url_command, join_failure::yt_dlp);

#include <functional>
#include <optional>
#include <string_view>

#include "error/error.h"

namespace vorlane::router::join_failure {

using JoinFailure = std::function<Error(std::string_view reason)>;

Error yt_dlp(std::string_view reason);          // yt-dlp error "yt-dlp task failed: {}"
Error ffprobe(std::string_view reason);         // ffprobe error "ffprobe task failed: {}"
Error transcript(std::string_view reason);      // internal "transcript task failed: {}"
Error filmstrip(std::string_view reason);       // ffmpeg error "filmstrip task failed: {}"
Error music_gain(std::string_view reason);      // ffmpeg error "music gain task failed: {}"
Error download(std::string_view reason);        // I/O (other) "download task failed: {}"
Error storage(std::string_view reason);         // I/O (other) "storage task failed: {}"
Error library_import(std::string_view reason);  // internal "library import task failed: {}"
Error check(std::string_view reason);           // internal "the check could not be run: {}"
Error request(std::string_view reason);         // internal "the request could not be run: {}"

// The join failure of an asynchronous command that runs a blocking task, by
// the command's name; nothing for any other command.
std::optional<JoinFailure> for_command(std::string_view command);

}  // namespace vorlane::router::join_failure
