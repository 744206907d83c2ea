#include "pipeline/transcript_export/subtitles.h"

#include <algorithm>

#include "base/saturate.h"
#include "pipeline/transcript_export/cues.h"

namespace vorlane::pipeline::transcript_export {

namespace {

// n in decimal with at least `width` digits.
std::string padded(std::int64_t n, std::size_t width) {
    std::string digits = std::to_string(n);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

// Labels are printed when asked for and the document has a speaker at all.
bool labels_on(const model::Doc& doc, const WriterOptions& options) {
    return options.speakers && !doc.speakers.empty();
}

// Subtitle readers take any line of the form "<time> --> <time>" for the
// start of a new cue, and SRT has no escape for the arrow; corrected words
// could form one. Each "-->" of cue text is shortened to "->".
std::string without_arrows(std::string text) {
    for (std::size_t at = text.find("-->"); at != std::string::npos; at = text.find("-->", at > 0 ? at - 1 : 0))
        text.erase(at, 1);
    return text;
}

std::string escape_vtt(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string subtitle_stamp(std::int64_t t, std::int64_t offset_ms, char separator) {
    const std::int64_t u = std::max<std::int64_t>(0, sat::add(t, offset_ms));
    std::string out = padded(u / 3'600'000, 2);
    out += ':';
    out += padded(u / 1000 % 3600 / 60, 2);
    out += ':';
    out += padded(u / 1000 % 60, 2);
    out += separator;
    out += padded(u % 1000, 3);
    return out;
}

}  // namespace vorlane::pipeline::transcript_export

namespace vorlane::pipeline::transcript_export::srt {

std::string render(const model::Doc& doc, const WriterOptions& options) {
    const bool labels = labels_on(doc, options);
    std::string out;
    std::size_t number = 0;
    for (const cues::Cue& cue : cues::build(doc, labels)) {
        std::string text = cue.text;
        if (labels && cue.show_label && cue.speaker)
            text = std::string(doc.speaker_name(*cue.speaker)) + ": " + text;
        out += std::to_string(++number);
        out += '\n';
        out += subtitle_stamp(cue.start_ms, options.offset_ms, ',');
        out += " --> ";
        out += subtitle_stamp(cue.end_ms, options.offset_ms, ',');
        out += '\n';
        out += without_arrows(cues::wrap(text));
        out += "\n\n";
    }
    return out;
}

}  // namespace vorlane::pipeline::transcript_export::srt

namespace vorlane::pipeline::transcript_export::vtt {

std::string render(const model::Doc& doc, const WriterOptions& options) {
    const bool labels = labels_on(doc, options);
    std::string out = "WEBVTT\n\n";
    for (const cues::Cue& cue : cues::build_vtt(doc)) {
        out += subtitle_stamp(cue.start_ms, options.offset_ms, '.');
        out += " --> ";
        out += subtitle_stamp(cue.end_ms, options.offset_ms, '.');
        out += '\n';
        if (labels && cue.speaker) {
            std::string name(doc.speaker_name(*cue.speaker));
            std::erase_if(name, [](char c) { return c == '&' || c == '<' || c == '>'; });
            out += "<v " + name + ">";
        }
        out += escape_vtt(cues::wrap(cue.text));
        out += "\n\n";
    }
    return out;
}

}  // namespace vorlane::pipeline::transcript_export::vtt
