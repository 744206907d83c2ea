/*
 * Pins the JSON forms of the diarization, peaks and waveform records, and the rule that gives
 * transcript segments their speakers. The read tables go through `check_read_cases`, which
 * compares the text reader with the parsed-value reader, and `rewrite` shows that a record read
 * from text is written back the same. The exact comparisons depend on key order and spacing, so
 * the sample texts must be kept in the form the writer produces.
 */
#include "domain/diarize.h"
#include "domain/peaks.h"

#include "analysis_read_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace vorlane::domain::diarize;
using namespace vorlane::domain::peaks;
using vorlane::testing::check_read_cases;
using vorlane::testing::rewrite;
namespace json = vorlane::json;

// Three segments, the middle one with speaker 0, which has no entry in `speakers`. The pairing
// test below relies on both facts.
const std::string kDiarization =
    R"({"video_id":"v1","model":"CAM++-sv_zh_en_16k","speaker_count":2,"segments":[)"
    R"({"start_ms":0,"end_ms":1200,"speaker":1},{"start_ms":1500,"end_ms":1900,"speaker":0},)"
    R"({"start_ms":2000,"end_ms":2600,"speaker":2}],"speakers":[{"speaker":1,"gender":"female"},)"
    R"({"speaker":2,"gender":"unknown"}]})";

TEST(DiarizationJson, ReadCases) {
    // Works on a copy, so the shared sample stays whole. The piece must occur in the text exactly
    // as spelled: `erase` throws when `find` returns npos.
    auto without = [](std::string text, const std::string& piece) {
        text.erase(text.find(piece), piece.size());
        return text;
    };
    // The "covered" case swaps the opening brace for one followed by the extra key, which shows
    // that a key the record does not know is skipped.
    check_read_cases<DiarizationAnalysis>({
        {"complete", kDiarization, ""},
        {"extra covered key", R"({"covered":[],)" + kDiarization.substr(1), ""},
        {"no speaker_count", without(kDiarization, R"("speaker_count":2,)"), "missing field `speaker_count`"},
        {"no video_id", without(kDiarization, R"("video_id":"v1",)"), "missing field `video_id`"},
        {"no model", without(kDiarization, R"("model":"CAM++-sv_zh_en_16k",)"), "missing field `model`"},
        {"no speakers", R"({"video_id":"v","model":"m","speaker_count":0,"segments":[]})",
         "missing field `speakers`"},
        {"no segments", R"({"video_id":"v","model":"m","speaker_count":0,"speakers":[]})",
         "missing field `segments`"},
        {"gender failed: no speakers", R"({"video_id":"v","model":"m","speaker_count":1,"segments":[)"
                                       R"({"start_ms":0,"end_ms":1,"speaker":1}],"speakers":[]})",
         ""},
        {"capitalised gender", R"({"video_id":"v","model":"m","speaker_count":1,"segments":[],)"
                               R"("speakers":[{"speaker":1,"gender":"Male"}]})",
         "unknown variant `Male`, expected one of `male`, `female`, `unknown`"},
        {"negative speaker", R"({"video_id":"v","model":"m","speaker_count":1,"segments":[)"
                             R"({"start_ms":0,"end_ms":1,"speaker":-1}],"speakers":[]})",
         "invalid value: integer `-1`, expected u64"},
        {"repeated key", R"({"video_id":"v","video_id":"w"})", "duplicate field `video_id`"},
    });
    EXPECT_EQ(rewrite<DiarizationAnalysis>(kDiarization), kDiarization);
}

TEST(DiarizationJson, SegmentsPairWithTheTranscriptOnlyWhenTheCountsMatch) {
    auto diarization = *json::read_text<DiarizationAnalysis>(kDiarization);
    using Speakers = std::vector<std::optional<std::uint64_t>>;
    // Three segments for three lines, so they pair by position: 1, then nothing for speaker 0,
    // then 2.
    EXPECT_EQ(segment_speakers(&diarization, 3), (Speakers{1u, std::nullopt, 2u}));
    // Four lines against three segments cannot be paired, so no line gets a speaker, not even the
    // first three. The parentheses matter: `Speakers(4)` is four empty entries, while
    // `Speakers{4}` would be one entry holding 4.
    EXPECT_EQ(segment_speakers(&diarization, 4), (Speakers(4)));
    EXPECT_EQ(segment_speakers(&diarization, 2), (Speakers(2)));
    // A missing diarization gives the same shape as a mismatch, one empty entry per line.
    EXPECT_EQ(segment_speakers(nullptr, 2), (Speakers(2)));
}

TEST(PeaksJson, ReadCases) {
    const std::string summary = R"({"video_id":"v1","sample_rate":16000,"hop_ms":20,"frame_count":1500,)"
                                R"("duration_ms":30000,"silence_spans":[{"start_ms":1000,"end_ms":1400}]})";
    // 4294967296 is 2^32, one more than a u32 can hold. `20.0` is refused although it is a whole
    // number, because the integer fields go by how the number is written.
    check_read_cases<PeaksSummary>({
        {"complete", summary, ""},
        {"empty silence spans", R"({"video_id":"v","sample_rate":1,"hop_ms":20,"frame_count":0,"duration_ms":0,)"
                                R"("silence_spans":[]})",
         ""},
        {"no silence spans", R"({"video_id":"v","sample_rate":1,"hop_ms":20,"frame_count":0,"duration_ms":0})",
         "missing field `silence_spans`"},
        {"sample rate beyond u32", R"({"video_id":"v","sample_rate":4294967296,"hop_ms":20,"frame_count":0,)"
                                   R"("duration_ms":0,"silence_spans":[]})",
         "expected u32"},
        {"hop as a float", R"({"video_id":"v","sample_rate":1,"hop_ms":20.0,"frame_count":0,"duration_ms":0,)"
                           R"("silence_spans":[]})",
         "invalid type: floating point `20.0`, expected u32"},
    });
    EXPECT_EQ(rewrite<PeaksSummary>(summary), summary);
}

TEST(PeaksJson, WaveformWritesItsPeaksAsShortFloats) {
    Waveform waveform{3, 0, 60, {0.0f, 0.1f, 1.0f}};
    // The peaks are floats and must be written with the fewest digits that give the same float
    // back. Widened to double first, 0.1f would come out as 0.10000000149011612.
    EXPECT_EQ(json::write(waveform), R"({"width":3,"start_ms":0,"end_ms":60,"peaks":[0.0,0.1,1.0]})");
    EXPECT_EQ(json::write(Waveform{}), R"({"width":0,"start_ms":0,"end_ms":0,"peaks":[]})");
}

}  // namespace
