/*
 * Keeps a video's stored speaker scores in step with its face tracks and the time ranges asked
 * for, and turns them into a timeline on request. A stage run works out the ranges and passes them
 * to the coverage step, which loads the face and score artifacts, discards scores that no longer
 * fit their face paths, scores what is lacking and writes the result back. The artifacts are the
 * only state carried between calls, and the covered ranges stored with the scores decide what a
 * later call can skip. Scoring needs the face analysis to exist first.
 */
#include "pipeline/active_speaker/stage.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>

#include "clients/assets/assets.h"
#include "config/artifacts.h"
#include "config/assets.h"
#include "domain/peaks.h"
#include "pipeline/active_speaker/audio.h"
#include "pipeline/active_speaker/score.h"
#include "pipeline/plan/speaker.h"
#include "pipeline/shots/stage.h"

namespace vorlane::pipeline::active_speaker {

namespace artifacts = config::artifacts;
namespace chunking = ::vorlane::pipeline::chunking;
using artifacts::ArtifactKind;
using domain::active_speaker::SpeakerAnalysis;
using domain::faces::FaceAnalysis;

namespace {

// Any failed stat counts as absent, so a path that cannot be reached is treated like a missing
// file.
bool file_exists(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Gives 0 when there is no peaks summary; callers read a duration below 1 ms as unknown.
Result<std::int64_t> duration_of(const config::ids::VideoId& video) {
    auto summary = TRY(artifacts::read_json<domain::peaks::PeaksSummary>(video, ArtifactKind::Peaks));
    return summary ? summary->duration_ms : 0;
}

}  // namespace

std::vector<speech::MsPair> speech_spans(const domain::transcript::Transcript& transcript) {
    std::vector<speech::MsPair> spans;
    for (const auto& segment : transcript.segments) {
        // A segment without word times counts as speech from end to end, otherwise its frames
        // would be scored as silence.
        if (segment.words.empty()) {
            spans.emplace_back(segment.start_ms, segment.end_ms);
            continue;
        }
        for (const auto& word : segment.words) spans.emplace_back(word.start_ms, word.end_ms);
    }
    return spans;
}

Result<void> write_analysis(std::string_view video_id, const std::vector<SpeakerTrack>& tracks,
                            const std::vector<Range>& covered) {
    const config::ids::VideoId checked = TRY(config::ids::VideoId::parse(video_id));
    // The recorded fps comes from the same defaults that the scoring call uses, so the two agree
    // as long as both take an unmodified AsdConfig.
    const AsdConfig settings;
    return artifacts::write_json_at(artifacts::path(checked, ArtifactKind::ActiveSpeaker),
                                    SpeakerAnalysis{std::string(video_id), kModelName, settings.fps, tracks, covered});
}

// Copies the current person ids onto the tracks by face-track id. A track whose id is not among
// the faces keeps the person id it had.
void sync_person_ids(std::vector<SpeakerTrack>& tracks, std::span<const FaceTrack> faces) {
    std::map<std::uint64_t, std::uint64_t> persons;
    for (const FaceTrack& face : faces) persons[face.id] = face.person_id;
    for (SpeakerTrack& track : tracks)
        if (auto found = persons.find(track.track_id); found != persons.end()) track.person_id = found->second;
}

Result<bool> resync_person_ids(std::string_view video_id, std::vector<SpeakerTrack>& tracks,
                               const std::vector<Range>& covered, std::span<const FaceTrack> faces) {
    std::vector<std::uint64_t> before;
    // The ids are copied first because the sync overwrites them in place; it does not reorder the
    // tracks, so index i still names the same track afterwards.
    for (const SpeakerTrack& track : tracks) before.push_back(track.person_id);
    sync_person_ids(tracks, faces);
    bool changed = false;
    for (std::size_t i = 0; i < tracks.size(); ++i) changed = changed || tracks[i].person_id != before[i];
    if (!changed) return false;
    TRY(write_analysis(video_id, tracks, covered));
    return true;
}

// Scores are stale when one lies outside the face track's present path, both ends included: with a
// path from 1000 to 3000, a score at 3000 fits and one at 3040 does not. This takes the path
// points to be in time order.
bool is_stale(const SpeakerTrack& track, std::span<const FaceTrack> faces) {
    if (track.scores.empty()) return false;
    const auto face = std::find_if(faces.begin(), faces.end(), [&](const FaceTrack& f) { return f.id == track.track_id; });
    if (face == faces.end()) return false;  // a vanished face track keeps its scores, attached to no one
    // A path this short spans no time, so existing scores cannot belong to it.
    if (face->path.size() < 2) return true;
    const std::int64_t first = face->path.front().ts_ms, last = face->path.back().ts_ms;
    return std::any_of(track.scores.begin(), track.scores.end(),
                       [&](const auto& s) { return s.ts_ms < first || s.ts_ms > last; });
}

Result<bool> ensure_coverage(std::string_view video_id, const fs::path& proxy, const fs::path& speech_wav,
                             const std::vector<Range>& wanted, const events::pipeline::ProgressFn& progress) {
    if (!file_exists(proxy)) return unexpected(Error::active_speaker("proxy video not found: " + proxy.string()));
    const config::ids::VideoId video = TRY(config::ids::VideoId::parse(video_id));
    const std::optional<FaceAnalysis> faces = TRY(artifacts::read_json<FaceAnalysis>(video, ArtifactKind::Faces));
    if (!faces) return unexpected(Error::active_speaker("no face analysis for video — run faces first"));
    const std::int64_t duration = TRY(duration_of(video));

    std::vector<SpeakerTrack> tracks;
    std::vector<Range> covered;
    if (auto stored = TRY(artifacts::read_json<SpeakerAnalysis>(video, ArtifactKind::ActiveSpeaker));
        stored && (stored->tracks.empty() || !stored->covered.empty())) {
        tracks = std::move(stored->tracks);
        covered = std::move(stored->covered);
    }
    // With neither ranges nor a duration there is nothing to measure coverage against, so the
    // proxy is scored to its end and no covered ranges are recorded.
    const bool whole = wanted.empty() && duration < 1;
    const bool stale = std::any_of(tracks.begin(), tracks.end(),
                                   [&](const SpeakerTrack& t) { return is_stale(t, faces->tracks); });
    // One stale track discards everything, the covered ranges included; were they kept, the times
    // whose scores were just dropped would count as done.
    if (whole || stale) {
        tracks.clear();
        covered.clear();
    }

    const std::vector<Range> missing = chunking::subtract_ranges(wanted, covered);
    // A face track is scored when a frame of the wanted ranges shows it; one
    // that only touches a range (it starts at the range's end, after the
    // last frame) would get no score, stay unrecorded and be looked for
    // again by every later call.
    const float fps = AsdConfig{}.fps;
    // Taken from the wanted ranges, not just the missing ones, so a face track that is new inside
    // a covered range is found too. For a range of 0 to 1000 at 25 fps the last frame is at 960,
    // so a track starting at 1000 is not reached.
    const std::vector<chunking::Span> frames = frame_spans(wanted, fps);
    std::vector<FaceTrack> to_score;
    for (const FaceTrack& face : faces->tracks) {
        const bool scored = std::any_of(tracks.begin(), tracks.end(),
                                        [&](const SpeakerTrack& t) { return t.track_id == face.id; });
        if (!scored && (whole || reaches(face, frames, fps))) to_score.push_back(face);
    }

    // A stale analysis goes on even with nothing to score, because the file still holds the
    // dropped scores and has to be rewritten.
    if (missing.empty() && to_score.empty() && !whole && !stale) {
        if (artifacts::exists(video, ArtifactKind::ActiveSpeaker))
            return resync_person_ids(video_id, tracks, covered, faces->tracks);
        TRY(write_analysis(video_id, {}, wanted));
        return true;
    }

    // When no face track needs scores, audio and model are left alone and the missing ranges are
    // simply recorded as covered below.
    if (!to_score.empty()) {
        // With nothing missing, the tracks to score are new ones inside covered time, so the
        // wanted ranges are gone through again for them alone.
        const std::vector<Range> scored_ranges = missing.empty() ? wanted : missing;
        audio::Mfcc mfcc;
        if (file_exists(speech_wav)) {
            mfcc = TRY(audio::Mfcc::from_wav(speech_wav));
        } else if (whole) {
            return unexpected(Error::active_speaker("speech audio not found: " + speech_wav.string() +
                                                    " — run extract_audio first"));
        } else {
            mfcc = TRY(audio::Mfcc::from_proxy_ranges(proxy, scored_ranges, duration));
        }
        const fs::path model = config::assets::model(kModelFile);
        TRY(clients::assets::check_model(model));
        // Stays unset without a transcript, which differs from an empty list: unset lets every
        // frame be speech, empty makes all of them silence.
        std::optional<std::vector<speech::MsPair>> spans;
        if (auto transcript = TRY(artifacts::read_json<domain::transcript::Transcript>(video, ArtifactKind::Transcript)))
            spans = speech_spans(*transcript);
        std::optional<std::vector<Range>> ranges;
        if (!whole) ranges = scored_ranges;
        std::vector<SpeakerTrack> fresh =
            TRY(analyze(model, to_score, proxy, mfcc, duration, ranges, spans, AsdConfig{}, progress));
        // A face track that received no score now (shown only in a part of
        // the ranges scored before, while this call scores the rest) is not
        // recorded, so the call that covers its time scores it. A track
        // without a path is never scored and is recorded as it is.
        for (std::size_t i = 0; i < fresh.size(); ++i)
            if (whole || to_score[i].path.size() < 2 || !fresh[i].scores.empty())
                tracks.push_back(std::move(fresh[i]));
    }
    // Runs over reused and fresh tracks alike, since the reused ones may carry person ids from an
    // earlier face analysis.
    sync_person_ids(tracks, faces->tracks);
    // Reached only after scoring succeeded; a failure returns earlier, so its ranges are never
    // marked covered and the stored file stays as it was.
    if (!whole) covered = chunking::union_ranges(covered, missing);
    TRY(write_analysis(video_id, tracks, covered));
    return true;
}

Result<bool> run(const events::AppHandle& app, const events::pipeline::StageProgress& progress, db::Db& db,
                 std::string_view video_id, std::string_view job_id, const fs::path& proxy,
                 const fs::path& speech_wav) {
    const std::int64_t duration = TRY(duration_of(TRY(config::ids::VideoId::parse(video_id))));
    std::vector<Range> ranges = TRY(shots::analysis_ranges(db, video_id, job_id, duration));
    // A known duration becomes one explicit range, so the run is recorded as covered and can be
    // skipped next time. With an unknown duration the list stays empty, which selects the
    // whole-proxy mode.
    if (ranges.empty() && duration > 0) ranges.push_back({0, duration});
    return ensure_coverage(video_id, proxy, speech_wav, ranges, progress.sink(app));
}

Result<std::vector<SpeakerTurn>> get_speaker_timeline(std::string_view video_id, std::int64_t start_ms,
                                                      std::int64_t end_ms) {
    const config::ids::VideoId video = TRY(config::ids::VideoId::parse(video_id));
    const std::optional<FaceAnalysis> faces = TRY(artifacts::read_json<FaceAnalysis>(video, ArtifactKind::Faces));
    // Missing faces give an empty timeline, not an error; missing speaker scores are passed on as
    // a null pointer.
    if (!faces) return std::vector<SpeakerTurn>{};
    const std::optional<SpeakerAnalysis> speakers =
        TRY(artifacts::read_json<SpeakerAnalysis>(video, ArtifactKind::ActiveSpeaker));
    const domain::TimeRange range{start_ms, end_ms};
    return ::vorlane::pipeline::plan::speaker::subject_timeline(std::span(&range, 1), *faces,
                                                                speakers ? &*speakers : nullptr);
}

}  // namespace vorlane::pipeline::active_speaker
