// Words from token timings, repetition loops, the encoder path and sentence
// splitting: pure functions over synthetic input.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pipeline/transcribe/sentences.h"
#include "pipeline/transcribe/words.h"

namespace vorlane::pipeline::transcribe {
namespace {

using domain::transcript::Segment;
using domain::transcript::Transcript;
using domain::transcript::WordTimestamp;

TokenTiming tok(std::string text, std::int64_t t0, std::int64_t t1, std::int64_t dtw = -1, float p = 0.9f) {
    return {std::move(text), t0, t1, dtw, p};
}

TEST(Words, JoinsTokensIntoWords) {
    const auto words = words_of_segment(100, {tok("[_BEG_]", 100, 100), tok(" do", 100, 120, -1, 0.8f),
                                              tok("n't", 120, 130, -1, 0.6f), tok(" world", 130, 150),
                                              tok(" ", 150, 151), tok("[_TT_75]", 150, 150)});
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0], (WordTimestamp{"don't", 1000, 1300, 0.6f}));
    EXPECT_EQ(words[1], (WordTimestamp{"world", 1300, 1500, 0.9f}));
}

TEST(Words, TimesComeFromTheAlignmentWhenItHasThem) {
    // Cursor 100: "one" ends at 120; "two" (dtw 118) starts at the cursor 120
    // and would end there, so it is given 10 ms.
    const auto words = words_of_segment(100, {tok(" one", 100, 130, 120), tok(" two", 130, 160, 118)});
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].start_ms, 1000);
    EXPECT_EQ(words[0].end_ms, 1200);
    EXPECT_EQ(words[1].start_ms, 1200);
    EXPECT_EQ(words[1].end_ms, 1210);
    // Without alignment: own times, never before the cursor.
    const auto own = words_of_segment(0, {tok(" a", 50, 40), tok(" b", 30, 60)});
    EXPECT_EQ(own[0], (WordTimestamp{"a", 500, 510, 0.9f})) << "end = max(t0, t1), then at least 10 ms";
    EXPECT_EQ(own[1].start_ms, 510) << "cursor 50 -> 500 ms, then after the previous word";
    EXPECT_EQ(own[1].end_ms, 600);
}

TEST(Words, ProbabilityIgnoresANaNSideAndWordsAreValidText) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto words = words_of_segment(0, {tok(" a", 0, 1, -1, nan), tok("b", 1, 2, -1, 0.4f), tok(" c", 2, 3, -1, 0.3f),
                                      tok("d", 3, 4, -1, nan)});
    EXPECT_FLOAT_EQ(words[0].probability, 0.4f);
    EXPECT_FLOAT_EQ(words[1].probability, 0.3f);
    // A character split over two tokens is joined before it is decoded.
    words = words_of_segment(0, {tok(" \xE4\xBD", 0, 1), tok("\xA0", 1, 2), tok("\xFF", 2, 3)});
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].word, "\xE4\xBD\xA0\xEF\xBF\xBD");
    EXPECT_TRUE(words_of_segment(0, {tok("[_BEG_]", 0, 0), tok("  ", 0, 0)}).empty());
}

Segment seg(std::string text, std::int64_t start = 0) { return {std::move(text), start, start + 1000, {}}; }

TEST(Repetition, CollapsesRunsOfThreeOrMore) {
    EXPECT_EQ(normalize_text(" Thank  You.\t"), "thank you.");
    EXPECT_EQ(normalize_text("ÜBER\u00A0Straße"), "über straße");

    std::vector<Segment> in{seg("Hi"), seg("Thank you.", 1), seg("thank  YOU.", 2), seg("Thank you.", 3),
                            seg("Thank you.", 4), seg("Thank you.", 5), seg("Bye"), seg("Bye", 7)};
    const auto out = collapse_repetition_loops(in);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[1], in[1]) << "the first of the run, unchanged (its own times)";
    EXPECT_EQ(out[2], in[6]);
    EXPECT_EQ(out[3], in[7]) << "two identical segments stay";
    const std::vector<Segment> two{seg("a"), seg("a")};
    EXPECT_EQ(collapse_repetition_loops(two), two);
}

TEST(Repetition, EncoderPathBesideTheModel) {
    EXPECT_EQ(coreml_encoder_path("/m/models/ggml-large-v3-turbo-q5_0.bin"),
              "/m/models/ggml-large-v3-turbo-encoder.mlmodelc");
    EXPECT_EQ(coreml_encoder_path("ggml-base.bin"), "ggml-base-encoder.mlmodelc");
    EXPECT_EQ(coreml_encoder_path("ggml-small-q8_0.bin"), "ggml-small-encoder.mlmodelc");
    EXPECT_EQ(coreml_encoder_path("ggml-x-q5.bin"), "ggml-x-q5-encoder.mlmodelc");
    EXPECT_EQ(coreml_encoder_path("model"), "model-encoder.mlmodelc");
}

// A segment whose words are the blank-separated pieces of `text`, word k
// lasting from 100k to 100k + 90.
Segment worded(const std::string& text, std::int64_t start_ms = 5, std::int64_t end_ms = 9999) {
    Segment s{text, start_ms, end_ms, {}};
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == ' ') ++at;
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) {
            const auto k = static_cast<std::int64_t>(s.words.size());
            s.words.push_back({text.substr(at, end - at), 100 * k, 100 * k + 90, 1.0f});
        }
        at = end;
    }
    return s;
}

std::vector<std::string> texts(const std::vector<Segment>& pieces) {
    std::vector<std::string> out;
    for (const auto& p : pieces) out.push_back(p.text);
    return out;
}

using Texts = std::vector<std::string>;

TEST(Sentences, SplitsAtSentenceEndsBetweenWords) {
    const auto pieces = sentences::split_segment(worded("Hello there. How are you?"));
    ASSERT_EQ(texts(pieces), (Texts{"Hello there.", "How are you?"}));
    EXPECT_EQ(pieces[0].start_ms, 5) << "the segment's start";
    EXPECT_EQ(pieces[0].end_ms, 190) << "the end of 'there.'";
    EXPECT_EQ(pieces[1].start_ms, 200) << "the start of 'How'";
    EXPECT_EQ(pieces[1].end_ms, 9999) << "the segment's end";
    EXPECT_EQ(pieces[0].words.size(), 2u);
    EXPECT_EQ(pieces[1].words.size(), 3u);

    struct Case {
        std::string text;
        Texts expected;
    };
    for (const Case& c : std::vector<Case>{
             {"Wait! no", {"Wait!", "no"}},
             {"e.g. this", {"e.g. this"}},
             {"Dr. Smith", {"Dr.", "Smith"}},
             {"end. \xC3\x9C" "ber", {"end.", "\xC3\x9C" "ber"}},  // U+00DC
             {"end. \xC3\xBC" "ber", {"end. \xC3\xBC" "ber"}},     // lower-case ü
             {"end. 2024", {"end. 2024"}},
             {"Really? Yes!", {"Really?", "Yes!"}},           // the last word is never a split point
             {"said \"Go.\" Then", {"said \"Go.\" Then"}},    // a quote after the mark hides it
             {"one: Two", {"one: Two"}},
         }) {
        EXPECT_EQ(texts(sentences::split_segment(worded(c.text))), c.expected) << c.text;
    }
}

TEST(Sentences, CutsCountCharactersFromTheStartOfTheText) {
    // Irregular spacing: cut right after the split word, both pieces trimmed.
    Segment spaced = worded("Yes. No.");
    spaced.text = "  Yes.   No. ";
    EXPECT_EQ(texts(sentences::split_segment(spaced)), (Texts{"Yes.", "No."}));

    // A marker in the text that produced no word moves the cut earlier.
    Segment marker = worded("Hi. There");
    marker.text = "[x] Hi. There";
    EXPECT_EQ(texts(sentences::split_segment(marker)), (Texts{"[x]", "Hi. There"}));

    // Fewer characters in the text than in the words: the segment stays whole.
    Segment shorter = worded("Hello. World");
    shorter.text = "Hi.";
    EXPECT_EQ(sentences::split_segment(shorter), std::vector<Segment>{shorter});

    // No words at all.
    const Segment bare{"One. Two.", 0, 10, {}};
    EXPECT_EQ(sentences::split_segment(bare), std::vector<Segment>{bare});
}

TEST(Sentences, ResegmentKeepsOrderAndLanguage) {
    const Transcript t{"german", {worded("A. B"), worded("C"), worded("D? E! F")}};
    const Transcript out = sentences::resegment(t);
    EXPECT_EQ(out.language, "german");
    EXPECT_EQ(texts(out.segments), (Texts{"A.", "B", "C", "D?", "E!", "F"}));
}

}  // namespace
}  // namespace vorlane::pipeline::transcribe
