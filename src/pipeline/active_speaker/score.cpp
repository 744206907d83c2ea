/*
 * Gives every face track a list of speaking scores and their mean. analyze wraps the model file in
 * a factory and calls analyze_with, which plans the frames into chunks, scores them on one or
 * several threads and joins the results in chunk order. score_chunk reads grey frames from one
 * ffmpeg child; a silent frame or a lone face gets a fixed score, otherwise faces are cropped and
 * buffered until flush sends them to the detector with the matching MFCC frames. Workers share the
 * chunk and progress counters and the read-only mask, but each has its own detector, children and
 * buffers.
 */
#include "pipeline/active_speaker/score.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "clients/ffmpeg/args.h"
#include "config/assets.h"
#include "config/calibration.h"
#include "config/cpu.h"
#include "config/current_run.h"
#include "config/ort.h"
#include "config/process.h"
#include "config/should_stop.h"
#include "pipeline/parallel/parallel.h"
#include "pipeline/prefetch/prefetch.h"

namespace vorlane::pipeline::active_speaker {

namespace process = config::process;

namespace {

// Upper bound of one wait for a frame, so that a stop request is noticed even when the child sends
// nothing.
constexpr auto kFrameWait = std::chrono::milliseconds(100);

Error asd_error(std::string text) { return Error::active_speaker(std::move(text)); }

std::string exit_text(const process::ExitStatus& status) {
    if (auto code = status.code()) return "exit status: " + std::to_string(*code);
    return "signal: " + std::to_string(status.signal().value_or(0));
}

// Stops the child and reaps it, so that no failure leaves it running.
void stop(process::GuardedChild& child) {
    child.kill();
    (void)child.wait();
}

bool visible(const TrackBuf& buf, std::int64_t t) { return buf.first_ms <= t && t <= buf.last_ms; }

}  // namespace

std::int64_t frame_time(std::uint64_t index, float fps) {
    // Computed from the index rather than by adding up steps, so rounding does not pile up: at 30
    // fps frames 1, 2 and 3 are at 33, 67 and 100 ms.
    return std::llround(static_cast<double>(index) * 1000.0 / static_cast<double>(fps));
}

std::vector<chunking::Span> frame_spans(std::span<const chunking::Range> ranges, float fps) {
    const double rate = fps;
    // The index of the first frame at or after t (t >= 0).
    const auto first_at = [rate](std::int64_t t) {
        return static_cast<std::uint64_t>(std::ceil(static_cast<double>(std::max<std::int64_t>(t, 0)) * rate / 1000.0));
    };
    std::vector<chunking::Span> spans;
    for (const chunking::Range& r : ranges) {
        // Ranges are half-open and both ends round up, so ranges that touch share no frame. At 25
        // fps, 100 to 200 ms gives frames 3 and 4 (120 and 160 ms); 10 to 30 ms holds no frame and
        // is dropped.
        const std::uint64_t a = first_at(r.start_ms), b = first_at(r.end_ms);
        if (a < b) spans.push_back({a, b - a});
    }
    return spans;
}

bool reaches(const FaceTrack& track, std::span<const chunking::Span> frames, float fps) {
    if (track.path.empty()) return !frames.empty();
    const std::int64_t first = track.path.front().ts_ms, last = track.path.back().ts_ms;
    return std::any_of(frames.begin(), frames.end(), [&](const chunking::Span& s) {
        // The span's first frame at or after the path's start (frame times
        // ascend), then whether it is still within the path.
        std::uint64_t lo = s.start, hi = s.start + s.length;
        // A path can lie between two frames: at 25 fps one from 50 to 70 ms finds frame 2 at 80
        // ms, which is past its end, and the answer is no.
        while (lo < hi) {
            const std::uint64_t mid = lo + (hi - lo) / 2;
            if (frame_time(mid, fps) < first)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo < s.start + s.length && frame_time(lo, fps) <= last;
    });
}

FaceBox box_at(std::span<const PathPoint> path, std::int64_t t) {
    if (path.empty()) return {};
    if (t <= path.front().ts_ms) return path.front().bbox;
    if (t >= path.back().ts_ms) return path.back().bbox;
    // The returns above leave t strictly inside the path, so next is neither the first point nor
    // the end and has a predecessor. Points must ascend in time. For points at 100 and 200 ms, t =
    // 125 gives f = 0.25, a quarter of the way from p to q.
    auto next = std::upper_bound(path.begin(), path.end(), t,
                                 [](std::int64_t value, const PathPoint& p) { return value < p.ts_ms; });
    const PathPoint& q = *next;
    const PathPoint& p = *std::prev(next);
    const float f = static_cast<float>(t - p.ts_ms) / static_cast<float>(std::max<std::int64_t>(q.ts_ms - p.ts_ms, 1));
    return {p.bbox.x + (q.bbox.x - p.bbox.x) * f, p.bbox.y + (q.bbox.y - p.bbox.y) * f,
            p.bbox.w + (q.bbox.w - p.bbox.w) * f, p.bbox.h + (q.bbox.h - p.bbox.h) * f};
}

namespace {

// A sampling position kept on the frame: anything not finite, or before the
// first pixel, is the first pixel; anything past the last is the last.
float on_frame(float position, float last) {
    // Written as a negated test because a comparison with NaN is false, which sends NaN this way
    // too.
    if (!(position >= 0.0f)) return 0.0f;
    return std::min(position, last);
}

}  // namespace

// Samples the widened box bilinearly at 112 x 112 points. The box is in fractions of the frame,
// and width and height are scaled separately, so a box that is not square is stretched to fit. At
// an edge the box is not pushed back inside; points outside repeat the edge pixels.
Crop crop_face(std::span<const std::uint8_t> frame, std::uint32_t side, const FaceBox& box, float margin) {
    // A frame smaller than it claims gives an even grey crop, never a read
    // outside it.
    if (side == 0 || frame.size() / side < side) return Crop(kCropBytes, 128);
    const float s = static_cast<float>(side);
    const float cw = std::min((1.0f + margin) * box.w, 1.0f);
    const float ch = std::min((1.0f + margin) * box.h, 1.0f);
    // With side 224, x 0.375, w 0.25 and margin 1, cw is 0.5, left is 56 and width 112, so column
    // 0 samples pixel 56 and column 111 pixel 167. The two halves in sx line up pixel centres,
    // which makes this case a plain copy of those columns.
    const float left = (box.x + box.w / 2.0f - cw / 2.0f) * s;
    const float top = (box.y + box.h / 2.0f - ch / 2.0f) * s;
    const float width = std::max(cw * s, 1.0f);
    const float height = std::max(ch * s, 1.0f);
    const float last = s - 1.0f;
    const std::size_t max_index = side - 1;
    const auto pixel = [&](std::size_t y, std::size_t x) { return static_cast<float>(frame[y * side + x]); };

    // Columns are the same for all rows, so their pixel pairs and fractions are worked out once.
    // x1 stops at the last pixel, where the fraction is 0.
    std::array<std::size_t, kCropSide> x0{}, x1{};
    std::array<float, kCropSide> fx{};
    for (std::size_t c = 0; c < kCropSide; ++c) {
        // A box from a damaged file may be NaN or far outside: every position
        // is kept on the frame (std::clamp would pass a NaN through).
        const float sx = on_frame(left + width * (static_cast<float>(c) + 0.5f) / 112.0f - 0.5f, last);
        x0[c] = static_cast<std::size_t>(std::floor(sx));
        x1[c] = std::min(x0[c] + 1, max_index);
        fx[c] = sx - static_cast<float>(x0[c]);
    }
    Crop crop(kCropBytes);
    for (std::size_t r = 0; r < kCropSide; ++r) {
        const float sy = on_frame(top + height * (static_cast<float>(r) + 0.5f) / 112.0f - 0.5f, last);
        const std::size_t y0 = static_cast<std::size_t>(std::floor(sy));
        const std::size_t y1 = std::min(y0 + 1, max_index);
        const float fy = sy - static_cast<float>(y0);
        for (std::size_t c = 0; c < kCropSide; ++c) {
            const float a = pixel(y0, x0[c]) + fx[c] * (pixel(y0, x1[c]) - pixel(y0, x0[c]));
            const float b = pixel(y1, x0[c]) + fx[c] * (pixel(y1, x1[c]) - pixel(y1, x0[c]));
            crop[r * kCropSide + c] = static_cast<std::uint8_t>(std::min(std::round(a + fy * (b - a)), 255.0f));
        }
    }
    return crop;
}

// Scores the buffered crops in one run and appends the scores to the track's list. Only the first
// stamp places the audio, so the buffer must hold consecutive frames; score_chunk sees to that. An
// empty buffer adds no entry, and after a failed run the buffer is not cleared.
Result<void> flush(TrackBuf& buf, ActiveSpeakerDetector& detector, const audio::Mfcc& mfcc, ChunkResult& out) {
    const std::size_t k = buf.crops.size();
    if (k == 0) return {};
    // The MFCC frame at the first crop's time; four 10 ms frames per 40 ms crop.
    const std::int64_t u = std::llround(static_cast<double>(buf.stamps.front()) / 10.0);
    const audio::MfccSpan* span = nullptr;
    // Spans ascend, so the last match is the latest one starting at or before u. In a gap between
    // spans that one has already ended and the audio stays zero. Before the first span, the first
    // is taken so that a window reaching into it still gets its frames.
    for (const audio::MfccSpan& s : mfcc.spans)
        if (static_cast<std::int64_t>(s.first_frame) <= u) span = &s;
    if (!span && !mfcc.spans.empty()) span = &mfcc.spans.front();

    std::vector<float> audio(4 * k * audio::kCoefficients, 0.0f);
    if (span) {
        const std::int64_t frames = static_cast<std::int64_t>(span->frames());
        for (std::size_t j = 0; j < 4 * k; ++j) {
            // Row j of the window is MFCC frame u + j of the video, here counted from the span's
            // start. A first crop at 1,200 ms gives u = 120; with first_frame 100 and two crops,
            // rows 0 to 7 come from span frames 20 to 27. Rows outside the span keep their zeros.
            const std::int64_t index = u + static_cast<std::int64_t>(j) - static_cast<std::int64_t>(span->first_frame);
            if (index < 0 || index >= frames) continue;
            std::copy_n(span->features.begin() + index * static_cast<std::int64_t>(audio::kCoefficients),
                        audio::kCoefficients, audio.begin() + static_cast<std::ptrdiff_t>(j * audio::kCoefficients));
        }
    }
    const std::vector<float> scores = TRY(detector.detect(buf.crops, audio));
    std::vector<SpeakerScore>& list = out[buf.track_id];
    for (std::size_t i = 0; i < std::min(scores.size(), k); ++i) list.push_back({buf.stamps[i], scores[i]});
    buf.crops.clear();
    buf.stamps.clear();
    return {};
}

// Decodes one chunk, or the whole proxy without one, and returns its scores by track. Buffers
// start and end with the chunk, so no window crosses a chunk border. A null mask means that no
// frame counts as silent.
Result<ChunkResult> score_chunk(ActiveSpeakerDetector& detector, const audio::Mfcc& mfcc,
                                const speech::SpeechMask* mask, const fs::path& proxy,
                                std::optional<chunking::Span> chunk, std::span<const FaceTrack> tracks,
                                const AsdConfig& config, std::atomic<std::uint64_t>& counter, std::uint64_t total,
                                const ProgressFn& progress) {
    const std::uint64_t first = chunk ? chunk->start : 0;
    const std::int64_t start_ms = frame_time(first, config.fps);
    const std::int64_t end_ms = chunk ? frame_time(first + chunk->length, config.fps) : 0;

    std::vector<TrackBuf> bufs;
    for (const FaceTrack& track : tracks) {
        // Tracks with fewer than two points, and those outside the chunk, are left out before
        // visible faces are counted, so they do not stop another face from counting as the only
        // one.
        if (track.path.size() < 2) continue;
        TrackBuf buf{.path = track.path, .track_id = track.id, .first_ms = track.path.front().ts_ms,
                     .last_ms = track.path.back().ts_ms};
        if (chunk && (buf.last_ms < start_ms || buf.first_ms > end_ms)) continue;
        bufs.push_back(std::move(buf));
    }

    const clients::ffmpeg::Args args =
        chunk ? clients::ffmpeg::gray_frames_stream_range_args(proxy.string(), config.side, config.fps,
                                                               static_cast<double>(start_ms) / 1000.0,
                                                               static_cast<double>(chunk->length) / config.fps)
              : clients::ffmpeg::gray_frames_stream_args(proxy.string(), config.side, config.fps);
    process::Command command(config::assets::bin("ffmpeg"), args);
    command.stdout_mode = process::Stdio::Pipe;
    command.stderr_mode = process::Stdio::Null;
    auto spawned = process::GUARD().spawn(std::move(command));
    if (!spawned) return unexpected(asd_error("ASD crop ffmpeg failed to run: " + spawned.error().technical_text()));
    process::GuardedChild child = std::move(*spawned);
    std::optional<process::UniqueFd> out = child.take_stdout();
    if (!out) {
        stop(child);
        return unexpected(asd_error("ASD crop ffmpeg had no stdout"));
    }
    // The stream is raw grey bytes, one per pixel, so frame_size alone splits it into frames and
    // must match the side given to ffmpeg.
    const std::size_t frame_size = std::size_t{config.side} * config.side;
    const std::uint64_t limit = chunk ? chunk->length : std::numeric_limits<std::uint64_t>::max();
    prefetch::Receiver frames = prefetch::Prefetcher::spawn(std::move(*out), frame_size, limit);

    ChunkResult result;
    // Ends the chunk on a failure: the child is killed and reaped first.
    const auto fail = [&](Error error) -> Result<ChunkResult> {
        stop(child);
        return unexpected(std::move(error));
    };
    bool reached_count = false;
    for (std::uint64_t i = 0;; ++i) {
        if (chunk && i >= chunk->length) {
            reached_count = true;
            break;
        }
        std::optional<prefetch::Frame> frame;
        bool ended = false;
        // A timeout goes round again to check for a stop. An item can itself hold a stream error,
        // so it is unwrapped twice.
        while (!frame && !ended) {
            if (config::should_stop()) return fail(asd_error(kInterrupted));
            prefetch::Received got = frames.recv_timeout(kFrameWait);
            if (got.status == prefetch::Received::Status::Ended) ended = true;
            if (got.status != prefetch::Received::Status::Item) continue;
            if (!*got.item) return fail(asd_error("ASD crop ffmpeg stream failed: " + got.item->error().technical_text()));
            frame = std::move(**got.item);
        }
        if (ended) break;

        const std::int64_t t = frame_time(first + i, config.fps);
        std::size_t shown = 0;
        // Counted over all buffers before one is handled, because the choice for a face depends on
        // how many are visible.
        for (const TrackBuf& buf : bufs) shown += visible(buf, t) ? 1 : 0;
        const bool silence = mask && !mask->is_speech(t);
        for (TrackBuf& buf : bufs) {
            if (!visible(buf, t)) continue;
            if (silence || shown == 1) {
                // Earlier crops are scored first so that the list stays in time order and the
                // buffer does not run on across a frame that was not cropped. The fixed scores, 0
                // in silence and 0.5 for the only visible face, need no crop of this frame.
                if (auto flushed = flush(buf, detector, mfcc, result); !flushed) return fail(std::move(flushed).error());
                result[buf.track_id].push_back({t, silence ? 0.0f : 0.5f});
                continue;
            }
            buf.crops.push_back(crop_face(*frame, config.side, box_at(buf.path, t), config.crop_margin));
            buf.stamps.push_back(t);
            if (buf.crops.size() >= config.window_frames)
                if (auto flushed = flush(buf, detector, mfcc, result); !flushed) return fail(std::move(flushed).error());
        }
        frames.recycle(std::move(*frame));
        // The counter is shared by the workers, so progress may be called from several threads at
        // once. It stays at 0.99 or below until analyze_with reports 1.0.
        const std::uint64_t done = counter.fetch_add(1) + 1;
        if (total > 0 && progress)
            progress(std::min(static_cast<double>(done) / static_cast<double>(total), 0.99));
    }

    // Once the chunk's count is reached the child may still have output to write and might not
    // exit by itself, so it is killed. Its exit status then reflects the kill and is ignored; it
    // counts only when the stream ended on its own.
    if (reached_count) child.kill();
    auto status = child.wait();
    if (!status) return unexpected(asd_error("waiting on ASD crop ffmpeg failed: " + status.error().technical_text()));
    if (!reached_count && !status->success())
        return unexpected(asd_error("ASD crop ffmpeg exited with " + exit_text(*status)));
    // Tracks whose last window was not full still hold crops here; without this their final scores
    // would be missing.
    for (TrackBuf& buf : bufs) TRY(flush(buf, detector, mfcc, result));
    return result;
}

// Plans the frames by ranges if there are some, else by the duration, else runs the proxy to its
// end. An empty list of ranges counts as none given. Every given track comes back, in the given
// order, even without scores.
Result<std::vector<SpeakerTrack>> analyze_with(const DetectorFactory& factory, std::span<const FaceTrack> tracks,
                                               const fs::path& proxy, const audio::Mfcc& mfcc,
                                               std::int64_t duration_ms,
                                               const std::optional<std::vector<chunking::Range>>& ranges,
                                               const std::optional<std::vector<speech::MsPair>>& speech_spans,
                                               const AsdConfig& config, const ProgressFn& progress) {
    std::optional<speech::SpeechMask> mask;
    if (speech_spans)
        mask = speech::SpeechMask::make(*speech_spans, static_cast<std::int64_t>(config.speech_pad_ms),
                                        static_cast<std::int64_t>(config.speech_gap_ms));
    const speech::SpeechMask* mask_ptr = mask ? &*mask : nullptr;
    const double fps = config.fps;

    std::vector<chunking::Span> spans;
    std::int64_t span_ms = 0;
    const bool with_ranges = ranges && !ranges->empty();
    if (with_ranges) {
        spans = frame_spans(*ranges, config.fps);
        for (const chunking::Range& r : *ranges) span_ms += std::max<std::int64_t>(r.end_ms - r.start_ms, 0);
    } else if (duration_ms >= 1) {
        // Rounded up so that a started frame interval counts: 1,010 ms at 25 fps is 25.25, so 26
        // frames.
        spans.push_back({0, static_cast<std::uint64_t>(std::ceil(static_cast<double>(duration_ms) / 1000.0 * fps))});
        span_ms = duration_ms;
    }

    std::vector<std::pair<std::size_t, ChunkResult>> results;
    std::atomic<std::uint64_t> counter{0};
    if (!with_ranges && duration_ms < 1) {
        // The whole proxy, until its stream ends.
        auto detector = TRY(factory(config::cpu::budget()));
        results.emplace_back(0, TRY(score_chunk(*detector, mfcc, mask_ptr, proxy, std::nullopt, tracks, config,
                                                counter, 0, progress)));
    } else {
        std::uint64_t total = 0;
        for (const chunking::Span& s : spans) total += s.length;
        if (total > 0) {
            // First asked without a cap, because finding the cap may mean building a detector,
            // which a single worker does not need. The cap can still bring the count below 2, and
            // then one detector runs with the whole CPU budget.
            std::uint64_t workers = chunking::worker_count(span_ms, 30'000, kWorkersEnv, std::nullopt);
            if (workers >= 2) {
                std::optional<std::uint64_t> cap;
                if (auto calibration = config::calibration::asd(); calibration && calibration->workers) {
                    cap = std::max<std::uint64_t>(*calibration->workers, 1);
                } else if (asd::stage_policy() == config::ort::GpuPolicy::Auto) {
                    // Builds and drops a detector just to have the device known; its error, if it
                    // gives one, is ignored here.
                    if (!config::ort::device()) (void)factory(1);
                    if (config::ort::device() == config::ort::Device::Gpu) cap = 3;
                }
                if (cap) workers = chunking::worker_count(span_ms, 30'000, kWorkersEnv, cap);
            }
            const std::vector<chunking::Span> chunks = chunking::plan_span_chunks(spans, workers);
            if (workers < 2) {
                auto detector = TRY(factory(config::cpu::budget()));
                for (std::size_t c = 0; c < chunks.size(); ++c)
                    results.emplace_back(c, TRY(score_chunk(*detector, mfcc, mask_ptr, proxy, chunks[c], tracks,
                                                            config, counter, total, progress)));
            } else {
                struct Outcome {
                    std::vector<std::pair<std::size_t, ChunkResult>> done;
                    std::optional<Error> error;
                };
                const std::size_t threads_wanted = std::min<std::size_t>(workers, chunks.size());
                // One slot per thread, sized before the threads start, so workers write without a
                // lock and their references stay valid.
                std::vector<Outcome> outcomes(threads_wanted);
                std::atomic<std::size_t> next{0};
                const auto work = [&](Outcome& outcome) {
                    try {
                        auto detector = factory(1);
                        if (!detector) {
                            outcome.error = std::move(detector).error();
                            return;
                        }
                        for (;;) {
                            // fetch_add gives each chunk index to one worker, and a worker with
                            // quick chunks simply draws more of them.
                            const std::size_t c = next.fetch_add(1);
                            if (c >= chunks.size()) return;
                            auto scored = score_chunk(**detector, mfcc, mask_ptr, proxy, chunks[c], tracks, config,
                                                      counter, total, progress);
                            if (!scored) {
                                outcome.error = std::move(scored).error();
                                // One failed worker fails the whole analysis, so its finished
                                // chunks are dropped. Other workers carry on, and the error is
                                // returned after the join.
                                outcome.done.clear();
                                return;
                            }
                            outcome.done.emplace_back(c, std::move(*scored));
                        }
                    } catch (...) {
                        outcome.error = asd_error("an active-speaker worker thread panicked");
                    }
                };
                std::vector<std::thread> threads;
                threads.reserve(threads_wanted);
                for (Outcome& outcome : outcomes) {
                    try {
                        // std::thread copies its arguments, hence std::ref. An exception must not
                        // leave this block before the join, since destroying a joinable
                        // std::thread ends the program.
                        threads.emplace_back(config::current_run::carried(work), std::ref(outcome));
                    } catch (const std::exception&) {
                        parallel::spawn_failed();
                    }
                }
                for (std::thread& t : threads) t.join();
                for (Outcome& outcome : outcomes)
                    if (outcome.error) return unexpected(std::move(*outcome.error));
                for (Outcome& outcome : outcomes)
                    for (auto& done : outcome.done) results.push_back(std::move(done));
                // Chunks finish in no fixed order. The merge below appends lists as they come, so
                // this sort is what puts a track's scores in chunk order.
                std::sort(results.begin(), results.end(),
                          [](const auto& a, const auto& b) { return a.first < b.first; });
            }
        }
    }

    std::map<std::uint64_t, std::vector<SpeakerScore>> merged;
    for (auto& [index, chunk_result] : results)
        for (auto& [track_id, list] : chunk_result) {
            std::vector<SpeakerScore>& into = merged[track_id];
            into.insert(into.end(), list.begin(), list.end());
        }
    if (progress) progress(1.0);

    std::vector<SpeakerTrack> out;
    out.reserve(tracks.size());
    for (const FaceTrack& track : tracks) {
        SpeakerTrack speaker{.track_id = track.id, .person_id = track.person_id};
        if (auto found = merged.find(track.id); found != merged.end()) speaker.scores = found->second;
        float sum = 0.0f;
        for (const SpeakerScore& s : speaker.scores) sum += s.speaking;
        // The fixed scores count too: 0.5, 0 and 1 give a mean of 0.5. The test for an empty list
        // avoids a division by zero.
        speaker.mean_score = speaker.scores.empty() ? 0.0f : sum / static_cast<float>(speaker.scores.size());
        out.push_back(std::move(speaker));
    }
    return out;
}

Result<std::vector<SpeakerTrack>> analyze(const fs::path& model, std::span<const FaceTrack> tracks,
                                          const fs::path& proxy, const audio::Mfcc& mfcc, std::int64_t duration_ms,
                                          const std::optional<std::vector<chunking::Range>>& ranges,
                                          const std::optional<std::vector<speech::MsPair>>& speech_spans,
                                          const AsdConfig& config, const ProgressFn& progress) {
    // model is captured by reference, which holds because the factory is used only inside the call
    // below. TRY unwraps the result so that the pointer to the concrete detector can convert to
    // one to the base class. The policy is read anew for each build.
    const DetectorFactory factory = [&model](std::size_t threads) -> Result<std::unique_ptr<ActiveSpeakerDetector>> {
        return TRY(LrAsdDetector::build_with(model, threads, asd::stage_policy()));
    };
    return analyze_with(factory, tracks, proxy, mfcc, duration_ms, ranges, speech_spans, config, progress);
}

}  // namespace vorlane::pipeline::active_speaker
