#pragma once
// Ids that become parts of file paths (video, job and clip ids) must be
// UUIDs: 8-4-4-4-12 hexadecimal digits with hyphens. Anything else could
// name another folder ("..", "/", an empty name) and is refused before a path
// is built from it.
//
// VideoId, JobId and ClipId hold an id that passed that check. A command
// parses the id once where it reads its arguments (Args::get<VideoId>), and
// the functions that build paths from ids take only these types, so an
// unchecked text cannot reach them. On the wire and in the records ids stay
// plain strings; a checked id converts to std::string_view wherever a text
// is wanted.
//
//   const VideoId video = TRY(VideoId::parse(text));  // "Video not found: ..." otherwise
//   auto peaks = TRY(artifacts::read_json<PeaksSummary>(video, ArtifactKind::Peaks));

#include <string>
#include <string_view>

#include "error/error.h"

namespace vorlane::config::ids {

// 36 characters: hexadecimal digits (either case) with hyphens at 8, 13, 18
// and 23.
bool is_uuid(std::string_view id);

// Succeeds for a UUID; otherwise fails with the not-found error
// "<entity> not found: "<id>" (not a valid id)", the id quoted and cut to 64
// characters. No such row can exist, so the user sees that the video (job,
// clip) is not there. `entity` is "Video", "Job" or "Clip".
Result<void> require_uuid(std::string_view id, std::string_view entity);

// An id of one kind of row that is known to be a UUID. The text is kept as
// given (upper-case digits stay upper-case).
template <class Kind>
class CheckedId {
public:
    // The id, or require_uuid's not-found error for Kind::entity.
    static Result<CheckedId> parse(std::string_view text) {
        TRY(require_uuid(text, Kind::entity));
        return CheckedId(std::string(text));
    }

    const std::string& str() const { return text_; }
    operator std::string_view() const { return text_; }

    bool operator==(const CheckedId&) const = default;

private:
    explicit CheckedId(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

struct VideoKind {
    static constexpr std::string_view entity = "Video";
};
struct JobKind {
    static constexpr std::string_view entity = "Job";
};
struct ClipKind {
    static constexpr std::string_view entity = "Clip";
};

using VideoId = CheckedId<VideoKind>;
using JobId = CheckedId<JobKind>;
using ClipId = CheckedId<ClipKind>;

}  // namespace vorlane::config::ids
