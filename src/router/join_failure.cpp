/*
 * Joins the reason a task broke off to a fixed text and an error kind. The small functions each
 * put their own head before the reason through with(), and for_command picks one of them by
 * command name. What it returns fits the join_failure parameter of add_async, where the reason is
 * the exception's what() or "task panicked".
 */
#include "router/join_failure.h"

#include <array>
#include <string>
#include <utility>

namespace vorlane::router::join_failure {

namespace {

// Adds nothing between the parts, so each head carries its own colon and space: "ffprobe task
// failed: " and "task panicked" give "ffprobe task failed: task panicked".
std::string with(std::string_view head, std::string_view reason) {
    std::string text(head);
    text += reason;
    return text;
}

}  // namespace

Error yt_dlp(std::string_view reason) { return Error::yt_dlp(with("yt-dlp task failed: ", reason)); }
Error ffprobe(std::string_view reason) { return Error::ffprobe(with("ffprobe task failed: ", reason)); }
Error transcript(std::string_view reason) { return Error::internal(with("transcript task failed: ", reason)); }
Error filmstrip(std::string_view reason) { return Error::ffmpeg(with("filmstrip task failed: ", reason)); }
Error music_gain(std::string_view reason) { return Error::ffmpeg(with("music gain task failed: ", reason)); }
Error download(std::string_view reason) { return Error::io(IoKind::Other, with("download task failed: ", reason)); }
Error storage(std::string_view reason) { return Error::io(IoKind::Other, with("storage task failed: ", reason)); }
Error library_import(std::string_view reason) {
    return Error::internal(with("library import task failed: ", reason));
}
Error check(std::string_view reason) { return Error::internal(with("the check could not be run: ", reason)); }
Error request(std::string_view reason) { return Error::internal(with("the request could not be run: ", reason)); }

std::optional<JoinFailure> for_command(std::string_view command) {
    using Fn = Error (*)(std::string_view);
    // The size is written out and must change with the rows: one row too many does not compile,
    // while one too few leaves an entry with an empty name and a null function.
    static constexpr std::array<std::pair<std::string_view, Fn>, 21> table{{
        {"probe_url", yt_dlp},
        {"probe_media", ffprobe},
        {"probe_video", ffprobe},
        {"get_transcript_details", transcript},
        {"render_transcript", transcript},
        {"save_transcript", transcript},
        {"get_filmstrip", filmstrip},
        {"get_music_gain", music_gain},
        {"download_clip", download},
        {"download_clips", download},
        {"storage_usage", storage},
        {"clear_cache", storage},
        {"import_asset_from_source", library_import},
        {"check_online", check},
        {"test_openai_api_key", check},
        {"create_support_ticket", request},
        {"list_support_tickets", request},
        {"mark_support_read", request},
        {"post_support_message", request},
        {"support_thread", request},
        {"support_unread_count", request},
    }};
    // Names must match exactly, and the first hit wins: "probe_video" gives ffprobe, while
    // "list_videos" matches no row and ends in nullopt.
    for (const auto& [name, fn] : table)
        if (name == command) return JoinFailure(fn);
    return std::nullopt;
}

}  // namespace vorlane::router::join_failure
