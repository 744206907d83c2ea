/*
 * Serves the transcript list and editor: it creates and deletes transcriptions, loads what the
 * editor shows, stores corrections and produces exports. The transcript and the speaker analysis
 * are read from the video's JSON artifacts, while jobs, corrections and the time offset come from
 * the database. Corrections are stored apart and the transcript is never rewritten here; an export
 * joins the two. They refer to segments and words by position, so update_edits checks each
 * position against the current transcript before saving. render and save both build on export_, so
 * a preview and a saved file are made in the same way.
 */
#include "commands/transcript.h"

#include <limits>
#include <system_error>

#include "router/command.h"
#include "router/inject.h"
#include "router/join_failure.h"
#include "router/state.h"
#include "base/text.h"
#include "commands/video.h"
#include "config/artifacts.h"
#include "config/cancel.h"
#include "config/ids.h"
#include "config/user_path.h"
#include "domain/diarize.h"
#include "i18n/msg.h"
#include "pipeline/transcript_export/render.h"
#include "store/job.h"
#include "store/transcript.h"
#include "store/video.h"

namespace vorlane::commands::transcript {

namespace artifacts = config::artifacts;
namespace export_ns = pipeline::transcript_export;
using vorlane::text::char_count;

SpeakerLabels speaker_labels(std::string_view video_id, std::size_t segment_count) {
    const auto checked = config::ids::VideoId::parse(video_id);
    // An id that does not parse is turned into a successful read that found nothing. A bad id, a
    // failed read and a missing file thus all end in the null pointer below, which is how this
    // function gets by without an error result.
    auto diarization = checked ? artifacts::read_json<domain::diarize::DiarizationAnalysis>(*checked,
                                                                                           artifacts::ArtifactKind::Diarize)
                               : Result<std::optional<domain::diarize::DiarizationAnalysis>>(std::nullopt);
    // Points into `diarization`, which therefore has to stay alive and unchanged until the loop is
    // done.
    const domain::diarize::DiarizationAnalysis* found = diarization && *diarization ? &**diarization : nullptr;
    SpeakerLabels out;
    // An entry is added for each segment, even when it has no speaker, because callers match
    // labels to segments by position. Speakers 1, none, 2 give the labels 1, empty, 2 and set
    // `any`.
    for (const std::optional<std::uint64_t>& speaker : domain::diarize::segment_speakers(found, segment_count)) {
        // Speaker numbers count from 1 in order of appearance; one beyond 32
        // bits is no number a diarization writes, and counts as none.
        if (speaker && *speaker <= std::numeric_limits<std::uint32_t>::max())
            out.labels.emplace_back(static_cast<std::uint32_t>(*speaker));
        else
            out.labels.emplace_back();
        out.any = out.any || out.labels.back().has_value();
    }
    return out;
}

Result<domain::transcript::Transcript> read_transcript(std::string_view video_id) {
    // The id is parsed first, so a malformed one fails before any file is read. A missing file is
    // not a read error: it arrives as an empty optional and is turned into NotFound below.
    auto transcript =
        TRY(artifacts::read_json<domain::transcript::Transcript>(TRY(config::ids::VideoId::parse(video_id)),
                                                                 artifacts::ArtifactKind::Transcript));
    if (!transcript) return unexpected(Error::not_found("Transcript not found: " + std::string(video_id)));
    return std::move(*transcript);
}

Result<domain::Job> create(db::Db& db, const domain::CreateTranscriptionInput& input) {
    // Tested before the store is touched, so a refused request leaves neither a video nor a job
    // behind.
    if (config::cancel::active()) return unexpected(Error::busy(i18n::Msg("error.busy.anotherJob")));
    return store::job::create_transcription(db, input.source);
}

Result<void> remove(const fs::path& data_dir, db::Db& db, std::string_view video_id) {
    // Has to come before the purge, which deletes the video with all its files and would take them
    // from the clip job as well. If the lookup itself fails, nothing is deleted.
    if (TRY(store::job::has_clip_job(db, video_id)))
        return unexpected(Error::invalid_input(i18n::Msg("error.transcript.belongsToVideo")));
    return video::purge_video(data_dir, db, TRY(config::ids::VideoId::parse(video_id)),
                              i18n::Msg("error.busy.transcriptInProgress"));
}

// The video and its transcript are required, and lacking either fails the whole call. Speaker
// labels, the offset and the media file are optional and simply stay unset when absent.
Result<TranscriptDetails> details(db::Db& db, std::string_view video_id) {
    TranscriptDetails out;
    out.video = TRY(store::video::get(db, video_id));
    out.transcript = TRY(read_transcript(video_id));
    // Needs the segment count, so the transcript must be loaded first.
    SpeakerLabels labels = speaker_labels(video_id, out.transcript.segments.size());
    out.speakers = std::move(labels.labels);
    out.diarized = labels.any;
    // A video without an index entry is no error; offset_ms then keeps its default.
    if (auto index = TRY(store::transcript::get_index(db, video_id))) out.offset_ms = index->offset_ms;
    store::transcript::StoredEdits stored = TRY(store::transcript::get_edits(db, video_id));
    out.edits = std::move(stored.edits);
    out.edited_at = std::move(stored.edited_at);
    // The same test by which remove refuses a deletion, so a transcript reported here with the
    // origin Clips is one that cannot be deleted as a transcription.
    out.origin = TRY(store::job::has_clip_job(db, video_id)) ? domain::JobScope::Clips : domain::JobScope::Transcribe;
    if (out.video.local_path) {
        std::error_code ec;
        // The file may have been moved or deleted since it was recorded. The overload with an
        // error code does not throw, so media_path stays empty in that case and the text can still
        // be edited.
        const fs::file_status status = fs::status(*out.video.local_path, ec);
        if (!ec && fs::exists(status)) out.media_path = out.video.local_path;
    }
    return out;
}

Result<std::string> update_edits(db::Db& db, std::string_view video_id, TranscriptEdits edits) {
    const domain::transcript::Transcript transcript = TRY(read_transcript(video_id));
    // Word corrections are keyed by a position counted through the whole transcript, not within a
    // segment. Segments of 4, 0 and 3 words give a total of 7, so 6 is the last valid key.
    std::uint64_t word_total = 0;
    for (const domain::transcript::Segment& segment : transcript.segments) word_total += segment.words.size();

    // The page edited positions of the transcript it loaded; a key beyond the
    // current one means it has since been replaced.
    const auto stale = [] { return unexpected(Error::invalid_input(i18n::Msg("error.transcript.stale"))); };
    // Positions count from 0: with three segments, 0 to 2 pass and 3 is stale. Only the position
    // is checked here, not the speaker number assigned to it.
    for (const auto& [segment, speaker] : edits.segment_speakers)
        if (segment >= transcript.segments.size()) return stale();
    for (const auto& [word, text] : edits.word_edits)
        if (word >= word_total) return stale();

    // Collected in a second map because `trimmed` is a view into the names still held by `edits`;
    // those must not change before the loop has ended.
    std::map<std::uint32_t, std::string> names;
    for (const auto& [speaker, name] : edits.speaker_names) {
        const std::string_view trimmed = vorlane::text::trim(name);
        if (trimmed.empty()) continue;
        // Counts characters after trimming, not bytes, and the limit itself is allowed: 60
        // two-byte letters take 120 bytes and pass.
        if (char_count(trimmed) > kMaxSpeakerNameChars)
            return unexpected(Error::invalid_input(
                i18n::Msg("error.transcript.nameTooLong").with("max", kMaxSpeakerNameChars)));
        names.emplace(speaker, trimmed);
    }
    edits.speaker_names = std::move(names);
    // The only write, placed after all checks, so a rejected request leaves the corrections stored
    // earlier as they were.
    return store::transcript::save_edits(db, video_id, edits);
}

// The trailing underscore is needed because export is a C++ keyword.
Result<std::string> export_(db::Db& db, std::string_view video_id, ExportFormat format,
                            const ExportOptions& options) {
    const domain::Video video = TRY(store::video::get(db, video_id));
    const domain::transcript::Transcript transcript = TRY(read_transcript(video_id));
    const SpeakerLabels labels = speaker_labels(video_id, transcript.segments.size());
    const store::transcript::StoredEdits stored = TRY(store::transcript::get_edits(db, video_id));

    // The offset stays 0 unless the caller asks for source times. It also stays 0 when they are
    // asked for but the video has no index entry; the export then goes ahead without a shift.
    export_ns::WriterOptions writer{.offset_ms = 0, .speakers = options.speakers, .timestamps = options.timestamps};
    if (options.align_to_source) {
        if (auto index = TRY(store::transcript::get_index(db, video_id))) writer.offset_ms = index->offset_ms;
    }

    // One language for every default name of this export.
    const i18n::Locale locale = i18n::current_locale();
    const auto default_name = [locale](std::uint32_t id) {
        return i18n::Msg("export.speakerDefault").with("id", id).render(locale);
    };
    // Title, text, speaker labels and corrections are joined here, before a format is involved, so
    // the same corrections reach each export format.
    const export_ns::model::Doc doc =
        export_ns::model::resolve(video.title, transcript, labels.labels, stored.edits, default_name);
    return export_ns::render(doc, format, writer);
}

Result<std::string> render(db::Db& db, std::string_view video_id, ExportFormat format,
                           const ExportOptions& options, std::optional<std::uint64_t> max_chars) {
    std::string text = TRY(export_(db, video_id, format, options));
    // A character takes at least one byte, so a limit no smaller than the byte size can cut
    // nothing and the counting is skipped. Otherwise prefix_bytes turns the limit into a byte
    // length: for "héllo", 6 bytes long, a limit of 2 keeps the 3 bytes of "hé".
    if (max_chars && *max_chars < text.size()) text.resize(vorlane::text::prefix_bytes(text, *max_chars));
    return text;
}

Result<void> write_export(const fs::path& dest, std::string_view text) {
    // The checked destination, not the bare path, is what write_file receives. A path that breaks
    // the rule fails here, before anything is written.
    const config::user_path::Destination checked = TRY(config::user_path::open_written(dest.native()));
    return config::user_path::write_file(checked, text);
}

Result<std::string> save(db::Db& db, std::string_view video_id, ExportFormat format,
                         const ExportOptions& options, const std::string& dest_path) {
    // The text is finished before the destination is touched, so a failed export leaves a file
    // already there as it was.
    const std::string text = TRY(export_(db, video_id, format, options));
    TRY(write_export(fs::path(dest_path), text));
    return dest_path;
}

}  // namespace vorlane::commands::transcript

namespace vorlane::commands {

namespace {

using router::Args;
using router::inject_db;
using router::Outcome;

}  // namespace

// The handlers keep a reference to `state`, which must therefore outlive the registered commands.
void register_transcript_commands(router::Router& router, router::TaskPool& pool, router::AppState& state) {
    namespace t = transcript;

    router::add_sync(router, "create_transcription", [&state](const Args& a) -> Outcome {
        db::Db& db = *TRY(inject_db(state, a));
        const auto input = TRY(a.get<domain::CreateTranscriptionInput>("input"));
        return router::reply_with(t::create(db, input));
    });
    router::add_sync(router, "delete_transcription", [&state](const Args& a) -> Outcome {
        db::Db& db = *TRY(inject_db(state, a));
        // Taken as a VideoId and not as plain text, so an argument that does not convert ends the
        // command before the deletion is tried.
        const config::ids::VideoId video_id = TRY(a.get<config::ids::VideoId>("videoId"));
        return router::reply_with(t::remove(state.data_dir, db, video_id));
    });
    router::add_sync(router, "update_transcript_edits", [&state](const Args& a) -> Outcome {
        db::Db& db = *TRY(inject_db(state, a));
        const config::ids::VideoId video_id = TRY(a.get<config::ids::VideoId>("videoId"));
        auto edits = TRY(a.get<t::TranscriptEdits>("edits"));
        return router::reply_with(t::update_edits(db, video_id, std::move(edits)));
    });

    router::add_async(
        router, pool, "get_transcript_details",
        [&state](const Args& a) -> Outcome {
            db::Db& db = *TRY(inject_db(state, a));
            const config::ids::VideoId video_id = TRY(a.get<config::ids::VideoId>("videoId"));
            // Kept as a Result, not unwrapped with TRY, because the path inside is needed before
            // the reply is made. The file is allowed first, so the page can already load it when
            // the answer arrives.
            auto details = t::details(db, video_id);
            // The editor plays the transcribed file.
            if (details && details->media_path) state.media.allow_file(*details->media_path);
            return router::reply_with(std::move(details));
        },
        router::join_failure::transcript);
    router::add_async(
        router, pool, "render_transcript",
        [&state](const Args& a) -> Outcome {
            db::Db& db = *TRY(inject_db(state, a));
            const config::ids::VideoId video_id = TRY(a.get<config::ids::VideoId>("videoId"));
            const auto format = TRY(a.get<t::ExportFormat>("format"));
            const auto options = TRY(a.get<t::ExportOptions>("options"));
            // Optional: without it render returns the whole export.
            const auto max_chars = TRY(a.opt<std::uint64_t>("maxChars"));
            return router::reply_with(t::render(db, video_id, format, options, max_chars));
        },
        router::join_failure::transcript);
    router::add_async(
        router, pool, "save_transcript",
        [&state](const Args& a) -> Outcome {
            db::Db& db = *TRY(inject_db(state, a));
            const config::ids::VideoId video_id = TRY(a.get<config::ids::VideoId>("videoId"));
            const auto format = TRY(a.get<t::ExportFormat>("format"));
            const auto options = TRY(a.get<t::ExportOptions>("options"));
            const std::string dest = TRY(a.get<std::string>("destPath"));
            return router::reply_with(t::save(db, video_id, format, options, dest));
        },
        router::join_failure::transcript);
}

}  // namespace vorlane::commands
