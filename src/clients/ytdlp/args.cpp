/*
 * Builds yt-dlp argument lists with one string per argument, so no shell quoting is involved. Both
 * download builders and the metadata probe share the opening flags and the closing "--" and link;
 * add_section relies on that "--" to find its place. The builders do not test the link, so callers
 * run require_web_link first, and they pass on the output template unchanged, so it must already
 * be escaped.
 */
#include "clients/ytdlp/args.h"

#include <algorithm>
#include <cmath>

#include "clients/ffmpeg/text.h"
#include "i18n/msg.h"

namespace vorlane::clients::ytdlp {
namespace {

// The flags every download and probe starts with: one video even for a
// playlist link, and the generic extractor told to impersonate a browser.
void push_common_head(Args& args) {
    args.insert(args.end(), {"--no-playlist", "--extractor-args", "generic:impersonate"});
}

void push_link(Args& args, const std::string& link) {
    args.push_back("--");
    args.push_back(link);
}

// The prefix must be in lower case, since only text is folded, and only its ASCII letters.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

std::string double_percent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

std::string section_time(double seconds) {
    // Every comparison with NaN is false, so the negated form catches it where "seconds < 0" would
    // let it through.
    if (!(seconds >= 0)) seconds = 0;  // negative or not a number
    return ffmpeg::seconds_text(seconds);
}

}  // namespace

std::string progress_template() { return "download:" + std::string(kProgressMarker) + "%(progress._percent_str)s"; }

bool is_web_link(std::string_view link) {
    std::string_view rest;
    if (starts_with_ignoring_case(link, "https://")) rest = link.substr(8);
    else if (starts_with_ignoring_case(link, "http://")) rest = link.substr(7);
    else return false;
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') return false;
    return std::none_of(link.begin(), link.end(), [](char c) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and count as a control
        // character without this cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
}

Result<void> require_web_link(std::string_view link) {
    if (is_web_link(link)) return {};
    return unexpected(Error::invalid_input(i18n::Msg("error.link.unsupported")));
}

std::string output_template(const std::filesystem::path& dir, std::string_view stem) {
    // The "%" of the extension field stays single so that yt-dlp fills it in: "/v" and "100% live"
    // give "/v/100%% live.%(ext)s".
    return double_percent(dir.string()) + "/" + double_percent(stem) + ".%(ext)s";
}

Args video_download_args(const std::string& link, const std::string& output_template, std::uint32_t max_height,
                         std::optional<std::uint32_t> fps_cap, std::uint32_t fragments,
                         const std::string& ffmpeg) {
    const std::string height = std::to_string(max_height);
    // Earlier sort fields outweigh later ones, so the codecs decide between formats of equal
    // resolution and frame rate. 720 with a cap of 30 gives
    // "res:720,fps:30,vcodec:h264,acodec:aac".
    std::string sort = "res:" + height + ",";
    if (fps_cap) sort += "fps:" + std::to_string(*fps_cap) + ",";
    sort += "vcodec:h264,acodec:aac";

    Args args;
    push_common_head(args);
    // The format choices are tried from left to right: separate video and sound within the height,
    // a combined file within it, then the best combined file of any height.
    args.insert(args.end(), {"--newline", "-N", std::to_string(fragments), "--ffmpeg-location", ffmpeg, "-f",
                             "bv*[height<=" + height + "]+ba/b[height<=" + height + "]/b", "-S", sort,
                             "--merge-output-format", "mp4", "--remux-video", "mp4", "--progress-template",
                             progress_template(), "-o", output_template});
    push_link(args, link);
    return args;
}

Args audio_download_args(const std::string& link, const std::string& output_template, std::uint32_t fragments,
                         const std::string& ffmpeg) {
    Args args;
    push_common_head(args);
    // AAC sound comes first because it fits M4A without re-encoding. The last choice is a combined
    // file, from which "-x" extracts the sound.
    args.insert(args.end(), {"--newline", "-N", std::to_string(fragments), "--ffmpeg-location", ffmpeg, "-f",
                             "ba[acodec^=mp4a]/ba/b", "-x", "--audio-format", "m4a", "--progress-template",
                             progress_template(), "-o", output_template});
    push_link(args, link);
    return args;
}

Args section_args(double start, double end) {
    // The "*" marks a time range rather than a chapter pattern: 12.5 and 30 give "*12.500-30.000".
    // Forced keyframes let the cut fall at the given time instead of a nearby keyframe.
    return {"--download-sections", "*" + section_time(start) + "-" + section_time(end), "--force-keyframes-at-cuts"};
}

void add_section(Args& args, double start, double end) {
    // Anything after "--" would be read as a link, so the section has to go in front of it.
    const auto separator = std::find(args.begin(), args.end(), "--");
    const Args section = section_args(start, end);
    args.insert(separator, section.begin(), section.end());
}

Args metadata_args(const std::string& link) {
    // Nothing is downloaded, so format, output and ffmpeg flags are left out. The shared opening
    // flags make the probe treat a playlist link as the download does.
    Args args{"--dump-json", "--no-download"};
    push_common_head(args);
    push_link(args, link);
    return args;
}

}  // namespace vorlane::clients::ytdlp
