/*
 * Samples a proxy video through ffmpeg and runs face detection and embedding on the raw frames.
 * Ranges become spans of frame indexes on one grid counted from the start of the video, and the
 * spans are cut into chunks. Each chunk has its own ffmpeg child, read by a prefetcher. One worker
 * handles the chunks in order, or several threads take them from a shared counter, each with its
 * own models. The parts are joined in chunk order, so frame times ascend whichever thread finishes
 * first.
 */
#include "pipeline/faces/stream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>
#include <utility>

#include "clients/ffmpeg/args.h"
#include "config/assets.h"
#include "config/calibration.h"
#include "config/cpu.h"
#include "config/current_run.h"
#include "config/env.h"
#include "config/gpu.h"
#include "config/ort.h"
#include "config/process.h"
#include "config/should_stop.h"
#include "pipeline/faces/arcface.h"
#include "pipeline/faces/yunet.h"
#include "pipeline/parallel/parallel.h"
#include "pipeline/prefetch/prefetch.h"

namespace vorlane::pipeline::faces::stream {

namespace process = config::process;

namespace {

constexpr std::int64_t kChunkMs = 30'000;

// Prefers the plain I/O description, then the error's own text, and uses the technical text only
// when that is empty.
std::string detail(const Error& e) {
    if (const IoError* io = e.io_error()) return io->description;
    return e.text().empty() ? e.technical_text() : e.text();
}

std::string status_text(const process::ExitStatus& status) {
    return status.code() ? "exit status: " + std::to_string(*status.code())
                         : "signal: " + std::to_string(status.signal().value_or(0));
}

std::uint64_t frames_at(double ms, float fps) {
    const double v = std::ceil(std::max(ms, 0.0) * static_cast<double>(fps) / 1000.0);
    if (!(v > 0.0)) return 0;
    return v >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(v);
}

// Adds the frames at the end without sorting, so callers must append parts in ascending time. For
// an equal key the later embedding replaces the earlier one.
void append(Sampling& into, Sampling&& part) {
    into.frames.insert(into.frames.end(), std::make_move_iterator(part.frames.begin()),
                       std::make_move_iterator(part.frames.end()));
    for (auto& [key, value] : part.embeddings) into.embeddings.insert_or_assign(key, std::move(value));
}

// The models of one worker.
struct Models {
    std::unique_ptr<yunet::YuNetDetector> detector;
    std::unique_ptr<arcface::ArcFaceEmbedder> embedder;
};

// The embedder stays null without an ArcFace model; stream_chunk then detects faces but makes no
// embeddings.
Result<Models> build_models(const fs::path& yunet_model, const std::optional<fs::path>& arcface_model,
                            const FaceConfig& config, std::size_t threads) {
    Models models;
    models.detector = TRY(yunet::YuNetDetector::build_with(yunet_model, config, threads, provider_choice()));
    if (arcface_model) models.embedder = TRY(arcface::ArcFaceEmbedder::build(*arcface_model, threads));
    return models;
}

// The worker count cap of the face stage: the calibration's count; none
// when the models run on the CPU; 3 on an uncalibrated GPU.
std::optional<std::uint64_t> worker_cap(const fs::path& yunet_model, const FaceConfig& config) {
    const auto calibration = config::calibration::faces();
    // A calibrated count is raised to at least 1 and takes precedence over both environment flags.
    if (calibration && calibration->workers) return std::max<std::uint64_t>(*calibration->workers, 1);
    const bool force = config::gpu::truthy(config::env::FACES_FORCE_COREML);
    if ((calibration && calibration->provider == domain::calibration::Provider::Cpu && !force) ||
        config::gpu::truthy(config::env::FACES_DISABLE_GPU))
        return std::nullopt;
    // The device may not be known yet. A throwaway detector is built only so that it can be asked
    // again; its result, even a failure, is dropped, and a device still unknown means no cap.
    if (!config::ort::device()) (void)yunet::YuNetDetector::with_intra_threads(yunet_model, config, 1);
    if (config::ort::device() == config::ort::Device::Gpu) return 3;
    return std::nullopt;
}

}  // namespace

// The index counts from the start of the video, so a frame gets the same time whichever chunk
// reads it. At 8 fps index 5 is 625 ms; at 30 fps index 1 is 33 ms, rounded from 33.3.
std::int64_t frame_time_ms(std::uint64_t index, float fps) {
    return static_cast<std::int64_t>(std::llround(static_cast<double>(index) * 1000.0 / static_cast<double>(fps)));
}

// Spans are half-open: at 8 fps, 1000..2000 ms becomes start 8, length 8, and a range starting at
// 2000 ms begins with frame 16, so neighbours share no frame. A range between two grid points,
// such as 1010..1100 ms (9 to 9), is left out.
std::vector<chunking::Span> frame_spans(const std::vector<domain::TimeRange>& ranges, float fps) {
    std::vector<chunking::Span> spans;
    for (const domain::TimeRange& r : ranges) {
        const std::uint64_t a = frames_at(static_cast<double>(r.start_ms), fps);
        const std::uint64_t b = frames_at(static_cast<double>(r.end_ms), fps);
        if (a < b) spans.push_back({a, b - a});
    }
    return spans;
}

// Without a chunk the whole proxy is read until ffmpeg ends. `first_index` is the chunk's place on
// the video's frame grid, while `done` is shared by the workers and counts frames of the whole
// job.
Result<Sampling> stream_chunk(FaceDetector& detector, FaceEmbedder* embedder, const fs::path& proxy,
                              const FaceConfig& config, std::optional<Chunk> chunk, std::uint64_t first_index,
                              std::uint64_t total, std::atomic<std::uint64_t>& done, const SharedProgress& progress) {
    const std::uint32_t side = config.side;
    const std::string source = proxy.string();
    process::Command command(
        config::assets::bin("ffmpeg"),
        chunk ? clients::ffmpeg::frames_stream_range_args(source, side, config.fps,
                                                          static_cast<double>(chunk->start_ms) / 1000.0,
                                                          static_cast<double>(chunk->frames) / config.fps)
              : clients::ffmpeg::frames_stream_args(source, side, config.fps));
    command.stdout_mode = process::Stdio::Pipe;
    // Discarded because nobody reads it here; a full, unread pipe would block ffmpeg.
    command.stderr_mode = process::Stdio::Null;
    auto spawned = process::GUARD().spawn(std::move(command));
    if (!spawned) return unexpected(Error::faces("face-sampling ffmpeg failed to run: " + detail(spawned.error())));
    process::GuardedChild child = std::move(*spawned);

    // Every way out after this point ends the child: killed unless it ended
    // its stream by itself, and always reaped.
    bool killed = false;
    auto stop_child = [&] {
        child.kill();
        killed = true;
    };
    // Kills and reaps the child before passing the error on. The wait result is ignored so that it
    // cannot hide the original cause.
    auto fail = [&](Error error) -> Result<Sampling> {
        stop_child();
        (void)child.wait();
        return unexpected(std::move(error));
    };

    std::optional<process::UniqueFd> out = child.take_stdout();
    if (!out) return fail(Error::faces("face-sampling ffmpeg had no stdout"));
    // Keeps the modulo below from dividing by zero when the setting is 0.
    const std::uint32_t every = std::max<std::uint32_t>(config.embed_every, 1);
    // Widened to size_t before multiplying, so a large side does not overflow 32 bits. Side 960
    // gives 2,764,800 bytes a frame.
    const std::size_t frame_size = 3 * std::size_t{side} * side;
    prefetch::Receiver frames =
        prefetch::Prefetcher::spawn(std::move(*out), frame_size, chunk ? chunk->frames : UINT64_MAX);

    Sampling result;
    bool ended = false;
    // The index advances at the end of the body, not in the loop header, because a timeout
    // continues without having received a frame.
    for (std::uint64_t i = 0; !chunk || i < chunk->frames;) {
        if (config::should_stop()) return fail(Error::faces("faces stage interrupted"));
        // The short timeout brings the loop back to the stop check even while ffmpeg delivers
        // nothing.
        prefetch::Received got = frames.recv_timeout(std::chrono::milliseconds(100));
        if (got.status == prefetch::Received::Status::TimedOut) continue;
        if (got.status == prefetch::Received::Status::Ended) {
            ended = true;
            break;
        }
        if (!*got.item) return fail(Error::faces("face-sampling ffmpeg stream failed: " + detail(got.item->error())));
        prefetch::Frame frame = std::move(**got.item);

        auto detected = detector.detect(frame, side);
        if (!detected) return fail(std::move(detected).error());
        std::vector<Detection> faces;
        // Filtered before embedding, so tiny faces cost no embedder run. With the default of
        // 0.0008, a 0.03 x 0.03 box (0.0009) stays and a 0.03 x 0.02 box (0.0006) goes.
        for (Detection& d : *detected)
            if (d.bbox.w * d.bbox.h >= config.min_area) faces.push_back(std::move(d));

        // The grid index, not the chunk's own count, picks the frames to embed, so the choice does
        // not depend on where chunks were cut. With first_index 8, i = 4 is frame 12: a multiple
        // of 6, at 1500 ms for 8 fps.
        const std::uint64_t index = first_index + i;
        const std::int64_t t = frame_time_ms(index, config.fps);
        if (embedder && index % every == 0)
            for (const Detection& d : faces) {
                auto embedding = embedder->embed(frame, side, d.bbox, d.landmarks, config.aspect);
                if (!embedding) return fail(std::move(embedding).error());
                result.embeddings.insert_or_assign(EmbKey::of(t, d.bbox), std::move(*embedding));
            }
        // Moved only after the embedding loop has read the faces. Time and boxes go in unchanged,
        // so EmbKey::of on a stored detection finds its embedding.
        result.frames.push_back({t, std::move(faces)});
        // Hands the buffer back to the prefetcher; the frame must not be read after this.
        frames.recycle(std::move(frame));

        // The count includes frames of other workers. Progress stops at 0.99 because the tracks
        // are still to be built, and a total of 0 means the length is unknown and nothing is
        // reported.
        const std::uint64_t count = done.fetch_add(1) + 1;
        if (total > 0 && progress)
            progress(std::min(static_cast<double>(count) / static_cast<double>(total), 0.99));
        ++i;
        // The last wanted frame is in, so ffmpeg is not left to run on.
        if (chunk && i >= chunk->frames) {
            stop_child();
            break;
        }
    }
    // A cancel request kills the child itself, which ends its stream: that
    // end is the interruption, not a failure of ffmpeg.
    if (ended && config::should_stop()) return fail(Error::faces("faces stage interrupted"));
    // A chunk of no frames reads nothing: its child is not needed either.
    if (!ended && !killed) stop_child();

    auto status = child.wait();
    if (!status)
        return unexpected(Error::faces("waiting on face-sampling ffmpeg failed: " + detail(status.error())));
    // The exit status counts only when the stream ended by itself, since a killed child reports a
    // signal. A successful early end is accepted with the frames received so far.
    if (ended && !killed && !status->success())
        return unexpected(Error::faces("face-sampling ffmpeg exited with " + status_text(*status)));
    return result;
}

Result<Sampling> stream_detections(const fs::path& yunet_model, const std::optional<fs::path>& arcface_model,
                                   const fs::path& proxy, std::int64_t duration_ms,
                                   const std::optional<std::vector<domain::TimeRange>>& ranges,
                                   const FaceConfig& config, const SharedProgress& progress) {
    std::vector<chunking::Span> spans;
    std::int64_t length = 0;
    if (ranges) {
        spans = frame_spans(*ranges, config.fps);
        for (const domain::TimeRange& r : *ranges) {
            const std::int64_t d = r.end_ms > r.start_ms ? r.end_ms - r.start_ms : 0;
            // The sum stops at INT64_MAX instead of overflowing; reversed ranges add 0.
            length = d > INT64_MAX - length ? INT64_MAX : length + d;
        }
    } else if (duration_ms >= 1) {
        spans.push_back({0, frames_at(static_cast<double>(duration_ms), config.fps)});
        length = duration_ms;
    } else {
        // The whole proxy, its length unknown: one run, no progress.
        Models models = TRY(build_models(yunet_model, arcface_model, config, config::cpu::budget()));
        std::atomic<std::uint64_t> done{0};
        return stream_chunk(*models.detector, models.embedder.get(), proxy, config, std::nullopt, 0, 0, done,
                            progress);
    }

    std::uint64_t total = 0;
    for (const chunking::Span& s : spans) total += s.length;
    // Returns before any model is loaded when the ranges contain no frame.
    if (total == 0) return Sampling{};

    // First asked without a cap, because finding the cap may build a detector. That cost is paid
    // only when at least two workers are possible.
    std::uint64_t workers = chunking::worker_count(length, kChunkMs, config::env::FACES_WORKERS, std::nullopt);
    if (workers >= 2) workers = chunking::worker_count(length, kChunkMs, config::env::FACES_WORKERS, worker_cap(yunet_model, config));
    const std::vector<chunking::Span> chunks = chunking::plan_span_chunks(spans, workers);
    // The seek time comes from the span's first frame, not from the range's own start, so ffmpeg
    // starts on the grid: start 8 at 8 fps seeks to 1000 ms.
    auto chunk_of = [&](const chunking::Span& s) { return Chunk{frame_time_ms(s.start, config.fps), s.length}; };

    std::atomic<std::uint64_t> done{0};
    Sampling merged;
    if (workers < 2) {
        // A single worker gets the whole CPU budget for its models; in the threaded path each
        // worker's models get one thread.
        Models models = TRY(build_models(yunet_model, arcface_model, config, config::cpu::budget()));
        for (const chunking::Span& s : chunks)
            append(merged, TRY(stream_chunk(*models.detector, models.embedder.get(), proxy, config, chunk_of(s),
                                            s.start, total, done, progress)));
        return merged;
    }

    struct Outcome {
        std::vector<std::pair<std::size_t, Sampling>> results;
        std::optional<Error> error;
    };
    // There are never more threads than chunks, so no worker loads models without a chunk to
    // expect.
    const std::size_t started = std::min<std::size_t>(workers, chunks.size());
    // Sized before the threads start and not resized afterwards, so the references they hold stay
    // valid; each thread writes only its own entry.
    std::vector<Outcome> outcomes(started);
    std::atomic<std::size_t> next{0};
    auto work = [&](Outcome& outcome) {
        // An exception leaving a thread function would end the process, so it is turned into this
        // worker's error.
        try {
            auto models = build_models(yunet_model, arcface_model, config, 1);
            if (!models) {
                outcome.error = std::move(models).error();
                return;
            }
            // fetch_add gives each chunk index to exactly one worker, and a faster worker simply
            // takes more chunks.
            for (std::size_t c = next.fetch_add(1); c < chunks.size(); c = next.fetch_add(1)) {
                auto part = stream_chunk(*models->detector, models->embedder.get(), proxy, config,
                                         chunk_of(chunks[c]), chunks[c].start, total, done, progress);
                if (!part) {
                    outcome.results.clear();
                    outcome.error = std::move(part).error();
                    return;
                }
                outcome.results.emplace_back(c, std::move(*part));
            }
        } catch (...) {
            outcome.results.clear();
            outcome.error = Error::faces("a faces worker thread panicked");
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(started);
    for (std::size_t w = 0; w < started; ++w) {
        try {
            threads.emplace_back(config::current_run::carried(work), std::ref(outcomes[w]));
        } catch (const std::exception&) {
            parallel::spawn_failed();
        }
    }
    // The threads use locals of this function by reference, and the outcomes may be read only once
    // they have finished.
    for (std::thread& t : threads) t.join();

    std::vector<std::pair<std::size_t, Sampling>> parts;
    for (Outcome& outcome : outcomes) {
        // One failed worker fails the whole call, and parts already sampled are dropped. With
        // several failures, the first in worker order is reported.
        if (outcome.error) return unexpected(std::move(*outcome.error));
        for (auto& part : outcome.results) parts.push_back(std::move(part));
    }
    // Workers collect chunks in no fixed order across threads; sorting by chunk index restores the
    // ascending time that append relies on.
    std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [index, part] : parts) append(merged, std::move(part));
    return merged;
}

}  // namespace vorlane::pipeline::faces::stream
