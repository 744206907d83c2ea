/*
 * Maps the stage ids of one job to work and decides whether a stage can be skipped. Control enters
 * at run, which sets up the progress writer for the job row, then passes to dispatch, which checks
 * the ids and calls a worker directly or through a method that prepares its input. Stages hand
 * results on through files, the video row and the clip rows, so a later stage relies on what the
 * earlier ones left there. A result of true means skipped, false means the work was done, and an
 * error means the stage failed.
 */
#include "commands/pipeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>

#include "commands/cleanup.h"
#include "config/artifacts.h"
#include "config/cancel.h"
#include "config/process.h"
#include "config/should_stop.h"
#include "config/storage.h"
#include "domain/diarize.h"
#include "base/text.h"
#include "events/notify.h"
#include "i18n/msg.h"
#include "pipeline/executor/executor.h"
#include "store/clip.h"
#include "store/job.h"
#include "store/stage_timing.h"
#include "store/video.h"

namespace vorlane::commands::pipeline {

namespace artifacts = config::artifacts;
using ArtifactKind = artifacts::ArtifactKind;
using ::vorlane::pipeline::Stage;

// ---------------------------------------------------------------- helpers

std::string now_ts() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    // The remainder keeps the part of the second that strftime cannot print: 1500 ms after the
    // epoch leaves 500 and gives "1970-01-01 00:00:01.500".
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::time_t t = system_clock::to_time_t(now);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03d", buf, static_cast<int>(ms));
    return out;
}

std::string truncate(std::string_view input, std::size_t max) {
    // Counts characters, not bytes. With max 5, "ab  cdef" has 8 characters, its first four are
    // "ab  ", and the result is "ab" with the ellipsis. A max of 1 gives the ellipsis alone.
    if (text::char_count(input) <= max) return std::string(input);
    if (max == 0) return {};
    std::string_view head = input.substr(0, text::prefix_bytes(input, max - 1));
    // Trailing white space only: leading blanks stay.
    const std::string_view trimmed = text::trim(head);
    // The cut runs from the start of head to the end of trimmed, which works because trimmed is a
    // view into the same bytes: for "  ab " the offset 2 plus the size 2 keeps "  ab".
    head = trimmed.empty() ? std::string_view() : head.substr(0, static_cast<std::size_t>(trimmed.data() - head.data()) + trimmed.size());
    return std::string(head) + "\u2026";
}

RunDirs RunDirs::under(const fs::path& data_dir) {
    namespace st = config::storage;
    return RunDirs{.data_dir = data_dir,
                   .proxies = st::PROXIES.path(data_dir),
                   .media = st::MEDIA.path(data_dir),
                   .masters = st::MASTERS.path(data_dir),
                   .audio = st::AUDIO.path(data_dir)};
}

// Half a second is the tolerance at both ends. With a duration of 100, the range 10 to 40 gives
// (10, 30), while 0 to 99.8 gives none because it leaves out too little. A reversed range, or one
// of half a second or less, also gives none and so selects the whole source.
std::optional<std::pair<double, double>> section_of(const std::array<double, 2>& range,
                                                    std::optional<double> duration_secs) {
    double start = range[0];
    if (std::isnan(start) || start < 0) start = 0;
    const double duration = duration_secs.value_or(0);
    // A NaN end passes through min unchanged and makes the length comparisons below false, so it
    // too yields none.
    double end = range[1];
    bool has = false;
    if (duration > 0) {
        end = std::min(end, duration);
        has = end - start > 0.5 && (start > 0.5 || end < duration - 0.5);
    } else {
        // Without a known duration, a range starting at 0 still counts as a section, as nothing
        // shows that it reaches the end: 0 to 30 gives (0, 30).
        has = end - start > 0.5;
    }
    if (!has) return std::nullopt;
    return std::make_pair(start, end - start);
}

namespace {

std::string kind_word(domain::JobKind kind) { return std::string(json::name_of(kind)); }

Error not_available(std::string_view id) {
    return Error::internal("stage " + std::string(id) + " is not available in this build");
}

bool file_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// The job row's progress during one stage: each report that moved it by at
// least a hundredth of the stage is written (so at most about a hundred
// writes a stage, whatever a stage reports), within the stage's share and
// never backwards. Nothing is written once the stage has ended: the runner
// writes the stage's end itself.
class StoredProgress {
public:
    // start and share are fractions of the whole job. For the second of four stages both are 0.25,
    // so writes stay between 0.25 and 0.5 and come at least 0.0025 apart.
    StoredProgress(db::Db& db, std::string job_id, std::string stage, double start, double share)
        : db_(db), job_id_(std::move(job_id)), stage_(std::move(stage)), last_(start), end_(start + share),
          step_(share / 100.0) {}

    void offer(double progress) {
        // A NaN would slip through the comparisons below and be stored, so it is dropped here
        // along with the infinities.
        if (!std::isfinite(progress)) return;
        std::lock_guard lock(mutex_);
        progress = std::min(progress, end_);
        // After a stored 0.25 with a step of 0.0025, 0.252 is dropped and 0.253 is written. The
        // same test rejects values that go backwards.
        if (closed_ || progress < last_ + step_) return;
        // Moved before the write, so a failed write is not tried again until progress has grown by
        // another step.
        last_ = progress;
        if (auto r = store::job::set_progress(db_, job_id_, stage_, progress); !r && !warned_) {
            warned_ = true;
            std::fprintf(stderr, "pipeline: failed to persist progress: %s\n", r.error().technical_text().c_str());
        }
    }

    // After this returns no write is under way or to come.
    void close() {
        // An offer holds this lock during its database write, so acquiring it waits for that write
        // to finish.
        std::lock_guard lock(mutex_);
        closed_ = true;
    }

private:
    db::Db& db_;
    std::string job_id_;
    std::string stage_;
    // Guards last_, closed_ and warned_, and is held across the database write so that two reports
    // cannot reach the row out of order.
    std::mutex mutex_;
    double last_;
    double end_;
    double step_;
    bool closed_ = false;
    bool warned_ = false;
};

// The path text stored in the video row. Paths we make are UTF-8; one that
// is not is refused rather than stored with replacement characters, which
// would point at a file that does not exist.
Result<std::string> path_text(const fs::path& p) {
    std::string s = p.string();
    if (!text::valid_utf8(s)) return unexpected(Error::not_found("File not found: " + s));
    return s;
}

// Ties an artifact file to the stage that leaves it and to its key on the job. A job_scoped file
// lies in the job's own folder; the others are shared by the video's jobs.
struct ArtifactKey {
    std::string_view stage;
    std::string_view key;
    ArtifactKind kind;
    bool job_scoped;
};

constexpr ArtifactKey kArtifactKeys[] = {
    {"transcribe", "transcript", ArtifactKind::Transcript, false},
    {"peaks", "peaks", ArtifactKind::PeaksBin, false},
    {"peaks", "peaks_summary", ArtifactKind::Peaks, false},
    {"diarize", "diarize", ArtifactKind::Diarize, false},
    {"shots", "shots", ArtifactKind::Shots, false},
    {"faces", "faces", ArtifactKind::Faces, false},
    {"active_speaker", "active_speaker", ArtifactKind::ActiveSpeaker, false},
    {"detect", "candidates", ArtifactKind::Candidates, true},
    {"edit", "editplan", ArtifactKind::EditPlan, true},
};

}  // namespace

// ---------------------------------------------------------------- runner

StageRunner::StageRunner(events::AppHandle app, db::Db& db, const domain::Job& job, RunDirs dirs,
                         std::uint64_t stage_count, const Workers& workers, SharedLlmHandle shared_llm)
    : app_(std::move(app)),
      db_(db),
      job_id_(job.id),
      video_id_(job.video_id),
      vid_(config::ids::VideoId::parse(job.video_id)),
      jid_(config::ids::JobId::parse(job.id)),
      kind_(job.kind),
      config_(job.pipeline_config),
      dirs_(std::move(dirs)),
      stage_count_(stage_count),
      workers_(workers),
      shared_llm_(std::move(shared_llm)) {}

// The WAV names carry only the video id, so jobs on one video share the files. They must match
// what the extract_audio worker writes, or that stage would not find its own output.
fs::path StageRunner::speech_wav() const { return dirs_.audio / (video_id_ + ".audio.wav"); }
fs::path StageRunner::peaks_wav() const { return dirs_.audio / (video_id_ + ".peaks.wav"); }

Result<const domain::PipelineConfig*> StageRunner::need_config() const {
    if (!config_) return unexpected(Error::internal("clip stage scheduled on a " + kind_word(kind_) + " job"));
    return &*config_;
}

// Uses section_of with the same inputs as source_prep, so the offset matches the section the proxy
// was requested for. A start of 12.3456 s gives 12346 ms.
Result<std::int64_t> StageRunner::transcript_offset_ms() const {
    if (!config_) return 0;
    const auto source = TRY(store::video::get_source(db_, video_id_));
    const auto section = section_of(config_->range, source.duration_secs);
    if (!section) return 0;
    return static_cast<std::int64_t>(std::llround(section->first * 1000.0));
}

Result<bool> StageRunner::run(std::uint64_t index, const Stage& stage) const {
    // Stages weigh equally whatever their running time. A count of 0 gives a share of 0 instead of
    // a division by zero.
    const double share = stage_count_ > 0 ? 1.0 / static_cast<double>(stage_count_) : 0.0;
    // Shared ownership lets the keeper callback outlive this call: a copy of progress held by a
    // worker still finds a valid object, which then ignores its reports.
    const auto stored = std::make_shared<StoredProgress>(db_, job_id_, std::string(stage.id),
                                                         share * static_cast<double>(index), share);
    const StageProgress progress =
        StageProgress(job_id_, std::string(stage.id), std::string(stage.label), index, stage_count_)
            .with_keeper([stored](double p) { stored->offer(p); });
    auto result = dispatch(stage.id, progress);
    // Closed on success and failure alike, before the caller can write the stage's end, so a late
    // report cannot overwrite it.
    stored->close();
    return result;
}

Result<bool> StageRunner::dispatch(std::string_view id, const StageProgress& progress) const {
    // Ids become parts of paths below: only checked ones go on.
    if (!vid_) return unexpected(vid_.error());
    if (!jid_) return unexpected(jid_.error());
    // Peaks, detect, edit and score call this after testing for existing output, so a build
    // without the worker can still pass over finished stages. Shots, faces and active_speaker call
    // it first, because there the worker itself finds out whether anything is left to do.
    const auto need = [&](const auto& fn) -> Result<void> {
        if (!fn) return unexpected(not_available(id));
        return {};
    };
    if (id == "source_prep") return source_prep(progress);
    if (id == "fetch_media") return fetch_media(progress);
    if (id == "extract_audio") return extract_audio(progress);
    if (id == "peaks") {
        if (artifacts::exists(*vid_, ArtifactKind::PeaksBin)) return true;
        TRY(need(workers_.peaks));
        TRY(workers_.peaks(*this, progress, peaks_wav()));
        return false;
    }
    if (id == "transcribe") return transcribe(progress);
    if (id == "diarize") return diarize(progress);
    if (id == "detect") {
        if (artifacts::job_exists(*vid_, *jid_, ArtifactKind::Candidates)) return true;
        TRY(need_config());
        TRY(need(workers_.detect));
        TRY(workers_.detect(*this, progress));
        return false;
    }
    if (id == "edit") {
        if (artifacts::job_exists(*vid_, *jid_, ArtifactKind::EditPlan)) return true;
        TRY(need_config());
        TRY(need(workers_.edit));
        TRY(workers_.edit(*this, progress));
        return false;
    }
    if (id == "score") {
        // This stage leaves clip rows instead of a file, so a single row for the job marks it as
        // done.
        if (TRY(store::clip::has_any_for_job(db_, job_id_))) return true;
        TRY(need_config());
        TRY(need(workers_.score));
        TRY(workers_.score(*this, progress));
        return false;
    }
    if (id == "shots" || id == "faces") {
        const auto& fn = id == "shots" ? workers_.shots : workers_.faces;
        TRY(need(fn));
        const fs::path proxy = TRY(resolve_proxy(db_, video_id_, dirs_.proxies));
        // These workers return true when they wrote something, the opposite of the skipped flag
        // returned here.
        return !TRY(fn(*this, progress, proxy));
    }
    if (id == "active_speaker") {
        TRY(need(workers_.active_speaker));
        const fs::path proxy = TRY(resolve_proxy(db_, video_id_, dirs_.proxies));
        return !TRY(workers_.active_speaker(*this, progress, proxy, speech_wav()));
    }
    if (id == "fetch_master") return fetch_master(progress);
    if (id == "render") return render(progress);
    if (id == "cleanup") {
        cleanup::run(dirs_.audio, video_id_);
        return false;
    }
    return unexpected(Error::internal("unknown pipeline stage: " + std::string(id)));
}

Result<bool> StageRunner::source_prep(const StageProgress& progress) const {
    const auto source = TRY(store::video::get_source(db_, video_id_));
    const auto* config = TRY(need_config());
    const auto section = section_of(config->range, source.duration_secs);
    if (!workers_.proxy_is_usable) return unexpected(not_available("source_prep"));
    const ProgressFn report = progress.sink(app_);
    if (source.source_type == "url") {
        // For a link, the stored path is what leads to an earlier download. A file that fails the
        // check is removed before downloading again; an error from the removal is ignored.
        if (source.local_path && file_exists(*source.local_path)) {
            if (workers_.proxy_is_usable(*source.local_path)) return true;
            std::error_code ec;
            fs::remove(*source.local_path, ec);
        }
        if (!workers_.download_proxy) return unexpected(not_available("source_prep"));
        const fs::path written =
            TRY(workers_.download_proxy(report, video_id_, source.source_path, dirs_.proxies, section));
        // Later stages find the proxy through this path, see resolve_proxy. The row is updated
        // only after the worker has succeeded.
        TRY(store::video::set_local_path(db_, video_id_, TRY(path_text(written))));
        return false;
    }
    if (source.source_type == "file") {
        const fs::path proxy = dirs_.proxies / (video_id_ + ".mp4");
        if (file_exists(proxy)) {
            if (workers_.proxy_is_usable(proxy)) {
                // Stored on a skip too, because a run that ended between writing the proxy and
                // updating the row would have left the row without the path.
                TRY(store::video::set_local_path(db_, video_id_, TRY(path_text(proxy))));
                return true;
            }
            std::error_code ec;
            fs::remove(proxy, ec);
        }
        if (!workers_.prepare_local_proxy) return unexpected(not_available("source_prep"));
        const fs::path written =
            TRY(workers_.prepare_local_proxy(report, video_id_, source.source_path, dirs_.proxies, section));
        TRY(store::video::set_local_path(db_, video_id_, TRY(path_text(written))));
        return false;
    }
    return unexpected(Error::internal("unknown source type: " + source.source_type));
}

Result<bool> StageRunner::fetch_media(const StageProgress& progress) const {
    const auto source = TRY(store::video::get_source(db_, video_id_));
    if (source.source_type == "url") {
        if (source.local_path && file_exists(*source.local_path) && workers_.media_is_usable &&
            workers_.media_is_usable(*source.local_path))
            return true;
        if (!workers_.download_audio) return unexpected(not_available("fetch_media"));
        const fs::path written =
            TRY(workers_.download_audio(progress.sink(app_), video_id_, source.source_path, dirs_.media));
        TRY(store::video::set_local_path(db_, video_id_, TRY(path_text(written))));
        return false;
    }
    if (source.source_type == "file") {
        const std::string media = source.local_path.value_or(source.source_path);
        if (!file_exists(media)) return unexpected(Error::not_found("File not found: " + media));
        return true;
    }
    return unexpected(Error::internal("unknown source type: " + source.source_type));
}

Result<bool> StageRunner::extract_audio(const StageProgress& progress) const {
    // One worker writes both files, so if either is missing both are made again.
    if (file_exists(speech_wav()) && file_exists(peaks_wav())) return true;
    fs::path media;
    // A transcribe job takes its audio from the media itself; other jobs take it from the proxy,
    // so their audio runs on the proxy's clock.
    if (kind_ == domain::JobKind::Transcribe) {
        const auto source = TRY(store::video::get_source(db_, video_id_));
        media = source.local_path.value_or(source.source_path);
        if (!file_exists(media))
            return unexpected(Error::not_found("File not found: " + media.string()));
    } else {
        media = TRY(resolve_proxy(db_, video_id_, dirs_.proxies));
    }
    if (!workers_.extract_audio) return unexpected(not_available("extract_audio"));
    TRY(workers_.extract_audio(progress.sink(app_), video_id_, media, dirs_.audio));
    return false;
}

Result<bool> StageRunner::transcribe(const StageProgress& progress) const {
    std::uint32_t version = 0;
    // A missing file, an unreadable one and a stored version of 0 all leave version at 0, which
    // leads to a new transcription.
    if (auto stamp = artifacts::read_json<domain::transcript::TranscriptStamp>(*vid_, ArtifactKind::Transcript); stamp && *stamp)
        version = (*stamp)->version;
    if (!workers_.summarize) return unexpected(not_available("transcribe"));
    if (version != 0) {
        if (TRY(store::transcript::exists(db_, video_id_))) return true;
        const auto transcript = TRY(artifacts::read_json<domain::transcript::Transcript>(*vid_, ArtifactKind::Transcript));
        if (!transcript) return true;
        const std::int64_t offset = TRY(transcript_offset_ms());
        // Rebuilds the row from the finished file, so a missing row does not cost another
        // transcription.
        TRY(store::transcript::ensure(db_, video_id_, workers_.summarize(*transcript), offset));
        return true;
    }
    if (!workers_.transcribe) return unexpected(not_available("transcribe"));
    const domain::transcript::Transcript transcript = TRY(workers_.transcribe(*this, progress, speech_wav()));
    const std::int64_t offset = kind_ == domain::JobKind::Transcribe ? 0 : TRY(transcript_offset_ms());
    TRY(store::transcript::record(db_, video_id_, workers_.summarize(transcript), offset));
    return false;
}

Result<bool> StageRunner::diarize(const StageProgress& progress) const {
    // Taken before the worker runs, since afterwards the file's presence could not tell a skip
    // from new work.
    const bool existed = artifacts::exists(*vid_, ArtifactKind::Diarize);
    if (!existed) {
        if (!workers_.diarize) return unexpected(not_available("diarize"));
        TRY(workers_.diarize(*this, progress, speech_wav()));
    }
    // Read back on a skip as well, so the speaker count is stored even if an earlier run stopped
    // before doing so. With no analysis, an empty count is stored.
    const auto analysis = TRY(artifacts::read_json<domain::diarize::DiarizationAnalysis>(*vid_, ArtifactKind::Diarize));
    std::optional<std::uint32_t> count;
    if (analysis) count = static_cast<std::uint32_t>(analysis->speaker_count);
    TRY(store::transcript::set_speaker_count(db_, video_id_, count));
    return existed;
}

Result<bool> StageRunner::fetch_master(const StageProgress& progress) const {
    TRY(need_config());
    const auto clips = TRY(store::clip::list_for_job(db_, job_id_));
    bool all_rendered = true;
    for (const auto& clip : clips)
        if (!clip.output_path || !file_exists(*clip.output_path)) all_rendered = false;
    // The master serves only clips still to be rendered: with three clips and one output file
    // missing it is fetched, with none missing the stage is skipped.
    if (clips.empty() || all_rendered) return true;
    if (!workers_.master) return unexpected(not_available("fetch_master"));
    const fs::path proxy = TRY(resolve_proxy(db_, video_id_, dirs_.proxies));
    const ProgressFn forward = progress.sink(app_);
    auto chosen = workers_.master(*this, proxy, &forward);
    if (chosen) return !chosen->downloaded;
    // After a stop request the failure is passed on, since falling back to HD would let the stage
    // count as done.
    if (config::should_stop()) return unexpected(std::move(chosen).error());
    // The clips are then rendered from the HD proxy.
    (void)chosen.error().for_user();
    std::fprintf(stderr, "fetch_master: %s \u2014 rendering HD\n", chosen.error().technical_text().c_str());
    return false;
}

Result<bool> StageRunner::render(const StageProgress& progress) const {
    const fs::path proxy = TRY(resolve_proxy(db_, video_id_, dirs_.proxies));
    const auto* config = TRY(need_config());
    if (!workers_.render) return unexpected(not_available("render"));
    // Stays empty when Full HD was not asked for or no master can be had. A failed lookup is
    // printed and costs quality, not the job, as the proxy is still there to render from.
    std::optional<fs::path> master;
    if (config->layout.quality == domain::Quality::FullHd) {
        if (!workers_.master) {
            std::fprintf(stderr, "master: %s: %s\n", video_id_.c_str(), not_available("fetch_master").technical_text().c_str());
        } else if (auto chosen = workers_.master(*this, proxy, nullptr); chosen) {
            master = chosen->master;
        } else {
            std::fprintf(stderr, "master: %s: %s\n", video_id_.c_str(), chosen.error().technical_text().c_str());
        }
    }
    const std::uint32_t rendered = TRY(workers_.render(*this, progress, proxy, master));
    return rendered == 0;
}

void StageRunner::record_artifacts(std::string_view stage_id) const {
    if (!vid_ || !jid_) return;
    for (const ArtifactKey& a : kArtifactKeys) {
        if (a.stage != stage_id) continue;
        const bool present = a.job_scoped ? artifacts::job_exists(*vid_, *jid_, a.kind)
                                          : artifacts::exists(*vid_, a.kind);
        if (!present) continue;
        const std::string file(artifacts::file_name(a.kind));
        // The stored path is relative: video id, "jobs", job id and file name for a job's own
        // file, video id and file name otherwise.
        const std::string rel = a.job_scoped ? video_id_ + "/jobs/" + job_id_ + "/" + file
                                             : video_id_ + "/" + file;
        if (auto stored = store::job::set_artifact(db_, job_id_, a.key, rel); !stored)
            std::fprintf(stderr, "pipeline: failed to record %s artifact pointer: %s\n", std::string(a.key).c_str(),
                         stored.error().technical_text().c_str());
    }
}

Result<fs::path> resolve_proxy(db::Db& db, std::string_view video_id, const fs::path& proxies_dir) {
    const auto source = TRY(store::video::get_source(db, video_id));
    if (source.local_path && file_exists(*source.local_path)) return fs::path(*source.local_path);
    // This fallback is not tested for existence, so a successful result does not promise a file; a
    // missing one shows up only when the path is used.
    return proxies_dir / (std::string(video_id) + ".mp4");
}

}  // namespace vorlane::commands::pipeline
