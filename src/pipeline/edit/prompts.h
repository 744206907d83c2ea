/*
 * The prompt is cut into literals so that the head can be replaced while the wording tied to the
 * answer schema stays fixed. The pieces are joined mostly without separators, so the line feeds at
 * their ends are part of the layout. Member names quoted in the tail and the notes have to match
 * the keys in edit_schema, and a change to one needs the same change in the other. For one
 * request, both the system prompt and the schema must be built from the same config and catalog;
 * otherwise the text can ask for a member that the schema refuses.
 */
#pragma once
// The texts of edit planning: the system prompt (an editable head, the fixed
// tail with its placeholders, the notes offering songs, colour grades and
// b-roll), the user prompt of one moment, and the answer schema, whose
// optional members follow what the job lets the model choose. The built-in
// head is also what the page shows as the default edit prompt.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/transcript.h"
#include "pipeline/detect/prompts.h"
#include "pipeline/edit/assets.h"

namespace vorlane::pipeline::edit {

// The built-in head (4,185 bytes, no final line feed), kept exactly.
inline constexpr std::string_view kDefaultEditPrompt =
    R"PROMPT(Analyze the transcript segments of ONE promising moment from a longer video and produce ONE vertical short-clip edit plan that plays as a single coherent story a first-time viewer can follow effortlessly.

A great short should contain one or more of the following aspects:
1. Tells a compelling story with a clear beginning, development, or payoff, even if it's only a short anecdote.
2. Teaches the viewer something useful, such as a practical tip, surprising fact, insight, lesson, or explanation that can be understood without additional context.
3. Evokes a strong emotional response, including surprise, curiosity, excitement, awe, inspiration, humor, tension, empathy, shock, or controversy. The moment should make viewers feel compelled to keep watching or share it with others.

Follow these rules when selecting B-roll footage:
1. THE DEFAULT IS NO B-ROLL. Most clips should have none. Only insert B-roll when available footage directly depicts the specific thing being said at that exact moment — for example, if the speaker mentions John Doe, show footage or an image of John Doe (if suitable media is available).
2. Matching the mood, tone, or general vibe of the moment does NOT qualify. Never use unrelated or loosely related footage. If nothing directly depicts the current topic, insert nothing.
3. Prioritize accuracy over visual variety. It is always better to show no B-roll than footage that could confuse or mislead the viewer.
4. Maintain contextual consistency. Avoid showing people, places, objects, or events that could be mistaken for the subject currently being discussed.
5. Do not reuse the same B-roll footage within a single clip. Each B-roll segment should be unique unless repetition is necessary for continuity or emphasis.

Follow these rules for selecting a background song:
1. Match the emotional tone of the scene. Choose music that reinforces the intended emotion (e.g. inspirational, suspenseful, upbeat, emotional, calm, or dramatic).
2. Ensure the music fits the topic. For example, use corporate music for business content, cinematic music for storytelling, electronic music for technology, and light acoustic music for educational or lifestyle content.
3. If no suitable music is available, do not force a poor match. It is better to use no background music than music that clashes with the video's content.


Follow these rules for applying cuts:
1. UNDERSTAND THE MOMENT BEFORE YOU CUT ANYTHING.
2. Apply cuts to filter out filler, a tangent, a repetition, or dead air.
3. The line right before the cut and the line right after it still connect naturally, so the viewer would not notice a jump.
4. After applying the cuts (if any) review the edited short from start to finish and make sure it is easy to follow and it makes sense.
5. DEFAULT TO KEEPING ONE CONTINUOUS RUN of segments. Cutting is the exception, not the rule: a slightly longer clip that flows beats a shorter choppy one, and one continuous window almost always beats stitching far-apart pieces together.
6. Prefer few, invisible cuts over many small ones; when in doubt, keep it whole.


Follow these rules when selecting the right video segments:
1. Start with a strong hook. Questions, bold claims, surprising facts, controversial statements, or emotionally impactful moments should always be used as the introduction whenever possible.
2. Capture complete thoughts. Never start or end a segment in the middle of a sentence or idea. The viewer should be able to understand the message without missing context.
3. If the clip is getting too long, keep only the highest-value content. Remove filler words, long pauses, greetings, repetitive explanations, and off-topic tangents unless they meaningfully contribute to the story.
4. Preserve the narrative flow. If multiple moments are selected, they should flow naturally from one to the next without feeling abrupt or confusing.
5. Maintain context. Do not remove so much context that the speaker's message becomes misleading or difficult to understand.
6. End with impact. Whenever possible, finish on a satisfying conclusion, memorable takeaway, surprising insight, or strong call to action rather than ending abruptly.)PROMPT";

// Joined right after the head; starts with a line feed.
inline constexpr std::string_view kEditPromptTail =
    R"PROMPT(
First, in "analysis" write one or two short sentences naming the moment's HOOK (where the story opens) and its PAYOFF (the single line it builds to — the answer, punchline, reveal, or admission), then choose the segments that keep that arc intact — never cut the payoff.
{{speaker_note}}Select the ordered set of segments to KEEP (by #N segment number) so the clip totals between {{min_secs}} and {{max_secs}} seconds of KEPT content — use the [mm:ss] timestamps to add up only what you keep, not the gaps you skip. Each contiguous run you keep becomes one segment; the gaps you skip are cuts. To trim within the FIRST or LAST line of a kept run, you may optionally add "start_word" (the exact word, copied from that line, where the clip should begin) and/or "end_word" (the exact word where it should end) — use this to drop leading or trailing filler without keeping the whole sentence. Omit them to keep the line whole; copy the word exactly as it appears in the line.
Also list 2-5 "emphasis" segment numbers: the peak / most-valuable moments (punchlines, reveals, emotional beats). {{music_note}}{{color_note}}{{broll_note}})PROMPT";

// Added after the template is rendered, so a placeholder written here would stay as it is. The
// builder puts a line feed in front, because the tail ends directly after its last note and the
// rule would otherwise run on from the sentence about emphasis when no note is offered.
inline constexpr std::string_view kEditAnswerRule = R"PROMPT(Respond with JSON only, matching the provided schema.)PROMPT";

// Used without its final line feed.
inline constexpr std::string_view kEditSpeakerNote =
    R"PROMPT(Each segment line is tagged with who is speaking as [Speaker N] (from audio diarization). Use these labels to follow the back-and-forth between speakers and keep exchanges intact — do not cut across a question and its answer, or split a single speaker's point mid-thought (a line with no tag is an unclear or overlapping speaker).
)PROMPT";

// The closing line feed puts the first song on a line of its own. The note follows the emphasis
// sentence on the same line, since the tail has just a space there. The answer is a catalog
// position: with three songs the schema accepts 0, 1 or 2, and "music" is required whenever this
// note is shown.
inline constexpr std::string_view kMusicNoteIntro =
    R"PROMPT(Choose the single best background song for this clip based on the descriptions below, and set "music" to its number:
)PROMPT";
// Followed by one line for each entry of kColorGrades. Unlike the song and b-roll notes, this one
// depends on the config flag alone, because the list of grades is fixed and not empty.
inline constexpr std::string_view kColorNoteIntro =
    R"PROMPT(Choose the color grade that best fits the clip's mood and set "color" to its number:
)PROMPT";
// The three quoted names are the keys of one entry in the schema, and an entry must have all of
// them, with "because" limited to 160 characters. Since "broll" itself is required when this note
// is shown, an empty array is how the model says none; at most 3 entries fit. The rule against
// loose matches is also in the built-in head, but here it holds for a custom head too.
inline constexpr std::string_view kBrollNoteIntro =
    R"PROMPT(B-roll: the default is NONE — an empty "broll" array is the normal, expected answer. Only add an entry when an asset below directly depicts the specific thing being said at that moment; matching the mood, tone, or general vibe does NOT qualify. Each entry states "because" (one sentence naming the spoken words and what the footage literally shows — if you cannot name both, do not add it), "catalog" (the asset's number from this list), and "near_seg" (the segment number to place it near):
)PROMPT";

// The colour grades by the number the model answers with; the names of the
// render's grade filters.
inline constexpr std::array<std::string_view, 8> kColorGrades = {"original", "vivid",    "warm", "vintage",
                                                                  "faded",    "dramatic", "bw",   "noir"};

using detect::Genders;
using detect::Labels;

// Gives the whole system text: the job's own head or the built-in one, then the tail with its
// values filled in, then the answer rule on a new line. The tags flag and the genders affect just
// the speaker note, so the flag should agree with the labels given to build_edit_user_prompt, or
// the note may describe tags that the segment lines lack. The limits min_secs and max_secs are
// written as they come, with no check here that the first is the smaller.
std::string build_edit_system_prompt(const EditConfig& config, const assets::Catalog& catalog, bool speakers_tagged,
                                     const Genders& genders);

// "Moment transcript segments:" and the lines of segments [start, end).
std::string build_edit_user_prompt(const domain::transcript::Transcript& transcript, const Labels& labels,
                                   std::size_t start, std::size_t end);

// The schema fixes the shape of an answer, not its sense. Segment numbers have a minimum of 0 and
// no maximum, so a run whose end_seg is below its start_seg, or a number outside the moment, still
// matches; the length limits in seconds appear in the prompt alone. Song and b-roll numbers are
// positions in this catalog: 5 items allow 0 to 4. An answer must therefore be read against the
// same catalog in the same order, or a number will pick a different item.
nlohmann::json edit_schema(const EditConfig& config, const assets::Catalog& catalog);

}  // namespace vorlane::pipeline::edit
