#pragma once
// The part of a local media file that a request's Range header asks for, as
// both media routes (the window's and the bridge's) answer it, after RFC 7233:
//
// - a header that is not a well-formed "bytes=" range set is ignored (the
//   whole file, 200);
// - each range is clamped to the file; ranges that start at or after its
//   end, and "-0", are unsatisfiable; when no range is satisfiable, 416;
// - the satisfiable ranges are merged where they overlap or touch: when one
//   range results, it is the part served (206); disjoint ranges are not
//   served as a multipart answer but ignored like a header we do not serve
//   (the whole file, 200), which the RFC allows;
// - a part is at most `cap` bytes long: a player asking for "bytes=N-" of a
//   large file gets the next `cap` bytes and asks again from where the
//   answer ended (its Content-Range says so).

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace vorlane::platform {

struct MediaRange {
    enum class Kind {
        Whole,          // no usable Range header: the whole file, status 200
        Part,           // bytes first..last (inclusive), status 206
        Unsatisfiable,  // no range lies in the file: status 416
    };
    Kind kind = Kind::Whole;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// More ranges than this in one header are not worth merging: the header is
// ignored.
inline constexpr int kMaxRanges = 64;

MediaRange requested_range(std::string_view header, std::uint64_t size,
                           std::uint64_t cap = std::numeric_limits<std::uint64_t>::max());

// The Content-Range value of an answer: "bytes F-L/SIZE" for a part,
// "bytes */SIZE" for an unsatisfiable range, empty for the whole file.
std::string content_range(const MediaRange& range, std::uint64_t size);

}  // namespace vorlane::platform
