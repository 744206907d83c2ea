#pragma once
// What probing a media file tells the page: MediaMeta for any media file
// (the library, audio imports), VideoMeta for a video file. Written only.

#include "json/record.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vorlane::domain {

struct MediaMeta {
    std::string path;       // as probed
    std::string file_name;  // last component, empty when there is none
    double duration_secs = 0;
    bool has_video = false;  // a video stream that is not a cover picture
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<double> fps;
    std::uint64_t file_size_bytes = 0;
    std::string format_name;
    bool operator==(const MediaMeta&) const = default;
};

struct VideoMeta {
    std::string path;
    std::string file_name;
    double duration_secs = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double fps = 0;
    std::uint64_t file_size_bytes = 0;
    std::string format_name;
    bool operator==(const VideoMeta&) const = default;
};

}  // namespace vorlane::domain

namespace vorlane::json {

template <>
struct Record<domain::MediaMeta> {
    using S = domain::MediaMeta;
    static constexpr std::string_view name = "MediaMeta";
    static constexpr auto fields = std::make_tuple(
        field("path", &S::path), field("file_name", &S::file_name), field("duration_secs", &S::duration_secs),
        field("has_video", &S::has_video), field("width", &S::width), field("height", &S::height),
        field("fps", &S::fps), field("file_size_bytes", &S::file_size_bytes), field("format_name", &S::format_name));
};

template <>
struct Record<domain::VideoMeta> {
    using S = domain::VideoMeta;
    static constexpr std::string_view name = "VideoMeta";
    static constexpr auto fields = std::make_tuple(
        field("path", &S::path), field("file_name", &S::file_name), field("duration_secs", &S::duration_secs),
        field("width", &S::width), field("height", &S::height), field("fps", &S::fps),
        field("file_size_bytes", &S::file_size_bytes), field("format_name", &S::format_name));
};

}  // namespace vorlane::json
