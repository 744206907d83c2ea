/*
 * Turns an ffprobe JSON report into one of three records. The public parsers share one path: parse
 * the text, collect the streams, pick the first one of the required type or fail, then read the
 * fields through small accessors. These treat a missing member and one of the wrong JSON type
 * alike as absent, so once the required stream is found, a bad field becomes a fallback value or
 * an empty optional instead of an error. Stream pointers and the format reference lead into the
 * parsed document, so `doc` must outlive them.
 */
#include "clients/ffprobe/probe.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "clients/ffmpeg/number.h"
#include "base/text.h"

namespace vorlane::clients::ffprobe {
namespace {

using nlohmann::json;
using ffmpeg::parse_f64;
using ffmpeg::parse_u64;

Result<json> parse_report(std::string_view report) {
    try {
        // Decoded lossily first because the JSON parser rejects invalid UTF-8; one foreign byte in
        // a tag would otherwise lose the whole report.
        return json::parse(text::lossy(report));
    } catch (const json::exception& e) {
        return unexpected(Error::json(e.what()));
    }
}

// Null means that the key is missing or `object` is no object. A JSON null still comes back as a
// pointer, so callers check the type as well.
const json* member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_of(const json& object, std::string_view key) {
    const json* value = member(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// A string member read as a float; anything else counts as absent.
std::optional<double> float_of(const json& object, std::string_view key) {
    const auto text = string_of(object, key);
    return text ? parse_f64(*text) : std::nullopt;
}

// "width" and "height": JSON non-negative integers only, low 32 bits.
std::optional<std::uint32_t> size_of(const json& object, std::string_view key) {
    const json* value = member(object, key);
    if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
    return static_cast<std::uint32_t>(value->get<std::uint64_t>());
}

// A rate such as "30000/1001" gives about 29.97, while "0/0" counts as absent.
std::optional<double> rate_of(const json& stream) {
    const auto text = string_of(stream, "r_frame_rate");
    return text ? parse_rational(*text) : std::nullopt;
}

// A missing or malformed list gives no streams, which the parsers then report as the missing video
// or audio stream.
std::vector<const json*> streams_of(const json& doc) {
    std::vector<const json*> out;
    const json* streams = member(doc, "streams");
    if (streams == nullptr || !streams->is_array()) return out;
    for (const json& s : *streams) out.push_back(&s);
    return out;
}

bool has_type(const json& stream, std::string_view type) {
    const auto t = string_of(stream, "codec_type");
    return t && *t == type;
}

// Cover art embedded in an audio file is listed as a video stream with attached_pic set to 1. A
// stream without that flag counts as real video.
bool is_cover_picture(const json& stream) {
    const json* disposition = member(stream, "disposition");
    const json* attached = disposition != nullptr ? member(*disposition, "attached_pic") : nullptr;
    if (attached == nullptr) return false;
    if (attached->is_number_unsigned()) return attached->get<std::uint64_t>() == 1;
    if (attached->is_number_integer()) return attached->get<std::int64_t>() == 1;
    return false;
}

// Report order decides between several streams of one type. Covers are passed over only on
// request, which parse_media makes.
const json* first_stream(const std::vector<const json*>& streams, std::string_view type, bool skip_covers = false) {
    for (const json* s : streams)
        if (has_type(*s, type) && !(skip_covers && is_cover_picture(*s))) return s;
    return nullptr;
}

const json& format_of(const json& doc) {
    // Static because the function returns a reference; a local object would be gone by then.
    // Lookups in it find nothing, so a report without a format behaves like one with an empty
    // format.
    static const json kEmpty = json::object();
    const json* format = member(doc, "format");
    return format != nullptr && format->is_object() ? *format : kEmpty;
}

std::uint64_t size_bytes(const json& format) {
    // ffprobe writes the size as text, so a JSON number here would count as absent and give 0.
    const auto text = string_of(format, "size");
    if (!text) return 0;
    return parse_u64(*text).value_or(0);
}

// A rotation given as a JSON number or as text that reads as one.
std::optional<double> rotation_value(const json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return parse_f64(value.get<std::string>());
    return std::nullopt;
}

// Gives 0, 90, 180 or 270. Side data takes precedence over the "rotate" tag, and an angle that is
// no quarter turn after rounding counts as 0: -90 becomes 270, 89.6 becomes 90, 45 becomes 0.
std::int32_t display_rotation(const json& stream) {
    std::optional<double> degrees;
    if (const json* list = member(stream, "side_data_list"); list != nullptr && list->is_array()) {
        for (const json& entry : *list) {
            const json* rotation = member(entry, "rotation");
            if (rotation == nullptr) continue;
            degrees = rotation_value(*rotation);
            // An unreadable rotation leaves degrees empty, so the search goes on with the next
            // entry.
            if (degrees) break;
        }
    }
    if (!degrees) {
        if (const json* tags = member(stream, "tags")) {
            if (const auto rotate = string_of(*tags, "rotate")) degrees = parse_f64(*rotate);
        }
    }
    // NaN has to go before the conversion, since clamp lets it through and casting it to an
    // integer is undefined. Infinities are clamped to 1e15, which folds to 280 or 80 and so ends
    // as 0.
    if (!degrees || std::isnan(*degrees)) return 0;
    // Nearest whole degree (halves away from zero), kept in range before the
    // conversion; folding into 0..359 only needs the value modulo 360.
    const double nearest = std::round(std::clamp(*degrees, -1e15, 1e15));
    std::int64_t folded = static_cast<std::int64_t>(nearest) % 360;
    // The remainder keeps the sign of the dividend, so -90 is still -90 here and needs one full
    // turn added.
    if (folded < 0) folded += 360;
    return folded % 90 == 0 ? static_cast<std::int32_t>(folded) : 0;
}

// "duration" of the format, else of the given stream, else 0.
double duration_of(const json& format, const json& stream) {
    // A format duration of 0 is still a value and is returned; the stream is asked only when the
    // format has none that reads as a number.
    if (const auto d = float_of(format, "duration")) return *d;
    return float_of(stream, "duration").value_or(0);
}

double sample_aspect_ratio(const json& stream) {
    const auto text = string_of(stream, "sample_aspect_ratio");
    if (!text) return 1;
    const std::size_t colon = text->find(':');
    if (colon == std::string::npos) return 1;
    const auto num = parse_f64(std::string_view(*text).substr(0, colon));
    const auto den = parse_f64(std::string_view(*text).substr(colon + 1));
    // Falls back to square pixels, for example for "0:1", which ffprobe prints when the ratio is
    // unknown. Written as !(x > 0), the tests also refuse NaN. "64:45" gives about 1.42.
    if (!num || !den || !(*num > 0) || !(*den > 0)) return 1;
    return *num / *den;
}

}  // namespace

std::optional<double> parse_rational(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = text.find('/', start);
        pieces.push_back(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // Only exactly two pieces form a fraction. "25" has one piece and is read as a plain number;
    // text with several slashes also goes whole to parse_f64.
    if (pieces.size() != 2) return parse_f64(text);
    const auto num = parse_f64(pieces[0]);
    const auto den = parse_f64(pieces[1]);
    if (!num || !den || !(*den > 0)) return std::nullopt;
    return *num / *den;
}

std::string file_name_of(const std::string& path) {
    std::string_view last;
    std::size_t start = 0;
    // Keeps the last piece that is neither empty nor ".", so "/a/b/" and "/a/b/." both give "b". A
    // path without such a piece, like "/", gives an empty name, as does one whose last piece is
    // "..".
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        const std::string_view part = std::string_view(path).substr(start, slash - start);
        if (!part.empty() && part != ".") last = part;
        start = slash + 1;
    }
    if (last == "..") return {};
    return text::lossy(last);
}

Result<ProxyProbe> parse_proxy_inputs(std::string_view report) {
    const json doc = TRY(parse_report(report));
    const auto streams = streams_of(doc);
    const json* video = first_stream(streams, "video");
    if (video == nullptr) return unexpected(Error::no_video_stream());
    const json& format = format_of(doc);

    ProxyProbe probe;
    probe.video_codec = string_of(*video, "codec_name").value_or("");
    // The size stays as reported even when the rotation is 90 or 270; width and height are not
    // swapped here.
    probe.width = size_of(*video, "width").value_or(0);
    probe.height = size_of(*video, "height").value_or(0);
    probe.fps = rate_of(*video).value_or(0);
    probe.color_transfer = string_of(*video, "color_transfer").value_or("");
    // Sound is optional here: without an audio stream the codec keeps its default.
    if (const json* audio = first_stream(streams, "audio"))
        probe.audio_codec = string_of(*audio, "codec_name").value_or("");
    probe.duration_secs = duration_of(format, *video);
    probe.rotation = display_rotation(*video);
    probe.sample_aspect_ratio = sample_aspect_ratio(*video);
    const auto start = float_of(format, "start_time");
    // An infinite or NaN start time becomes 0 so that it cannot spread into later time arithmetic.
    probe.start_time_secs = start && std::isfinite(*start) ? *start : 0;
    return probe;
}

Result<domain::MediaMeta> parse_media(std::string_view report, const std::string& path) {
    const json doc = TRY(parse_report(report));
    const auto streams = streams_of(doc);
    const json* audio = first_stream(streams, "audio");
    if (audio == nullptr) return unexpected(Error::no_audio_stream());
    // With covers skipped, a song with embedded artwork is reported as having no video.
    const json* video = first_stream(streams, "video", /*skip_covers=*/true);
    const json& format = format_of(doc);

    domain::MediaMeta meta;
    meta.path = path;
    meta.file_name = file_name_of(path);
    meta.duration_secs = duration_of(format, *audio);
    meta.has_video = video != nullptr;
    if (video != nullptr) {
        // An unreadable size or rate stays an empty optional here, where the other two parsers
        // store 0.
        meta.width = size_of(*video, "width");
        meta.height = size_of(*video, "height");
        meta.fps = rate_of(*video);
    }
    meta.file_size_bytes = size_bytes(format);
    meta.format_name = string_of(format, "format_name").value_or("");
    return meta;
}

Result<domain::VideoMeta> parse_output(std::string_view report, const std::string& path) {
    const json doc = TRY(parse_report(report));
    const auto streams = streams_of(doc);
    const json* video = first_stream(streams, "video");
    if (video == nullptr) return unexpected(Error::no_video_stream());
    const json& format = format_of(doc);

    domain::VideoMeta meta;
    meta.path = path;
    meta.file_name = file_name_of(path);
    // The fallback is the video stream's duration, whereas parse_media falls back to the audio
    // stream's. Audio streams are not looked at here.
    meta.duration_secs = duration_of(format, *video);
    meta.width = size_of(*video, "width").value_or(0);
    meta.height = size_of(*video, "height").value_or(0);
    meta.fps = rate_of(*video).value_or(0);
    meta.file_size_bytes = size_bytes(format);
    meta.format_name = string_of(format, "format_name").value_or("");
    return meta;
}

}  // namespace vorlane::clients::ffprobe
