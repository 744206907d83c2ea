/*
 * Plain value types, each followed in the json namespace by a table that pairs JSON names with
 * member pointers. The types nest by value: VideoDetails holds a Video and a list of JobDetails,
 * and each of those holds a Job with its Clips. The tables name members explicitly, so a new
 * struct member has to be added to its table too. Nothing here sorts or validates; the orders and
 * value sets noted on the members are up to the code that fills them.
 */
#pragma once
// A source video as the page and the stages see it, with its list entry and
// its detail view (every clip job with its clips), and the result of copying
// rendered clips to a folder. Written only.

#include "domain/clip.h"
#include "domain/job.h"
#include "json/record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::domain {

struct Video {
    std::string id;
    std::string title;
    std::string source_type;  // "file" or "url"
    std::optional<std::string> source_id;
    std::string source_path;
    std::optional<std::string> local_path;
    std::optional<double> duration_secs;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<double> fps;
    std::optional<std::int64_t> file_size_bytes;
    std::optional<std::string> thumbnail_path;
    std::string created_at;
    std::string updated_at;
    // Being last and defaulted, this may be left out of an aggregate initialiser, which then
    // describes a video.
    std::string media_kind = "video";  // "video" or "audio"
    // Compares every member, timestamps included, so two copies that differ only in updated_at are
    // unequal.
    bool operator==(const Video&) const = default;
};

struct VideoSummary {
    Video video;
    std::uint32_t clip_count = 0;
    // Can be absent, unlike clip_count, which starts at 0.
    std::optional<std::string> status;  // of the newest clip job
};

struct JobDetails {
    Job job;
    std::vector<Clip> clips;  // highest score first
};

struct VideoDetails {
    Video video;
    std::vector<JobDetails> jobs;  // newest first
};

struct DownloadResult {
    std::vector<std::string> saved;
    // Only a count: unlike saved, it does not tell which clips were left out.
    std::uint64_t skipped = 0;
    bool operator==(const DownloadResult&) const = default;
};

}  // namespace vorlane::domain

namespace vorlane::json {

template <>
struct Record<domain::Video> {
    using S = domain::Video;
    static constexpr std::string_view name = "Video";
    // The strings are the JSON names and are independent of the C++ ones: renaming a member breaks
    // the build here, while changing a string silently changes the JSON.
    static constexpr auto fields = std::make_tuple(
        field("id", &S::id), field("title", &S::title), field("source_type", &S::source_type),
        field("source_id", &S::source_id), field("source_path", &S::source_path), field("local_path", &S::local_path),
        field("duration_secs", &S::duration_secs), field("width", &S::width), field("height", &S::height),
        field("fps", &S::fps), field("file_size_bytes", &S::file_size_bytes),
        field("thumbnail_path", &S::thumbnail_path), field("created_at", &S::created_at),
        field("updated_at", &S::updated_at), field("media_kind", &S::media_kind));
};

template <>
struct Record<domain::VideoSummary> {
    using S = domain::VideoSummary;
    static constexpr std::string_view name = "VideoSummary";
    static constexpr auto fields = std::make_tuple(field("video", &S::video), field("clip_count", &S::clip_count),
                                                   field("status", &S::status));
};

template <>
struct Record<domain::JobDetails> {
    static constexpr std::string_view name = "JobDetails";
    static constexpr auto fields =
        std::make_tuple(field("job", &domain::JobDetails::job), field("clips", &domain::JobDetails::clips));
};

template <>
struct Record<domain::VideoDetails> {
    static constexpr std::string_view name = "VideoDetails";
    static constexpr auto fields =
        std::make_tuple(field("video", &domain::VideoDetails::video), field("jobs", &domain::VideoDetails::jobs));
};

template <>
struct Record<domain::DownloadResult> {
    static constexpr std::string_view name = "DownloadResult";
    static constexpr auto fields = std::make_tuple(field("saved", &domain::DownloadResult::saved),
                                                   field("skipped", &domain::DownloadResult::skipped));
};

}  // namespace vorlane::json
