/*
 * Writes the two prompts of a detection request and estimates what a segment costs in them. The
 * system prompt is a head joined to a fixed tail, rendered with the job's values and followed by
 * the answer rules; the user prompt lists one chunk's segments. Segments are numbered by their
 * place in the whole transcript, so the parser can use the numbers in an answer as indices.
 */
#include "pipeline/detect/prompts.h"

#include <algorithm>
#include <cstdio>

#include "base/text.h"
#include "pipeline/captions/text_clean.h"
#include "pipeline/prompt_template/prompt_template.h"

namespace vorlane::pipeline::detect {

namespace {

// The language the titles are written in, as the prompt names it.
std::string language_value(std::string_view language) {
    // Only the first character is raised, so "english" gives "English". Its decoded length is used
    // because it may take several bytes.
    const std::string_view trimmed = text::trim(language);
    if (trimmed.empty() || text::ascii_lower(trimmed) == "unknown") return "the same language as the transcript";
    const std::size_t first = text::decode_at(trimmed, 0).length;
    return captions::to_upper(trimmed.substr(0, first)) + std::string(trimmed.substr(first));
}

// Minutes run past 59 instead of turning into hours: 3,725,000 ms gives "62:05". Negative times
// show as "0:00".
std::string clock(std::int64_t start_ms) {
    const std::int64_t t = std::max<std::int64_t>(start_ms, 0);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(t / 60000),
                  static_cast<long long>((t / 1000) % 60));
    return buf;
}

}  // namespace

// Scans forward, as characters may be several bytes long, and remembers the end of the last one
// that is not white space. Invalid bytes count as text and are kept.
std::string_view trim_end(std::string_view s) {
    std::size_t keep = 0;
    for (std::size_t at = 0; at < s.size();) {
        const text::Decoded d = text::decode_at(s, at);
        at += d.length;
        if (!d.valid || !text::is_white_space(d.code_point)) keep = at;
    }
    return s.substr(0, keep);
}

bool any_label(const Labels& labels) {
    return std::any_of(labels.begin(), labels.end(), [](const auto& l) { return l.has_value(); });
}

std::string_view head_or(std::string_view prompt, std::string_view fallback) {
    return text::trim(prompt).empty() ? fallback : prompt;
}

std::string speaker_note(std::string_view note, bool speakers_tagged, const Genders& genders) {
    if (!speakers_tagged) return {};
    std::string out(trim_end(note));
    if (!genders.empty()) {
        Genders sorted = genders;
        // Sorts a copy by speaker number, so the sentence does not depend on the order in which
        // the genders came in.
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        out += " Inferred speaker genders (from voice analysis, a hint only): ";
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            if (i > 0) out += ", ";
            out += "Speaker " + std::to_string(sorted[i].first) + " is " +
                   (sorted[i].second == Gender::Female ? "female" : "male");
        }
        out += ".";
    }
    // The tail goes straight on with its next sentence after this note, so the note must end its
    // own line.
    out += "\n";
    return out;
}

std::string build_system_prompt(const DetectConfig& config, std::string_view language, bool speakers_tagged,
                                const Genders& genders) {
    const std::string head(head_or(config.prompt, kDefaultDetectPrompt));
    // Moments may be three times the longest clip, so 60 s allows 180 s.
    const auto max_moment = static_cast<std::uint64_t>(static_cast<double>(config.max_secs) * 3.0);
    const std::string rendered = prompt_template::render(
        head + std::string(kDetectPromptTail),
        {{"content_type", config.content_type},
         {"min_secs", std::to_string(config.min_secs)},
         {"max_moment_secs", std::to_string(max_moment)},
         {"max_clips", "12"},
         {"speaker_note", speaker_note(kSpeakerTagNote, speakers_tagged, genders)},
         {"language", language_value(language)}});
    return rendered + "\n" + std::string(kDetectAnswerRules);
}

std::string segment_line(const domain::transcript::Transcript& transcript, const Labels& labels, std::size_t i) {
    const auto& segment = transcript.segments[i];
    std::string line = "#" + std::to_string(i) + " [" + clock(segment.start_ms) + "] ";
    // Labels may be empty or shorter than the transcript; such segments go untagged.
    if (i < labels.size() && labels[i]) line += "[Speaker " + std::to_string(*labels[i]) + "] ";
    line += text::trim(segment.text);
    line += "\n";
    return line;
}

std::string build_user_prompt(const domain::transcript::Transcript& transcript, const Labels& labels,
                              std::size_t start, std::size_t end) {
    std::string out = "Transcript segments:\n";
    for (std::size_t i = start; i < end; ++i) out += segment_line(transcript, labels, i);
    return out;
}

Labels diarize_labels(const std::vector<domain::diarize::SegmentSpeaker>& segments, std::size_t segment_count) {
    const domain::diarize::DiarizationAnalysis analysis{.segments = segments};
    return domain::diarize::segment_speakers(&analysis, segment_count);
}

std::size_t segment_token_cost(const domain::transcript::Segment& segment) {
    // The 18 covers the line's number, time and tag: 100 characters cost 25 + 18 = 43 tokens.
    return text::char_count(segment.text) / 4 + 18;
}

}  // namespace vorlane::pipeline::detect
