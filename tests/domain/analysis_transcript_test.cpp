/*
 * Pins the JSON forms of the transcript, its version stamp, the user's edits, the export format
 * names and the views built around a transcript. Malformed and unusual input goes through
 * `check_read_cases`, while the written form is compared as exact text, so key order, nulls and
 * empty maps are part of what is checked. `kSegments` and `sample()` supply the same two-segment
 * transcript to the writing tests, and a change to that text reaches all of them.
 */
#include "domain/transcript.h"
#include "domain/transcript_edit.h"

#include "analysis_read_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace vorlane::domain::transcript;
using namespace vorlane::domain::transcript_edit;
using vorlane::testing::check_read_cases;
using vorlane::testing::rewrite;
namespace json = vorlane::json;
namespace domain = vorlane::domain;

// Kept in the writer's key order and without spaces, since it is compared with written output. The
// second segment has an empty word list, which must still be written as `[]`.
const std::string kSegments =
    R"([{"text":"Hello there.","start_ms":0,"end_ms":1200,"words":[)"
    R"({"word":"Hello","start_ms":0,"end_ms":500,"probability":0.9},)"
    R"({"word":"there.","start_ms":500,"end_ms":1200,"probability":0.75}]},)"
    R"({"text":"Bye.","start_ms":1500,"end_ms":1900,"words":[]}])";

// Dereferences the result without a check, so the text built here must stay readable as a
// `Transcript`.
Transcript sample() { return *json::read_text<Transcript>(R"({"language":"english","segments":)" + kSegments + "}"); }

TEST(TranscriptJson, FileFormCarriesTheStampFirstAndThePageFormNone) {
    // The stamp is wrapped around the transcript, yet its keys end up in one flat object with
    // `version` first. The plain form below differs by that key alone.
    EXPECT_EQ(json::write(TranscriptFile{kTranscriptFileVersion, sample()}),
              R"({"version":1,"language":"english","segments":)" + kSegments + "}");
    EXPECT_EQ(json::write(sample()), R"({"language":"english","segments":)" + kSegments + "}");
}

TEST(TranscriptJson, ReadCases) {
    // A `Transcript` can be read straight from the file form because the version key is skipped.
    // Fields have no defaults here: even an empty word list has to be spelled out. The "cut short"
    // text does not parse into a value either, so that case checks the text reader alone.
    check_read_cases<Transcript>({
        {"file form: version is skipped", R"({"version":1,"language":"en","segments":[]})", ""},
        {"no version", R"({"language":"en","segments":)" + kSegments + "}", ""},
        {"no segments", R"({"version":1,"language":"en"})", "missing field `segments`"},
        {"no language", R"({"segments":[]})", "missing field `language`"},
        {"word without probability",
         R"({"language":"en","segments":[{"text":"a","start_ms":0,"end_ms":1,"words":[{"word":"a","start_ms":0,)"
         R"("end_ms":1}]}]})",
         "missing field `probability`"},
        {"segment without words", R"({"language":"en","segments":[{"text":"a","start_ms":0,"end_ms":1}]})",
         "missing field `words`"},
        {"time with a fraction", R"({"language":"en","segments":[{"text":"a","start_ms":0.5,"end_ms":1,"words":[]}]})",
         "invalid type: floating point `0.5`, expected i64"},
        {"repeated key", R"({"language":"en","language":"de","segments":[]})", "duplicate field `language`"},
        {"cut short", R"({"language":"en","segments":[{"text":"a")", "EOF while parsing"},
    });
    // Segments without words and word probabilities write back unchanged.
    std::string text = R"({"language":"en","segments":)" + kSegments + "}";
    EXPECT_EQ(rewrite<Transcript>(text), text);
}

TEST(TranscriptJson, StampReadsOnlyTheVersion) {
    struct Case {
        std::string text;
        std::optional<std::uint32_t> version;  // none: does not read
    };
    // A file without a version reads as 0, the same as one that says 0. The other fields are not
    // checked for type, but the text still has to be complete JSON: the last case fails although
    // its version comes first and is valid.
    const Case cases[] = {
        {R"({"language":"en","segments":[]})", 0},
        {R"({"version":1,"language":"en","segments":[]})", 1},
        {R"({"version":2})", 2},
        {R"({"version":0,"segments":"not checked"})", 0},
        {R"({"version":"1"})", std::nullopt},
        {R"({"version":-1})", std::nullopt},
        {R"({"version":1,"version":1})", std::nullopt},
        {R"({"version":1,"language":"en","segments":[)", std::nullopt},  // an unfinished file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto stamp = json::read_text<TranscriptStamp>(c.text);
        // Comparing presence first makes the dereference of `c.version` below valid whenever the
        // stamp was read.
        ASSERT_EQ(stamp.has_value(), c.version.has_value());
        if (stamp) {
            EXPECT_EQ(stamp->version, *c.version);
        }
    }
}

TEST(TranscriptEditsJson, ReadCases) {
    // JSON keys are text, so the number maps parse them, and the widths differ: speaker numbers
    // are u32, word indexes u64. Thus 4294967296 (2^32) fails as a speaker but passes as a word
    // index, and 18446744073709551616 (2^64) fails as a word index too. Only digits count, so "+1"
    // is refused. A map may be left out, but null does not stand for an empty one.
    check_read_cases<TranscriptEdits>({
        {"empty object", "{}", ""},
        {"all three maps",
         R"({"speaker_names":{"1":"Ana","2":"Ben"},"segment_speakers":{"0":2,"7":0},"word_edits":{"3":""}})", ""},
        {"key that is not a number", R"({"word_edits":{"x":"a"}})", "invalid value: string \"x\", expected u64"},
        {"negative key", R"({"segment_speakers":{"-1":1}})", "invalid value: string \"-1\", expected u64"},
        {"key with a sign", R"({"segment_speakers":{"+1":1}})", "expected u64"},
        {"empty key", R"({"speaker_names":{"":"a"}})", "expected u32"},
        {"speaker number beyond u32", R"({"speaker_names":{"4294967296":"a"}})",
         "invalid value: string \"4294967296\", expected u32"},
        {"word index beyond u32", R"({"word_edits":{"4294967296":"a"}})", ""},
        {"word index beyond u64", R"({"word_edits":{"18446744073709551616":"a"}})", "expected u64"},
        {"speaker that is not a number", R"({"segment_speakers":{"1":"2"}})",
         "invalid type: string \"2\", expected u32"},
        {"name that is not text", R"({"speaker_names":{"1":5}})", "invalid type: integer `5`, expected a string"},
        {"map that is a list", R"({"word_edits":[]})", "invalid type: sequence, expected a map"},
        {"null map", R"({"word_edits":null})", "invalid type: null, expected a map"},
        {"repeated map", R"({"word_edits":{},"word_edits":{}})", "duplicate field `word_edits`"},
    });
}

TEST(TranscriptEditsJson, WrittenInNumericOrderWithEveryMap) {
    EXPECT_EQ(json::write(TranscriptEdits{}), R"({"speaker_names":{},"segment_speakers":{},"word_edits":{}})");
    // Sorted as text, "10" would come before "2"; the map is keyed by number, so 2 is written
    // first. The maps absent from the input are written as empty objects.
    EXPECT_EQ(rewrite<TranscriptEdits>(R"({"word_edits":{"10":"a","2":"b"}})"),
              R"({"speaker_names":{},"segment_speakers":{},"word_edits":{"2":"b","10":"a"}})");
    // Of two entries for one number the later wins, also when spelled apart.
    auto edits = json::read_text<TranscriptEdits>(R"({"word_edits":{"2":"a","02":"b","3":"c","3":"d"}})");
    // "2" and "02" both parse to 2, so "b" replaces "a", and the second "3" replaces the first.
    // This is more lenient than a repeated field name such as `word_edits`, which fails the read.
    ASSERT_TRUE(edits) << edits.error().message;
    EXPECT_EQ(edits->word_edits, (std::map<std::uint64_t, std::string>{{2, "b"}, {3, "d"}}));
}

TEST(TranscriptEditsJson, ExportFormatIsOneOfFourLowerCaseNames) {
    // The whole document is a bare JSON string here, not an object. Matching is exact, so neither
    // upper case nor a longer name is accepted.
    check_read_cases<ExportFormat>({
        {"txt", R"("txt")", ""},
        {"srt", R"("srt")", ""},
        {"vtt", R"("vtt")", ""},
        {"json", R"("json")", ""},
        {"upper case", R"("TXT")", "unknown variant `TXT`, expected one of `txt`, `srt`, `vtt`, `json`"},
        {"long name", R"("text")", "unknown variant `text`"},
    });
}

TEST(TranscriptViewsJson, IndexSummaryAndDetailsWriteEveryKeyInOrder) {
    // `speaker_count`, `offset_ms` and `edited_at` are left unset on purpose of the check: they
    // must appear as null, 0 and null and not be dropped.
    TranscriptIndex index;
    index.language = "english";
    index.duration_ms = 1900;
    index.segment_count = 2;
    index.word_count = 3;
    index.preview = "Hello there. Bye.";
    index.created_at = "2024-01-01 10:00:00";
    index.updated_at = "2024-01-01 10:00:01";
    EXPECT_EQ(json::write(index),
              R"({"language":"english","duration_ms":1900,"segment_count":2,"word_count":3,"speaker_count":null,)"
              R"("preview":"Hello there. Bye.","offset_ms":0,"edited_at":null,"created_at":"2024-01-01 10:00:00",)"
              R"("updated_at":"2024-01-01 10:00:01"})");

    domain::Video video;
    video.id = "v1";
    // Written separately and spliced into the expected texts, so this test fixes where the video
    // goes but not which keys a video has.
    const std::string video_json = json::write(video);

    TranscriptSummary summary;
    summary.video = video;
    summary.origin = domain::JobScope::Transcribe;
    summary.status = "running";
    summary.job_id = "j1";
    // No transcript index was set, as for a job still running, and the key is written as null.
    EXPECT_EQ(json::write(summary), R"({"video":)" + video_json +
                                        R"(,"origin":"transcribe","status":"running","job_id":"j1","transcript":null})");

    TranscriptDetails details;
    details.video = video;
    details.origin = domain::JobScope::Clips;
    details.offset_ms = 60000;
    details.transcript = sample();
    // One entry for each of the two segments in `sample()`; the empty one must become null so that
    // the positions still line up.
    details.speakers = {std::nullopt, 2u};
    details.diarized = true;
    // The numeric map key 2 is written as the string "2", as JSON requires.
    details.edits.speaker_names[2] = "Ben";
    EXPECT_EQ(json::write(details),
              R"({"video":)" + video_json + R"(,"origin":"clips","offset_ms":60000,"media_path":null,)" +
                  R"("transcript":{"language":"english","segments":)" + kSegments +
                  R"(},"speakers":[null,2],"diarized":true,)" +
                  R"("edits":{"speaker_names":{"2":"Ben"},"segment_speakers":{},"word_edits":{}},"edited_at":null})");
}

}  // namespace
