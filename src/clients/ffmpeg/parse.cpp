/*
 * Picks values out of ffmpeg's text output. The single-line readers look for a fixed key and parse
 * what follows it; the two listing readers share one line splitter and collect names into a set,
 * so duplicates collapse.
 */
#include "clients/ffmpeg/parse.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

#include "clients/ffmpeg/number.h"
#include "base/text.h"

namespace vorlane::clients::ffmpeg {
namespace {

// Calls `visit` with the words of every line of the listing (lines end at a
// line feed, a carriage return before it dropped; a last unterminated line
// counts).
template <typename Visit>
void for_each_line_words(std::string_view output, Visit visit) {
    // The words passed to `visit` are views made from this local string, so a visitor must copy
    // what it keeps, as names.emplace does below.
    const std::string decoded = text::lossy(output);
    std::string_view rest = decoded;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        visit(text::words(line));
    }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::uint64_t> parse_progress_us(std::string_view line) {
    constexpr std::string_view kKey = "out_time_us=";
    // " out_time_us= 1500000 " therefore reads as 1500000, while text before the key rules the
    // line out.
    line = text::trim(line);
    if (!line.starts_with(kKey)) return std::nullopt;
    return parse_u64(text::trim(line.substr(kKey.size())));
}

std::optional<std::int64_t> parse_scene_time(std::string_view line) {
    constexpr std::string_view kKey = "pts_time:";
    const std::size_t at = line.find(kKey);
    if (at == std::string_view::npos) return std::nullopt;
    // From "pts_time:12.3456 pos:" the run is "12.3456", which makes 12345.6 ms and returns 12345.
    const std::string_view rest = line.substr(at + kKey.size());
    std::size_t len = 0;
    while (len < rest.size() && (is_digit(rest[len]) || rest[len] == '.')) ++len;
    const std::string_view run = rest.substr(0, len);
    if (run.empty()) return std::nullopt;
    double seconds = 0;
    const auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), seconds);
    if (end != run.data() + run.size()) return std::nullopt;  // "1.2.3", "."
    if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::int64_t>::max();
    if (ec != std::errc{}) return std::nullopt;
    const double ms = std::floor(seconds * 1000.0);
    // 2^63 is exactly representable; anything from there on saturates.
    if (!(ms < 9223372036854775808.0)) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(ms);
}

std::optional<double> parse_mean_volume(std::string_view line) {
    constexpr std::string_view kKey = "mean_volume:";
    const std::size_t at = line.find(kKey);
    if (at == std::string_view::npos) return std::nullopt;
    // "mean_volume: -23.5 dB" splits into "-23.5" and "dB"; only the first word is parsed, so the
    // unit does no harm.
    const auto words = text::words(line.substr(at + kKey.size()));
    if (words.empty()) return std::nullopt;
    return parse_f64(words.front());
}

std::set<std::string> parse_encoders(std::string_view output) {
    std::set<std::string> names;
    for_each_line_words(output, [&](const std::vector<std::string_view>& words) {
        // The dashed line under the legend is a single word and stops here.
        if (words.size() < 2) return;
        const std::string_view caps = words[0];
        // For "V....D h264_nvenc ..." the column has six characters and starts with V, so
        // "h264_nvenc" is kept.
        if (caps.size() != 6) return;
        if (caps[0] != 'V' && caps[0] != 'A' && caps[0] != 'S') return;
        names.emplace(words[1]);
    });
    return names;
}

std::set<std::string> parse_filters(std::string_view output) {
    std::set<std::string> names;
    for_each_line_words(output, [&](const std::vector<std::string_view>& words) {
        // In "T.. scale V->V Scale the input" the arrow is in word 2, so word 1, "scale", is kept.
        // Searching for the arrow avoids relying on a fixed column, and returning at the first one
        // keeps a later arrow in the description from adding a name.
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (words[i].find("->") == std::string_view::npos) continue;
            if (i > 0) names.emplace(words[i - 1]);
            return;
        }
    });
    return names;
}

}  // namespace vorlane::clients::ffmpeg
