#pragma once
// Caption pages: the words of a video's transcript placed on one clip's
// timeline in short groups (at most four words, never across a segment, a
// cut between kept ranges or a pause of more than a second).
//
//   auto pages = captions::plan_pages(transcript, kept_ranges, summary.silence_spans);

#include "domain/clip.h"
#include "domain/peaks.h"
#include "domain/plan_layers.h"
#include "domain/transcript.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vorlane::pipeline::captions {

// The caption pages of a clip whose kept source ranges are `kept` (in clip
// order), with words trimmed out of the silences (source times, ascending by
// start, each start <= end). Punctuation-only tokens join the word before
// them. An empty result means the clip gets no captions.
std::vector<domain::plan::PlanPage> plan_pages(const domain::transcript::Transcript& transcript,
                                               std::span<const domain::TimeRange> kept,
                                               std::span<const domain::peaks::SilenceSpan> silences);

}  // namespace vorlane::pipeline::captions
