/*
 * Holds a strip as plain values and gives both types a Record table pairing JSON keys with
 * members, so a member added to a struct also needs a field entry there to be part of the JSON.
 */
#pragma once
// The editor's thumbnail strip of one window of a video (written only).

#include "json/record.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vorlane::domain {

struct FilmstripFrame {
    std::int64_t t_ms = 0;
    std::string path;
    bool operator==(const FilmstripFrame&) const = default;
};

struct Filmstrip {
    std::int64_t interval_ms = 0;
    std::uint32_t height = 90;
    std::vector<FilmstripFrame> frames;
    // Compares frames element by element through their own operator==, so their order counts too.
    bool operator==(const Filmstrip&) const = default;
};

}  // namespace vorlane::domain

namespace vorlane::json {

template <>
struct Record<domain::FilmstripFrame> {
    static constexpr std::string_view name = "FilmstripFrame";
    static constexpr auto fields = std::make_tuple(field("t_ms", &domain::FilmstripFrame::t_ms),
                                                   field("path", &domain::FilmstripFrame::path));
};

template <>
struct Record<domain::Filmstrip> {
    static constexpr std::string_view name = "Filmstrip";
    // Keys are separate strings, so renaming a member and its pointer here leaves the JSON key
    // unchanged.
    static constexpr auto fields = std::make_tuple(field("interval_ms", &domain::Filmstrip::interval_ms),
                                                   field("height", &domain::Filmstrip::height),
                                                   field("frames", &domain::Filmstrip::frames));
};

}  // namespace vorlane::json
