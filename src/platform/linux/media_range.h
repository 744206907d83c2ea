#pragma once
// The part of a local media file that a request's Range header asks for, as
// the window's media route answers it. Only the first range of a header is
// served, and a part is at most `cap` bytes long: a player asking for
// "bytes=N-" of a large file gets the next `cap` bytes and asks again from
// where the answer ended (its Content-Range says so).

#include <cstdint>
#include <string_view>

namespace vorlane::platform {

struct MediaRange {
    enum class Kind {
        Whole,          // no usable Range header: the whole file, status 200
        Part,           // bytes first..last (inclusive), status 206
        Unsatisfiable,  // starts at or after the end: status 416
    };
    Kind kind = Kind::Whole;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

MediaRange requested_range(std::string_view header, std::uint64_t size, std::uint64_t cap);

}  // namespace vorlane::platform
