#pragma once
// The texts of clip detection: the system prompt (an editable head, the
// fixed tail with the job's placeholders, the answer rules) and the user
// prompt of one transcript chunk, plus the token estimate chunking uses.
// The built-in head is also what the page shows as the default prompt.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/diarize.h"
#include "domain/transcript.h"

namespace vorlane::pipeline::detect {

// The built-in head (2,397 bytes, no final line feed); its wording is the
// product's own and is kept exactly, odd phrases included.
inline constexpr std::string_view kDefaultDetectPrompt =
    R"PROMPT(Analyze the transcript of a longer {{content_type}} video and find the most clip-worthy MOMENTS for vertical short clips (TikTok/Reels/Shorts).

A great short tells a COMPLETE little story with a clear narrative line from start to finish:

1. HOOK / SETUP (a question, tension, bold claim, a strong statement, or the start of a story that pulls the viewer in)
2. STORY / PAYLOAD (the substance that develops it — the explanation, the escalation, the back-and-forth)
3. ENDING / PAYOFF (a resolution, a conclusion, punchline, reveal, or clear takeaway that lands and closes the loop the hook opened).

Rules you must always follow:
1. A moment must include its own beginning, middle, and end.
2. Do NOT start mid-thought or cut off before the point lands.
3. The moment must be self contained and it should it should be easy to understand without the context of the entire transcript.
4. Skip intros, filler, and dead air.
5. Keep the line that introduces the subject. When the speaker refers to someone or something a viewer must recognize to follow the moment (a person, place, product, or topic), the moment MUST start at the earlier line that first names/introduces that subject — never at a line that opens on an unexplained pronoun or shorthand. Example: if the payload is "[He should have never done that]" but the subject is named just before ("[X is a ...]"), begin the moment at the "[X is a ...]" line so "he" is not meaningless to a first-time viewer.
6. Not every good moment fits the hook => story => ending shape perfectly. If a passage is genuinely compelling but doesn't follow the formula (e.g. a single powerful quote or a pure punchy exchange), it's fine to return it anyway. Prefer complete arcs, but don't force one where none exists.

What to look for => A great short should provide standalone value. Every selected moment must do at least one of the following:
1. Tell a compelling story with a clear beginning, development, or payoff, even if it's only a short anecdote.
2. Teach the viewer something useful, such as a practical tip, surprising fact, insight, lesson, or explanation that can be understood without additional context.
3. Evoke a strong emotional response, including surprise, curiosity, excitement, awe, inspiration, humor, tension, empathy, shock, or controversy. The moment should make viewers feel compelled to keep watching or share it with others.)PROMPT";

// Joined right after the head; starts with a line feed.
inline constexpr std::string_view kDetectPromptTail =
    R"PROMPT(
Identify each moment by the transcript segment numbers (the #N markers): give the start_seg and end_seg that bound the FULL arc (from start to finish). Include enough lead-up for the hook to make sense and enough follow-through for the payoff to land. A moment MAY run longer than a finished clip, a later step tightens it — but keep it focused: roughly {{min_secs}} to {{max_moment_secs}} seconds (use the [mm:ss] timestamps to gauge length). Do NOT return whole topics or entire discussions.
{{speaker_note}}Write the title and reason in {{language}}. Prefer fewer, stronger moments over many weak ones — return at most {{max_clips}}, only the genuinely compelling ones that tell a complete story.)PROMPT";

// Appended after rendering, on a line of its own.
inline constexpr std::string_view kDetectAnswerRules =
    R"PROMPT(Respond with JSON only, matching the provided schema: an object with a "clips" array. Each item has start_seg, end_seg, a punchy title/hook, and a one-line reason it's compelling. The title is the headline the clip is posted with, so keep it to 6-10 words — a short, readable headline, never a sentence or a summary. Do NOT score the moments.)PROMPT";

// Used without its final line feed (see speaker_note).
inline constexpr std::string_view kSpeakerTagNote =
    R"PROMPT(Each segment line is tagged with who is speaking as [Speaker N] (from audio diarization). Use these labels to follow who says what and the back-and-forth between speakers when picking moments (a line with no tag is an unclear or overlapping speaker).
)PROMPT";

// The settings of one detection run.
struct DetectConfig {
    std::string content_type = "podcast";
    std::string prompt;  // the job's stored head; blank means the built-in one
    std::uint32_t min_secs = 15;
    std::uint32_t max_secs = 60;
    std::uint32_t context_tokens = 16384;
    std::size_t chunk_cap_tokens = 8000;
    float overlap = 0.15f;
    std::uint32_t output_reserve_tokens = 2048;  // also each call's output limit
};

using domain::diarize::Gender;
using Labels = std::vector<std::optional<std::uint64_t>>;
using Genders = std::vector<std::pair<std::uint64_t, Gender>>;

// Who speaks in each transcript segment, and the known voice genders.
struct SpeakerContext {
    Labels labels;    // empty without diarization, else one per segment
    Genders genders;  // male or female speakers only
};

bool any_label(const Labels& labels);

// The head to use: `prompt` as stored when it holds anything but white
// space, else `fallback`.
std::string_view head_or(std::string_view prompt, std::string_view fallback);

// The text without white space at its end.
std::string_view trim_end(std::string_view s);

// A speaker note without its final line feed, the gender sentence when
// genders are known, and one line feed; empty when speakers are not tagged.
std::string speaker_note(std::string_view note, bool speakers_tagged, const Genders& genders);

std::string build_system_prompt(const DetectConfig& config, std::string_view language, bool speakers_tagged,
                                const Genders& genders);

// "#i [m:ss] [Speaker k] text" and a line feed for one segment.
std::string segment_line(const domain::transcript::Transcript& transcript, const Labels& labels, std::size_t i);

// "Transcript segments:" and the lines of segments [start, end).
std::string build_user_prompt(const domain::transcript::Transcript& transcript, const Labels& labels,
                              std::size_t start, std::size_t end);

// The speaker of each transcript segment; all none when the diarization was
// made for a transcript with another segment count.
Labels diarize_labels(const std::vector<domain::diarize::SegmentSpeaker>& segments, std::size_t segment_count);

// Estimated prompt tokens of one segment line: characters ÷ 4 + 18.
std::size_t segment_token_cost(const domain::transcript::Segment& segment);

}  // namespace vorlane::pipeline::detect
