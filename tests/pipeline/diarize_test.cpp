// Speaker embedding and voice gender on generated tiny models, the voice
// assignment rules, diarization with a stand-in embedder, and the stage end
// to end on two espeak-ng voices (structure only: the models are random).

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>

#include "config/artifacts.h"
#include "config/assets.h"
#include "domain/transcript.h"
#include "pipeline/diarize/diarize.h"
#include "pipeline/diarize/speaker.h"
#include "pipeline/diarize/stage.h"
#include "support/testkit.h"

namespace vorlane::pipeline::diarize {
namespace {

using domain::diarize::Gender;
using domain::diarize::SegmentSpeaker;
using Labels = std::vector<std::uint32_t>;

// Kind and size go into the file name as well as the script's arguments, so each combination has a
// fixture of its own: model("gender", 2) is gender_2.onnx and cannot be mistaken for
// gender_3.onnx.
fs::path model(const std::string& kind, int size) {
    return test::generated_fixture("speaker_models.py", kind + "_" + std::to_string(size) + ".onnx",
                                   {kind, std::to_string(size)});
}

TEST(Speaker, EmbedderOnTinyModel) {
    auto embedder = CamPlusEmbedder::build(model("campplus", 16), 1);
    ASSERT_TRUE(embedder) << embedder.error().technical_text();
    // A clip too short to embed is no error: the call succeeds with an empty vector, which callers
    // must tell from a real embedding.
    auto none = (*embedder)->embed(std::vector<float>(79, 0.1f));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    // One second of a sine. It varies, unlike the constant clip further down, so the features are
    // not all zero and the result can be scaled to length 1.
    std::vector<float> tone(16000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(static_cast<float>(i) * 0.07f);
    auto e = (*embedder)->embed(tone);
    ASSERT_TRUE(e) << e.error().technical_text();
    ASSERT_EQ(e->size(), 16u);
    double norm = 0;
    for (float v : *e) norm += double{v} * v;
    EXPECT_NEAR(norm, 1.0, 1e-5);

    // A constant clip has all features zero, so the model gives zeros, which stay zeros.
    auto zero = (*embedder)->embed(std::vector<float>(1600, 0.2f));
    ASSERT_TRUE(zero);
    // Compared exactly. A zero vector has no length to divide by; a plain division would give NaN,
    // which equals nothing and would fail here.
    EXPECT_EQ(*zero, std::vector<float>(16, 0.0f));

    // A missing model shows when the embedder is built, not at the first clip, and the message
    // names the file.
    auto missing = CamPlusEmbedder::build("/nonexistent/campplus_sv_zh_en_16k.onnx", 1);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text().starts_with("onnxruntime: ")) << missing.error().text();
    EXPECT_NE(missing.error().text().find("campplus_sv_zh_en_16k.onnx"), std::string::npos) << missing.error().text();
}

TEST(Speaker, GenderClassifierAndRule) {
    // Two logits and three must give the same answer, so a third output takes no share of the
    // probability.
    for (int logits : {2, 3}) {
        auto classifier = EcapaGenderClassifier::create(model("gender", logits));
        ASSERT_TRUE(classifier) << classifier.error().technical_text();
        // Mean square 0.01 gives logits 0.4, -0.4.
        auto p = (*classifier)->classify(std::vector<float>(1000, 0.1f));
        ASSERT_TRUE(p) << p.error().technical_text();
        // The softmax of 0.4 and -0.4: e^0.4 / (e^0.4 + e^-0.4) = 1 / (1 + e^-0.8), about 0.69.
        EXPECT_NEAR((*p)[0], 1.0 / (1.0 + std::exp(-0.8)), 1e-5);
        EXPECT_NEAR((*p)[0] + (*p)[1], 1.0, 1e-6);
        // One sample under the minimum of 512. This is an error here, while
        // classify_speaker_genders() below turns such clips into Unknown.
        auto short_clip = (*classifier)->classify(std::vector<float>(511, 0.1f));
        ASSERT_FALSE(short_clip);
        EXPECT_EQ(short_clip.error().text(), "gender: clip too short (511 samples < 512)");
    }
    // A model with a single output can still be created; the number of logits is only found wrong
    // when a clip is classified.
    auto one = EcapaGenderClassifier::create(model("gender", 1));
    ASSERT_TRUE(one);
    auto few = (*one)->classify(std::vector<float>(1000, 0.1f));
    ASSERT_FALSE(few);
    EXPECT_EQ(few.error().text(), "gender: expected 2 logits, got 1");

    // Male probability first, female second. The larger one must be clear enough: 0.6 decides,
    // 0.55 does not. A NaN on one side gives Unknown even though the other side is 0.9.
    const std::tuple<double, double, Gender> rules[] = {{0.55, 0.45, Gender::Unknown}, {0.6, 0.4, Gender::Male},
                                                        {0.4, 0.6, Gender::Female},    {0.5, 0.5, Gender::Unknown},
                                                        {NAN, 0.9, Gender::Unknown}};
    for (const auto& [m, f, g] : rules) EXPECT_EQ(gender_of(m, f), g) << m << " " << f;
}

TEST(Speaker, GendersPerSpeaker) {
    // Loud stretches read as male with the tiny model, quiet ones as unsure.
    std::vector<float> samples(16000 * 10, 0.0f);
    // Fills the first four seconds, just the stretch that speaker 2's two segments cover.
    // Everything after it stays silent, including speaker 3's second.
    for (std::size_t i = 0; i < 16000 * 4; ++i) samples[i] = (i % 2 ? 0.4f : -0.4f);
    // Start, end and speaker, times in ms. At 16 samples per ms speaker 1 has clips of 320 and 160
    // samples, which stay under 512 even when added up. Speaker 0 means nobody and gets no entry.
    // The result below lists speakers by first appearance (2, 1, 3), not by number.
    const std::vector<SegmentSpeaker> segments{
        {0, 2000, 2}, {2000, 4000, 2}, {4000, 4020, 1}, {5000, 5010, 1}, {6000, 6000, 0}, {8000, 9000, 3}};
    auto infos = classify_speaker_genders(model("gender", 2), segments, samples, 16000);
    ASSERT_TRUE(infos) << infos.error().technical_text();
    // Speaker 1's clips are under 512 samples: unknown; speaker 3 is silent: 0.5/0.5.
    EXPECT_EQ(*infos, (std::vector<domain::diarize::SpeakerInfo>{
                          {2, Gender::Male}, {1, Gender::Unknown}, {3, Gender::Unknown}}));

    auto none = classify_speaker_genders("/nonexistent.onnx", {{0, 1000, 0}}, samples, 16000);
    ASSERT_TRUE(none);  // no speakers: the model is not even loaded
    EXPECT_TRUE(none->empty());
    // With real speakers in the list the model is needed, so the same bad path is now an error.
    EXPECT_FALSE(classify_speaker_genders("/nonexistent.onnx", segments, samples, 16000));
}

TEST(Assign, VoicesNeedSixSecondsOfAnchors) {
    // All three have length 1, so their dot product is the cosine: ab has 0.8 with a and 0.6 with
    // b, and so belongs to voice A when both exist.
    const std::vector<float> a{1, 0}, b{0, 1}, ab{0.8f, 0.6f};
    // Voice A: 4 anchors of 2 s; voice B: anchors totalling 5.9 s or 6 s.
    for (float last : {1.9f, 2.0f}) {
        // The odd places up to 5 are voice B, weighing 2 + 2 + last seconds. The final embedding
        // is empty and cannot be compared with anything: in both rounds it gets a label of its own
        // after the voices, 1 when only A exists and 2 when B does too.
        const std::vector<std::vector<float>> emb{a, b, a, b, a, b, a, ab, {}};
        const std::vector<float> w{2, 2, 2, 2, 2, last, 2, 0.5f, 3};
        const Labels labels = assign::assign_speakers(emb, w, 0.3f);
        if (last < 2.0f)  // B is no voice: everything joins A
            EXPECT_EQ(labels, (Labels{0, 0, 0, 0, 0, 0, 0, 0, 1}));
        else
            EXPECT_EQ(labels, (Labels{0, 1, 0, 1, 0, 1, 0, 0, 2}));
    }
    // Only short segments: plain clustering with the threshold.
    EXPECT_EQ(assign::assign_speakers({a, b, a}, {1, 1, 1}, 0.3f), (Labels{0, 1, 0}));

    // Unset or unreadable text gives the default 0.3. Numbers out of range are moved to the nearer
    // end, 0.01 to 0.05 and 2 to 0.9, and blanks around a number are ignored.
    const std::pair<std::optional<std::string>, float> cases[] = {
        {std::nullopt, 0.3f}, {"0.01", 0.05f}, {"2", 0.9f}, {"abc", 0.3f}, {" 0.42 ", 0.42f}};
    for (const auto& [value, want] : cases) {
        test::ScopedEnv env("VORLANE_DIARIZE_THRESHOLD", value);
        EXPECT_EQ(threshold_from_env(), want);
    }
}

// Embeds a clip as the sign of its mean: two clear voices.
class SignEmbedder : public SpeakerEmbedder {
public:
    Result<std::vector<float>> embed(std::span<const float> samples) override {
        // Under 80 samples, 5 ms at 16 kHz, there is no embedding. The plan's segment of 2 ms is
        // only 32 samples long.
        if (samples.size() < 80) return std::vector<float>{};
        double sum = 0;
        for (float s : samples) sum += s;
        // The two vectors are at right angles, so the voices have cosine 0 and clustering keeps
        // them apart. Silence sums to 0 and counts as the positive voice.
        return sum >= 0 ? std::vector<float>{1, 0} : std::vector<float>{0, 1};
    }
};

// Runs one plan with 1, 3 and 50 workers, the last being more than there are segments. The
// numbering must not depend on how the segments are divided or which worker ends first.
TEST(Diarize, NumbersSpeakersByFirstAppearanceInAnyBlocking) {
    std::vector<float> samples(16000 * 30, 0.0f);
    domain::transcript::Transcript transcript;
    // Negative voice first, then positive; one segment beyond the audio and
    // one of 2 ms get no speaker.
    const std::vector<std::tuple<std::int64_t, std::int64_t, float>> plan{
        {0, 3000, -0.5f}, {3000, 6000, 0.5f}, {6000, 9000, -0.5f}, {9000, 12000, 0.5f}, {12000, 12002, 0.5f},
        {12100, 15000, -0.5f}, {15000, 18000, 0.5f}, {40000, 41000, 0.5f}};
    for (const auto& [s, e, v] : plan) {
        // 16 samples per ms. The min() keeps writes inside the 30 s of audio: the segment at 40000
        // ms would start at sample 640000 of 480000, so its loop does not run at all.
        for (std::int64_t i = s * 16; i < std::min<std::int64_t>(e * 16, static_cast<std::int64_t>(samples.size())); ++i)
            samples[static_cast<std::size_t>(i)] = v;
        transcript.segments.push_back({"x", s, e, {}});
    }
    // Each call hands out a new embedder, owned by the caller, so workers need not share one.
    const EmbedderFactory factory = [] { return Result<std::unique_ptr<SpeakerEmbedder>>(std::make_unique<SignEmbedder>()); };
    for (const char* workers : {"1", "3", "50"}) {
        test::ScopedEnv env("VORLANE_DIARIZE_WORKERS", workers);
        std::vector<double> progress;
        std::mutex mutex;
        auto out = analyze(factory, transcript, samples, 16000, [&](double f) {
            // The callback can come from several workers at once, and push_back on a shared vector
            // needs the lock.
            std::lock_guard lock(mutex);
            progress.push_back(f);
        });
        ASSERT_TRUE(out) << out.error().technical_text();
        std::vector<std::uint64_t> speakers;
        for (const auto& s : *out) speakers.push_back(s.speaker);
        // The negative voice speaks first and so is 1, whatever label clustering gave it. The 2 ms
        // segment and the one beyond the audio keep their places in the list with speaker 0.
        EXPECT_EQ(speakers, (std::vector<std::uint64_t>{1, 2, 1, 2, 0, 1, 2, 0})) << workers;
        EXPECT_EQ((*out)[7].start_ms, 40000);
        EXPECT_EQ(progress.back(), 1.0);
        // One report for each segment, those without a speaker included, and one more: 9 calls for
        // 8 segments, the last of them exactly 1.0.
        EXPECT_EQ(progress.size(), plan.size() + 1);
    }

    const EmbedderFactory failing = [] {
        return Result<std::unique_ptr<SpeakerEmbedder>>(unexpected(Error::diarize("onnxruntime: no model")));
    };
    // The factory's own error must come out unchanged, and an empty progress callback must be
    // accepted.
    auto failed = analyze(failing, transcript, samples, 16000, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "onnxruntime: no model");

    // A transcript without segments is a success with an empty list, not an error.
    auto empty = analyze(factory, {}, samples, 16000, {});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// Two espeak-ng voices, 16 kHz mono.
fs::path two_voices() {
    // Made once and then kept in the cache directory, so later runs skip the speech synthesis.
    const fs::path path = test::cache_dir() / "diarize_two_voices.wav";
    if (fs::exists(path)) return path;
    fs::create_directories(path.parent_path());
    // Parallel test processes may make this file at once: each works on its
    // own temporary files, and the rename is atomic.
    const std::string own = path.string() + "." + std::to_string(::getpid());
    const fs::path a = own + ".a.wav", b = own + ".b.wav", part = own + ".part.wav";
    const auto r1 = test::run_command({"espeak-ng", "-v", "en+m3", "-w", a.string(),
                                      "The first speaker talks about the weather and the long road home."});
    const auto r2 = test::run_command({"espeak-ng", "-v", "en+f3", "-p", "80", "-w", b.string(),
                                      "Then another voice answers with a question about the train."});
    // The concat filter plays the clips one after the other, not on top of each other, so no
    // moment has both voices.
    const auto mix = test::run_command({"ffmpeg", "-v", "error", "-y", "-i", a.string(), "-i", b.string(),
                                       "-filter_complex", "[0:a][1:a]concat=n=2:v=0:a=1", "-ar", "16000", "-ac", "1",
                                       "-c:a", "pcm_s16le", part.string()});
    // Checked before the rename: a half-made file under the final name would pass the exists()
    // test above and be used by every later run.
    if (r1.exit_code != 0 || r2.exit_code != 0 || mix.exit_code != 0)
        throw std::runtime_error("speech generation failed: " + r1.err + r2.err + mix.err);
    fs::rename(part, path);
    fs::remove(a);
    fs::remove(b);
    return path;
}

// Gives each test a temporary tree with its own artifact and asset roots. Both roots are
// process-wide, so they are reset before and after. The models are not installed by SetUp(), which
// lets a test see the failure without them first.
class DiarizeStage : public ::testing::Test {
protected:
    static constexpr const char* kVideo = "3e4f5a6b-7c8d-4e9f-8a0b-1c2d3e4f5a6b";
    void SetUp() override {
        config::artifacts::reset_root_for_testing();
        config::artifacts::set_root(dir_ / "artifacts");
        config::assets::reset_root_for_testing();
        config::assets::set_root(dir_ / "assets");
    }
    void TearDown() override {
        config::artifacts::reset_root_for_testing();
        config::assets::reset_root_for_testing();
    }
    // Copies the tiny models to the production names that config::assets::model() resolves. It
    // needs the asset root from SetUp(), and the directory must exist because copy_file does not
    // create it.
    void install_models() {
        fs::create_directories(dir_ / "assets" / "models");
        fs::copy_file(model("campplus", 16), config::assets::model(kEmbeddingModel));
        fs::copy_file(model("gender", 2), config::assets::model(kGenderModel));
    }
    test::TempDir dir_{"vorlane-diarize"};
};

TEST_F(DiarizeStage, TwoVoicesEndToEnd) {
    const fs::path wav = two_voices();
    // The failures are provoked in the order in which the stage looks for its inputs: transcript,
    // audio, model. Each step supplies the input missed before, so only one thing is wrong at a
    // time.
    auto no_transcript = pipeline::diarize::run_with(kVideo, wav, {});
    ASSERT_FALSE(no_transcript);
    EXPECT_EQ(no_transcript.error().text(), "no transcript for video — run transcribe first");

    domain::transcript::Transcript transcript{.language = "en", .segments = {}};
    // Four segments of 1.5 s from 0 to 6 s. The one added next lies far behind the end of the
    // audio and must come out with speaker 0.
    for (std::int64_t s = 0; s < 6000; s += 1500) transcript.segments.push_back({"words", s, s + 1500, {}});
    transcript.segments.push_back({"past the end", 90'000, 91'000, {}});
    ASSERT_TRUE(config::artifacts::write_json(*config::ids::VideoId::parse(kVideo), config::artifacts::ArtifactKind::Transcript,
                                              domain::transcript::TranscriptFile{1, transcript}));

    auto no_wav = pipeline::diarize::run_with(kVideo, dir_ / "absent.wav", {});
    ASSERT_FALSE(no_wav);
    EXPECT_EQ(no_wav.error().text(),
              "audio wav missing (" + (dir_ / "absent.wav").string() + ") — run extract_audio first");

    auto no_model = pipeline::diarize::run_with(kVideo, wav, {});
    ASSERT_FALSE(no_model);
    EXPECT_NE(no_model.error().text().find(kEmbeddingModel), std::string::npos) << no_model.error().text();
    // A failed run must not leave an artifact that a later stage could take for a result.
    EXPECT_FALSE(config::artifacts::exists(*config::ids::VideoId::parse(kVideo), config::artifacts::ArtifactKind::Diarize));

    install_models();
    auto out = pipeline::diarize::run_with(kVideo, wav, {});
    ASSERT_TRUE(out) << out.error().technical_text();
    auto stored = config::artifacts::read_json<domain::diarize::DiarizationAnalysis>(*config::ids::VideoId::parse(kVideo), config::artifacts::ArtifactKind::Diarize);
    // Two layers: the read can fail, or succeed with nothing stored. Both must be ruled out before
    // the double dereference below.
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(**stored, *out);
    EXPECT_EQ(out->model, "CAM++-sv_zh_en_16k");
    ASSERT_EQ(out->segments.size(), transcript.segments.size());
    EXPECT_EQ(out->segments.back().speaker, 0u);
    EXPECT_EQ(out->segments.front().speaker, 1u);
    // Numbers are contiguous from 1 and each speaker has a gender entry.
    std::uint64_t seen = 0;
    // A speaker may be at most one above the highest so far: 1, 2, 1 passes and 1, 3 fails. The
    // models are random, so how many speakers are found is left open.
    for (const auto& s : out->segments) {
        EXPECT_LE(s.speaker, seen + 1);
        seen = std::max(seen, s.speaker);
    }
    EXPECT_EQ(out->speaker_count, seen);
    EXPECT_EQ(out->speakers.size(), seen);
}

}  // namespace
}  // namespace vorlane::pipeline::diarize
