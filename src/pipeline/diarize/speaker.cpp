/*
 * Reads speech from WAV files and runs the two voice models on it. Both model classes open their
 * session through open_session and run it through run_once, which turn ONNX Runtime exceptions
 * into error results. The embedder feeds filterbank features to its model, the gender classifier
 * the raw samples. classify_speaker_genders works on segments that already carry speaker numbers,
 * so it comes after diarization.
 */
#include "pipeline/diarize/speaker.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "config/ort.h"
#include "config/should_stop.h"
#include "pipeline/wav/wav.h"

namespace vorlane::pipeline::diarize {

using domain::diarize::Gender;
using domain::diarize::SegmentSpeaker;
using domain::diarize::SpeakerInfo;

namespace {

Error ort_error(const std::string& text) { return Error::diarize("onnxruntime: " + text); }

// The two texts are the error messages for a model without inputs or outputs, so that each caller
// can name its own model.
Result<NamedSession> open_session(const fs::path& model, std::optional<std::size_t> threads,
                                  const char* no_input, const char* no_output) {
    auto built = config::ort::build_session_on(model, threads, config::ort::GpuPolicy::Disabled, {});
    if (!built) return unexpected(ort_error(built.error()));
    NamedSession named;
    named.session = std::move(built->session);
    // The session builder reports failure in its result, but the queries on the session throw.
    try {
        Ort::AllocatorWithDefaultOptions allocator;
        if (named.session.GetInputCount() == 0) return unexpected(Error::diarize(no_input));
        if (named.session.GetOutputCount() == 0) return unexpected(Error::diarize(no_output));
        // The allocated name is freed at the end of this statement, so it is copied into the
        // string that run_once later points to.
        named.input = named.session.GetInputNameAllocated(0, allocator).get();
        named.output = named.session.GetOutputNameAllocated(0, allocator).get();
    } catch (const Ort::Exception& e) {
        return unexpected(ort_error(e.what()));
    }
    return named;
}

// Runs the session on one float tensor and gives the named output's values.
Result<std::vector<float>> run_once(NamedSession& named, std::span<float> data, std::span<const std::int64_t> shape) {
    try {
        const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        // The tensor wraps the caller's buffer without copying it, so data must stay alive until
        // Run returns, and the shape's product must match its size.
        Ort::Value input = Ort::Value::CreateTensor<float>(memory, data.data(), data.size(), shape.data(), shape.size());
        const char* in_name = named.input.c_str();
        const char* out_name = named.output.c_str();
        auto outputs = named.session.Run(Ort::RunOptions{nullptr}, &in_name, &input, 1, &out_name, 1);
        const Ort::Value& out = outputs.at(0);
        const std::size_t count = out.GetTensorTypeAndShapeInfo().GetElementCount();
        const float* values = out.GetTensorData<float>();
        // The values belong to outputs, which is destroyed on return, so they are copied out.
        return std::vector<float>(values, values + count);
    } catch (const Ort::Exception& e) {
        return unexpected(ort_error(e.what()));
    } catch (const std::exception& e) {
        return unexpected(ort_error(e.what()));
    }
}

}  // namespace

Result<std::vector<float>> read_wav_16k_mono(const fs::path& path) {
    auto reader = wav::Reader::open(path);
    if (!reader) return unexpected(Error::diarize("open wav " + path.string() + ": " + reader.error()));
    // A header with 0 channels is read as mono, which also keeps the divisions below defined.
    const std::size_t channels = std::max<std::size_t>(reader->format().channels, 1);
    std::vector<float> mono;
    mono.reserve(reader->declared_samples() / channels);
    std::vector<float> block(1 << 16);
    // These live outside the read loop because a block may end inside a frame. With 3 channels, a
    // full block of 65536 samples holds 21845 frames and one sample over, which joins the next
    // block.
    float sum = 0.0f;
    std::size_t gathered = 0;
    while (const std::size_t n = reader->read(block)) {
        for (std::size_t i = 0; i < n; ++i) {
            sum += block[i];
            // Only a complete frame is pushed, so leftover samples at the end of the file are
            // dropped.
            if (++gathered < channels) continue;
            mono.push_back(sum / static_cast<float>(channels));
            sum = 0.0f;
            gathered = 0;
        }
    }
    // A read of 0 samples ends the loop both at the end of the file and on failure; only the error
    // text tells them apart.
    if (!reader->error().empty()) return unexpected(Error::diarize("read wav: " + reader->error()));
    return mono;
}

Result<std::unique_ptr<CamPlusEmbedder>> CamPlusEmbedder::build(const fs::path& model,
                                                                std::optional<std::size_t> intra_threads) {
    auto embedder = std::unique_ptr<CamPlusEmbedder>(new CamPlusEmbedder());
    embedder->named_ = TRY(open_session(model, intra_threads, "CAM++ model has no input", "CAM++ model has no output"));
    return embedder;
}

// Uses the session held in named_, while fbank_ is only read. The result has unit length so that
// diarization can compare voices with a plain dot product.
Result<std::vector<float>> CamPlusEmbedder::embed(std::span<const float> samples) {
    const std::vector<fbank::Frame> frames = fbank_.features(samples);
    // A clip too short for a frame is not an error. The empty vector tells the caller that there
    // is no voice to compare.
    if (frames.empty()) return std::vector<float>{};
    std::vector<float> flat;
    flat.reserve(frames.size() * fbank::kMels);
    for (const fbank::Frame& f : frames) flat.insert(flat.end(), f.begin(), f.end());
    // One clip, its frames, then the mel bands, matching the row-by-row order in which flat was
    // filled.
    const std::int64_t shape[] = {1, static_cast<std::int64_t>(frames.size()), static_cast<std::int64_t>(fbank::kMels)};
    std::vector<float> embedding = TRY(run_once(named_, flat, shape));
    double norm = 0.0;
    for (float v : embedding) norm += double{v} * v;
    // Dividing by a zero length would fill the embedding with NaN.
    if (norm > 0.0) {
        const double length = std::sqrt(norm);
        for (float& v : embedding) v = static_cast<float>(v / length);
    }
    return embedding;
}

Result<std::unique_ptr<EcapaGenderClassifier>> EcapaGenderClassifier::create(const fs::path& model) {
    auto classifier = std::unique_ptr<EcapaGenderClassifier>(new EcapaGenderClassifier());
    classifier->named_ = TRY(open_session(model, std::nullopt, "gender model has no input", "gender model has no output"));
    return classifier;
}

Result<std::array<float, 2>> EcapaGenderClassifier::classify(std::span<const float> samples) {
    if (samples.size() < kMinGenderSamples)
        return unexpected(Error::diarize("gender: clip too short (" + std::to_string(samples.size()) + " samples < " +
                                         std::to_string(kMinGenderSamples) + ")"));
    // run_once takes a mutable buffer, as the tensor does, so the read-only samples are copied.
    std::vector<float> data(samples.begin(), samples.end());
    const std::int64_t shape[] = {1, static_cast<std::int64_t>(data.size())};
    const std::vector<float> logits = TRY(run_once(named_, data, shape));
    if (logits.size() < 2)
        return unexpected(Error::diarize("gender: expected 2 logits, got " + std::to_string(logits.size())));
    // Subtracting the larger logit makes the largest exponential 1, so big logits cannot overflow.
    // Logits 2 and 0 give 1 and 0.135, hence 0.88 and 0.12.
    const float m = std::max(logits[0], logits[1]);
    const float e0 = std::exp(logits[0] - m), e1 = std::exp(logits[1] - m);
    return std::array<float, 2>{e0 / (e0 + e1), e1 / (e0 + e1)};
}

Gender gender_of(double male, double female) {
    const double stronger = std::max(male, female);
    // NaN is tested by name because std::max returns its first argument when the second is NaN, so
    // 0.7 and NaN would pass the threshold. Means of 0.55 and 0.45 give Unknown.
    if (std::isnan(male) || std::isnan(female) || !(stronger >= 0.6)) return Gender::Unknown;
    return female > male ? Gender::Female : Gender::Male;
}

Result<std::vector<SpeakerInfo>> classify_speaker_genders(const fs::path& gender_model,
                                                          const std::vector<SegmentSpeaker>& segments,
                                                          std::span<const float> samples, std::uint32_t sample_rate) {
    // Collects each speaker once in order of appearance, which is also the order of the result.
    // Speaker 0 marks segments without usable audio and gets no entry.
    std::vector<std::uint64_t> speakers;
    for (const SegmentSpeaker& s : segments)
        if (s.speaker != 0 && std::find(speakers.begin(), speakers.end(), s.speaker) == speakers.end())
            speakers.push_back(s.speaker);
    std::vector<SpeakerInfo> out;
    if (speakers.empty()) return out;

    // Loaded once, after the check for speakers, and shared by all of them in turn.
    auto classifier = TRY(EcapaGenderClassifier::create(gender_model));
    const auto duration = [](const SegmentSpeaker& s) { return std::max<std::int64_t>(s.end_ms - s.start_ms, 0); };
    for (std::uint64_t speaker : speakers) {
        std::vector<SegmentSpeaker> own;
        for (const SegmentSpeaker& s : segments)
            if (s.speaker == speaker) own.push_back(s);
        // Longest first. The stable sort keeps equally long segments in their given order, so the
        // choice of five is repeatable.
        std::stable_sort(own.begin(), own.end(),
                         [&](const SegmentSpeaker& a, const SegmentSpeaker& b) { return duration(a) > duration(b); });
        if (own.size() > 5) own.resize(5);

        double male = 0.0, female = 0.0, weight = 0.0;
        for (const SegmentSpeaker& s : own) {
            if (config::should_stop()) return unexpected(Error::diarize("aborted: interrupted"));
            const std::size_t a = static_cast<std::size_t>(std::max<std::int64_t>(s.start_ms, 0)) * sample_rate / 1000;
            const std::size_t b =
                std::min(samples.size(), static_cast<std::size_t>(std::max<std::int64_t>(s.end_ms, 0)) * sample_rate / 1000);
            // The start is not capped to the clip, so a segment that begins past its end is caught
            // here, before subspan, along with empty and reversed ones.
            if (a >= b) continue;
            auto p = classifier->classify(samples.subspan(a, b - a));
            // A failed segment, for example one under kMinGenderSamples, adds neither probability
            // nor weight, so the mean covers classified segments only.
            if (!p) continue;
            const double seconds = static_cast<double>(duration(s)) / 1000.0;
            // Longer segments count for more: 0.9 male over 4 s and 0.5 over 1 s give 4.1 / 5 =
            // 0.82.
            male += (*p)[0] * seconds;
            female += (*p)[1] * seconds;
            weight += seconds;
        }
        // A weight of 0 means that nothing was classified. The speaker still gets an entry, and
        // the division is avoided.
        out.push_back({speaker, weight > 0.0 ? gender_of(male / weight, female / weight) : Gender::Unknown});
    }
    return out;
}

}  // namespace vorlane::pipeline::diarize
