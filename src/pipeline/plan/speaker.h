#pragma once
// Who speaks when: speaker turns from the face tracks and the
// active-speaker scores of a video, for the ranges of a clip (or of the
// editor's view). The person with the most screen time speaks first; the
// scores then hand the turn over on a 250 ms grid.

#include "domain/active_speaker.h"
#include "domain/clip.h"
#include "domain/faces.h"

#include <span>
#include <vector>

namespace vorlane::pipeline::plan::speaker {

using domain::active_speaker::SpeakerTurn;

// Turns in ascending time; empty without face tracks, ranges or anyone on
// screen in the ranges. Without speaker scores (or with no score tracks)
// the one turn of the person with the most screen time.
std::vector<SpeakerTurn> subject_timeline(std::span<const domain::TimeRange> ranges,
                                          const domain::faces::FaceAnalysis& faces,
                                          const domain::active_speaker::SpeakerAnalysis* speakers);

}  // namespace vorlane::pipeline::plan::speaker
