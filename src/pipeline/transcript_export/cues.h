#pragma once
// Subtitle cues: the words of a resolved document regrouped into cues that
// are short enough to read (at most 84 characters, at most 7 s), broken at
// pauses longer than 1.5 s, at speaker changes and after finished sentences,
// and each wrapped onto at most two lines of about 42 characters.
//
//   for (const Cue& cue : cues::build(doc, labels)) ... cues::wrap(text) ...

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/transcript_export/model.h"

namespace vorlane::pipeline::transcript_export::cues {

// Limits, in milliseconds and Unicode scalar values.
inline constexpr std::size_t kItemChunkChars = 84;   // a run of an untimed segment
inline constexpr std::size_t kCueChars = 84;         // longest cue text
inline constexpr std::int64_t kMaxPauseMs = 1500;    // largest pause inside a cue
inline constexpr std::int64_t kMaxCueMs = 7000;      // cue start to its last item's end
inline constexpr std::size_t kSentenceChars = 42;    // a finished sentence this long ends a cue
inline constexpr std::int64_t kMinCueMs = 1000;      // shortest cue, unless the next begins earlier
inline constexpr std::size_t kLineChars = 42;        // wrap width

// One timed piece of text: a word, or a run of the words of a segment
// without word timing.
struct Item {
    std::string text;
    std::optional<std::uint32_t> speaker;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;

    bool operator==(const Item&) const = default;
};

struct Cue {
    std::string text;  // one line
    std::optional<std::uint32_t> speaker;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    bool show_label = false;  // first cue, or the speaker differs from the previous cue's

    bool operator==(const Cue&) const = default;
};

// The timed items of the segments, in document order. A word without
// positive length takes its segment's span; an untimed segment is cut into
// runs of at most 84 characters (a longer single token makes a run of its
// own) whose times share the segment's span in proportion to their lengths.
std::vector<Item> items(const std::vector<model::DocSegment>& segments);

// The cues of an SRT file. With labels on, the first cue of each speaker's
// run leaves room for "<name>: " in its 84 characters.
std::vector<Cue> build(const model::Doc& doc, bool labels);
// The cues of a WebVTT file: always 84 characters of text.
std::vector<Cue> build_vtt(const model::Doc& doc);

// The text on at most two lines: unchanged up to 42 characters; otherwise one
// space (U+0020) becomes a line feed, the one nearest the middle among those
// that leave both lines within 42 characters, else the one nearest the middle
// at all (earlier on a tie). A text without a space stays on one line.
std::string wrap(std::string_view text);

}  // namespace vorlane::pipeline::transcript_export::cues
