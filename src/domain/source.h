#pragma once
// The page's requests to start work on a piece of media: a local file or a
// link, tagged by "type". Read only, from command arguments. The readers check
// types and presence; whether a link may be downloaded is decided by the media
// tools, which take only http(s) links.

#include "domain/pipeline_config.h"
#include "json/record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace vorlane::domain {

// The members of each variant; a source holds one of its two.
struct VideoSourceFile {
    std::string path;
    std::string file_name;
    double duration_secs = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double fps = 0;
    std::uint64_t file_size_bytes = 0;
    bool operator==(const VideoSourceFile&) const = default;
};

struct VideoSourceUrl {
    std::string url;
    std::string title;
    double duration_secs = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double fps = 0;
    std::string thumbnail_url;
    std::string extractor;
    bool operator==(const VideoSourceUrl&) const = default;
};

struct VideoSourceInput {
    using File = VideoSourceFile;
    using Url = VideoSourceUrl;
    std::variant<File, Url> source;
    bool operator==(const VideoSourceInput&) const = default;
};

struct MediaSourceFile {
    std::string path;
    std::string file_name;
    double duration_secs = 0;
    bool has_video = false;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<double> fps;
    std::uint64_t file_size_bytes = 0;
    bool operator==(const MediaSourceFile&) const = default;
};

struct MediaSourceUrl {
    std::string url;
    std::string title;
    double duration_secs = 0;
    std::string thumbnail_url;  // empty when not given
    std::string extractor;      // empty when not given
    bool operator==(const MediaSourceUrl&) const = default;
};

struct MediaSourceInput {
    using File = MediaSourceFile;
    using Url = MediaSourceUrl;
    std::variant<File, Url> source;
    bool operator==(const MediaSourceInput&) const = default;
};

struct AssetSourceFile {
    std::string path;
    bool operator==(const AssetSourceFile&) const = default;
};

struct AssetSourceUrl {
    std::string url;
    std::string title;
    double duration_secs = 0;
    bool operator==(const AssetSourceUrl&) const = default;
};

struct AssetSourceInput {
    using File = AssetSourceFile;
    using Url = AssetSourceUrl;
    std::variant<File, Url> source;
    bool operator==(const AssetSourceInput&) const = default;
};

struct CreateJobInput {
    VideoSourceInput source;
    PipelineConfig pipeline_config;
    bool operator==(const CreateJobInput&) const = default;
};

struct CreateTranscriptionInput {
    MediaSourceInput source;
    bool operator==(const CreateTranscriptionInput&) const = default;
};

// "file_size_bytes": a whole number of bytes no larger than a file can be
// (2^63 - 1, the largest size the database keeps); a larger one is the
// reader's invalid value, so it is refused with the rest of the call.
json::ReadResult<std::uint64_t> read_file_size(const json::Node& node);

}  // namespace vorlane::domain

namespace vorlane::json {

// Record names carry "variant": the positional length error then reads
// "expected struct variant VideoSourceInput::File with 7 elements".
template <>
struct Record<domain::VideoSourceInput::File> {
    using S = domain::VideoSourceInput::File;
    static constexpr std::string_view name = "variant VideoSourceInput::File";
    static constexpr auto fields = std::make_tuple(
        field("path", &S::path), field("file_name", &S::file_name), field("duration_secs", &S::duration_secs),
        field("width", &S::width), field("height", &S::height), field("fps", &S::fps),
        field("file_size_bytes", &S::file_size_bytes, read_with(domain::read_file_size)));
};

template <>
struct Record<domain::VideoSourceInput::Url> {
    using S = domain::VideoSourceInput::Url;
    static constexpr std::string_view name = "variant VideoSourceInput::Url";
    static constexpr auto fields = std::make_tuple(
        field("url", &S::url), field("title", &S::title), field("duration_secs", &S::duration_secs),
        field("width", &S::width), field("height", &S::height), field("fps", &S::fps),
        field("thumbnail_url", &S::thumbnail_url), field("extractor", &S::extractor));
};

template <>
struct Record<domain::MediaSourceInput::File> {
    using S = domain::MediaSourceInput::File;
    static constexpr std::string_view name = "variant MediaSourceInput::File";
    static constexpr auto fields = std::make_tuple(
        field("path", &S::path), field("file_name", &S::file_name), field("duration_secs", &S::duration_secs),
        field("has_video", &S::has_video), field("width", &S::width), field("height", &S::height),
        field("fps", &S::fps), field("file_size_bytes", &S::file_size_bytes, read_with(domain::read_file_size)));
};

template <>
struct Record<domain::MediaSourceInput::Url> {
    using S = domain::MediaSourceInput::Url;
    static constexpr std::string_view name = "variant MediaSourceInput::Url";
    static constexpr auto fields = std::make_tuple(
        field("url", &S::url), field("title", &S::title), field("duration_secs", &S::duration_secs),
        field("thumbnail_url", &S::thumbnail_url, defaulted), field("extractor", &S::extractor, defaulted));
};

template <>
struct Record<domain::AssetSourceInput::File> {
    static constexpr std::string_view name = "variant AssetSourceInput::File";
    static constexpr auto fields = std::make_tuple(field("path", &domain::AssetSourceInput::File::path));
};

template <>
struct Record<domain::AssetSourceInput::Url> {
    using S = domain::AssetSourceInput::Url;
    static constexpr std::string_view name = "variant AssetSourceInput::Url";
    static constexpr auto fields = std::make_tuple(field("url", &S::url), field("title", &S::title),
                                                   field("duration_secs", &S::duration_secs));
};

// The three tagged sources: {"type": "file" | "url", ...members} or
// ["file" | "url", ...members]. Read only.
template <>
struct Codec<domain::VideoSourceInput> {
    static ReadResult<domain::VideoSourceInput> read(const Node& node);
};
template <>
struct Codec<domain::MediaSourceInput> {
    static ReadResult<domain::MediaSourceInput> read(const Node& node);
};
template <>
struct Codec<domain::AssetSourceInput> {
    static ReadResult<domain::AssetSourceInput> read(const Node& node);
};

template <>
struct Record<domain::CreateJobInput> {
    static constexpr std::string_view name = "CreateJobInput";
    static constexpr auto fields = std::make_tuple(field("source", &domain::CreateJobInput::source),
                                                   field("pipeline_config", &domain::CreateJobInput::pipeline_config));
};

template <>
struct Record<domain::CreateTranscriptionInput> {
    static constexpr std::string_view name = "CreateTranscriptionInput";
    static constexpr auto fields = std::make_tuple(field("source", &domain::CreateTranscriptionInput::source));
};

}  // namespace vorlane::json
