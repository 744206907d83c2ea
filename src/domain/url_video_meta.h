#pragma once
// What the link downloader tells the page about the video behind a link
// before anything is downloaded. Written only.

#include "json/record.h"

#include <cstdint>
#include <string>

namespace vorlane::domain {

struct UrlVideoMeta {
    std::string url;    // the page address the downloader reports, else the link asked about
    std::string title;  // trimmed; empty when unknown
    double duration_secs = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double fps = 0;
    std::string thumbnail_url;
    std::string extractor;  // the downloader's site module, "unknown" when it names none
    bool operator==(const UrlVideoMeta&) const = default;
};

}  // namespace vorlane::domain

namespace vorlane::json {

template <>
struct Record<domain::UrlVideoMeta> {
    using S = domain::UrlVideoMeta;
    static constexpr std::string_view name = "UrlVideoMeta";
    static constexpr auto fields = std::make_tuple(
        field("url", &S::url), field("title", &S::title), field("duration_secs", &S::duration_secs),
        field("width", &S::width), field("height", &S::height), field("fps", &S::fps),
        field("thumbnail_url", &S::thumbnail_url), field("extractor", &S::extractor));
};

}  // namespace vorlane::json
