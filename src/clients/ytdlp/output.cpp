/*
 * Turns the raw text printed by yt-dlp into typed values. The two text readers work on views into
 * the caller's buffer and copy only what they return. The JSON reader goes through small accessors
 * that answer "nothing" alike for a missing key, a null and a wrong type, so an odd field falls
 * back to its default instead of failing the whole parse. Width, height and fps are looked up at
 * the top level first and then in the formats list.
 */
#include "clients/ytdlp/output.h"

#include <cmath>
#include <vector>

#include "clients/ffmpeg/number.h"
#include "base/text.h"
#include "clients/ytdlp/args.h"
#include "i18n/msg.h"

namespace vorlane::clients::ytdlp {
namespace {


// The pointer leads into `object` and holds only while that value lives unchanged. A key whose
// value is null still gives a pointer; the type checks in the callers turn it away.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* text_member(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = member(object, key);
    return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

// The low 32 bits of a non-negative JSON integer.
std::optional<std::uint32_t> size_member(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = member(object, key);
    // The parser stores non-negative integers as unsigned, so 1080 passes here, while 1080.0, -1
    // and "1080" give nothing.
    if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
    return static_cast<std::uint32_t>(value->get<std::uint64_t>());
}

std::optional<double> number_member(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = member(object, key);
    if (value == nullptr || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

// A top-level integer wins even when it is 0; the formats are searched only when the field is
// missing or has another type.
std::uint32_t frame_size(const nlohmann::json& meta, std::string_view key) {
    if (auto size = size_member(meta, key)) return *size;
    if (auto best = best_format_field(meta, key)) return static_cast<std::uint32_t>(*best);
    return 0;
}

}  // namespace

std::optional<double> parse_progress(std::string_view line) {
    const std::size_t marker = line.find(kProgressMarker);
    if (marker == std::string_view::npos) return std::nullopt;
    std::string_view value = line.substr(marker + kProgressMarker.size());
    value = value.substr(0, value.find(kProgressMarker));
    // Trimmed on both sides of the "%" removal: trailing blanks would hide the sign, and "45.2 %"
    // leaves a blank behind once it is gone.
    value = text::trim(value);
    while (!value.empty() && value.back() == '%') value.remove_suffix(1);
    value = text::trim(value);

    const std::optional<double> percent = ffmpeg::parse_f64(value);
    // NaN has to be stopped here, because it fails both range comparisons below and would be
    // returned as progress.
    if (!percent || std::isnan(*percent)) return std::nullopt;
    const double fraction = *percent / 100.0;
    if (fraction < 0) return 0.0;
    if (fraction > 1) return 1.0;
    return fraction;
}

std::string error_lines(std::string_view stderr_text) {
    std::vector<std::string_view> lines;
    while (!stderr_text.empty()) {
        const std::size_t newline = stderr_text.find('\n');
        std::string_view line = stderr_text.substr(0, newline);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(text::trim(line));
        // Needed for a last line without "\n": npos + 1 wraps to 0, so nothing would be removed
        // and the loop would never end.
        if (newline == std::string_view::npos) break;
        stderr_text.remove_prefix(newline + 1);
    }

    std::string errors;
    for (std::string_view line : lines) {
        if (!line.starts_with("ERROR:")) continue;
        if (!errors.empty()) errors += '\n';
        errors += line;
    }
    if (!errors.empty()) return errors;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (!it->empty()) return std::string(*it);
    return {};
}

Result<domain::UrlVideoMeta> parse_output(std::string_view json_text, const std::string& link) {
    nlohmann::json meta;
    try {
        // Only malformed text throws. Valid JSON that is no object, such as [], gets through,
        // yields no fields and ends in the "noInfo" error below.
        meta = nlohmann::json::parse(text::lossy(json_text));
    } catch (const nlohmann::json::exception& e) {
        return unexpected(Error::json(e.what()));
    }

    domain::UrlVideoMeta out;
    const std::string* page = text_member(meta, "webpage_url");
    out.url = page != nullptr ? *page : link;
    // Trimming makes a title of blanks empty, which the check at the end counts as no title.
    if (const std::string* title = text_member(meta, "title")) out.title = std::string(text::trim(*title));
    out.duration_secs = number_member(meta, "duration").value_or(0);
    out.width = frame_size(meta, "width");
    out.height = frame_size(meta, "height");
    if (auto fps = number_member(meta, "fps")) out.fps = *fps;
    else if (auto best = best_format_field(meta, "fps")) out.fps = static_cast<double>(*best);
    if (const std::string* thumbnail = text_member(meta, "thumbnail")) out.thumbnail_url = *thumbnail;
    if (const std::string* key = text_member(meta, "extractor_key")) out.extractor = *key;
    else if (const std::string* name = text_member(meta, "extractor")) out.extractor = *name;
    else out.extractor = "unknown";

    // "Not above 0" also catches a duration that is not a number.
    if (!(out.duration_secs > 0) && out.title.empty())
        return unexpected(Error::invalid_input(i18n::Msg("error.link.noInfo")));
    return out;
}

std::optional<std::uint64_t> best_format_field(const nlohmann::json& meta, std::string_view key) {
    const nlohmann::json* formats = member(meta, "formats");
    if (formats == nullptr || !formats->is_array()) return std::nullopt;
    // The order of the list is the ranking; sizes are not compared. With heights 360 and 1080
    // followed by an entry whose vcodec is "none", the last is skipped and 1080 is returned.
    for (auto it = formats->rbegin(); it != formats->rend(); ++it) {
        const std::string* vcodec = text_member(*it, "vcodec");
        if (vcodec == nullptr || *vcodec == "none") continue;
        const nlohmann::json* value = member(*it, key);
        if (value != nullptr && value->is_number_unsigned()) return value->get<std::uint64_t>();
    }
    return std::nullopt;
}

}  // namespace vorlane::clients::ytdlp
