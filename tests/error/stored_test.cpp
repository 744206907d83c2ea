/*
 * Checks how errors kept in storage come back as something to show. A StoredError holds either a
 * translatable message with a support flag or plain legacy text; to_db and from_db carry it
 * through a text column, to_repr and from_repr through a JSON value. Showing it renders a message
 * in the requested language, while legacy text keeps its own words. Writing a StoredError directly
 * as JSON gives the shown form, which is not the form from_db turns back into a message.
 */
#include <gtest/gtest.h>

#include "error/error.h"
#include "error/recent.h"
#include "error/stored.h"

namespace vorlane {
namespace {

using i18n::Locale;
using i18n::Msg;

class CurrentLanguage : public testing::Test {
protected:
    void SetUp() override { before_ = i18n::current_locale(); }
    void TearDown() override { i18n::set_current_locale(before_); }

private:
    Locale before_{};
};

// params is left out when the message has none, rather than written as an empty object.
TEST(UserMessageJson, WritesCompactKeysInOrder) {
    EXPECT_EQ(json::write(UserMessage{Msg("error.openai.http").with("status", 429), true}),
              R"({"msg":{"key":"error.openai.http","params":{"status":429}},"support":true})");
    EXPECT_EQ(json::write(UserMessage{Msg("error.db.failed"), false}), R"({"msg":{"key":"error.db.failed"},"support":false})");
}

// Both fields are required, an unknown key is skipped, and an array is read by position. Only the
// beginning of each error is compared, so whatever follows it, such as a position, is not pinned
// down.
TEST(UserMessageJson, ReadingFailures) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: reads
    };
    const Case cases[] = {
        {R"({"support":true,"msg":{"key":"k"},"extra":[1]})", nullptr},
        {R"([{"key":"k"},true])", nullptr},
        {R"({"msg":{"key":"k"}})", "missing field `support`"},
        {R"({"support":true})", "missing field `msg`"},
        {R"({"msg":{"key":"k"},"support":true,"support":false})", "duplicate field `support`"},
        {R"([{"key":"k"}])", "invalid length 1, expected struct UserMessage with 2 elements"},
    };
    for (const Case& c : cases) {
        const auto r = json::read_text<UserMessage>(c.text);
        // Moves on early because there is no error to look at after a successful read.
        if (!c.error) {
            EXPECT_TRUE(r) << c.text;
            continue;
        }
        ASSERT_FALSE(r) << c.text;
        EXPECT_TRUE(r.error().message.starts_with(c.error)) << c.text << " -> " << r.error().message;
    }
}

// White space before the object is accepted; text after it is not, as the next test shows.
TEST(StoredError, MessageRoundTripsThroughTheColumn) {
    const StoredError stored = StoredError::message({Msg("error.db.failed"), true});
    EXPECT_EQ(stored.to_db(), R"({"msg":{"key":"error.db.failed"},"support":true})");
    EXPECT_EQ(StoredError::from_db(stored.to_db()), stored);

    const StoredError with_params = StoredError::message({Msg("error.notFound.file").with("file", "c.mp4"), false});
    EXPECT_EQ(StoredError::from_db(with_params.to_db()), with_params);
    EXPECT_EQ(StoredError::from_db("  \n" + with_params.to_db()), with_params);
}

// Legacy is the fallback for text that is not exactly one complete message object, so these
// columns read without an error. The array form is turned down here although UserMessage itself
// reads it. to_db gives the text back byte for byte, so saving such a row again does not alter it.
TEST(StoredError, EverythingElseIsLegacyUnchanged) {
    for (const std::string& text : {
             std::string("Vorlane couldn't process the video. Try again."),
             std::string("  {\"msg\": broken"),
             std::string(R"({"msg":{"key":"k"}})"),                         // missing support
             std::string(R"({"msg":{"key":"k"},"support":true,"support":true})"),  // repeated key
             std::string(R"([{"key":"k"},true])"),                         // not an object
             std::string(R"({"msg":{"key":"k"},"support":true} trailing)"),
             std::string(""),
         }) {
        const StoredError e = StoredError::from_db(text);
        // Ends the test before a null pointer would be dereferenced.
        ASSERT_NE(e.as_legacy(), nullptr) << text;
        EXPECT_EQ(*e.as_legacy(), text);
        EXPECT_EQ(e.to_db(), text);
    }
}

// The closing support sentence, with or without the support address in brackets, is cut off, the
// rest is trimmed and support is set: "  It broke.  If this keeps happening, contact support. \n"
// leaves "It broke.". If the sentence was all there was, the message is empty. Another mention of
// contacting support, in upper or lower case, sets the flag but leaves the text whole, as does the
// sentence with a different address.
TEST(StoredError, LegacyShownForms) {
    const std::string email(kSupportEmail);
    struct Case {
        std::string text;
        std::string message;
        bool support;
    };
    const std::vector<Case> cases = {
        {"Vorlane couldn't process the video. Try again.", "Vorlane couldn't process the video. Try again.", false},
        {"  It broke.  If this keeps happening, contact support. \n", "It broke.", true},
        {"It broke. If this keeps happening, contact support (" + email + ").", "It broke.", true},
        {"If this keeps happening, contact support.", "", true},
        {"Please CONTACT Support if needed — it broke.", "Please CONTACT Support if needed — it broke.", true},
        {"It broke. If this keeps happening, contact support (other@example.org).",
         "It broke. If this keeps happening, contact support (other@example.org).", true},
    };
    for (const Case& c : cases) {
        // Legacy text has no key to translate, so both languages must give the same result.
        for (const Locale locale : {Locale::En, Locale::Ro}) {
            const Shown shown = StoredError::legacy(c.text).shown(locale);
            EXPECT_EQ(shown.message, c.message) << c.text;
            EXPECT_EQ(shown.support, c.support) << c.text;
        }
    }
}

// shown keeps the support hint as a flag beside the message, while english spells it out as a
// closing sentence. For legacy text english returns the raw text with its spaces, which shown
// would trim.
TEST(StoredError, MessageIsRenderedInTheGivenLanguage) {
    const StoredError stored = StoredError::message({Msg("error.db.failed"), true});
    EXPECT_EQ(stored.shown(Locale::En), (Shown{"Vorlane couldn't read or save its data. Try again.", true}));
    EXPECT_EQ(stored.shown(Locale::Fr).message, Msg("error.db.failed").render(Locale::Fr));
    EXPECT_EQ(stored.english(),
              "Vorlane couldn't read or save its data. Try again. If this keeps happening, contact support.");
    EXPECT_EQ(StoredError::legacy(" raw ").english(), " raw ");
}

// json::write takes no language, so the process-wide one decides for a message. Legacy text is
// unaffected: it comes out in its own words although German is set.
TEST_F(CurrentLanguage, PageFormUsesTheCurrentLanguage) {
    const StoredError stored = StoredError::message({Msg("error.db.busy"), false});
    i18n::set_current_locale(Locale::De);
    const std::string expected =
        json::write(Shown{Msg("error.db.busy").render(Locale::De), false});
    EXPECT_EQ(json::write(stored), expected);
    EXPECT_EQ(json::write(StoredError::legacy("Old text.")), R"({"message":"Old text.","support":false})");
}

// A message becomes an object and legacy text a JSON string, so the JSON type alone tells the two
// forms apart.
TEST(StoredRepr, ReadsTheMessageObjectOrAString) {
    const StoredError message = StoredError::message({Msg("error.db.failed"), true});
    EXPECT_EQ(json::write(message.to_repr()), R"({"msg":{"key":"error.db.failed"},"support":true})");
    EXPECT_EQ(json::write(StoredError::legacy("old").to_repr()), R"("old")");

    auto read = json::read_text<StoredRepr>(R"({"msg":{"key":"error.db.failed"},"support":true})");
    ASSERT_TRUE(read);
    EXPECT_EQ(StoredError::from_repr(*read), message);

    // A string goes through from_db, so JSON text inside it is a message again.
    read = json::read_text<StoredRepr>(R"("{\"msg\":{\"key\":\"error.db.failed\"},\"support\":true}")");
    ASSERT_TRUE(read);
    EXPECT_EQ(StoredError::from_repr(*read), message);

    // Unlike reading a column, this reading can fail: an object without support is not kept as
    // legacy text. The error names no field, because it only says that neither form fits.
    for (const char* bad : {R"({"msg":{"key":"k"}})", "5", "null", "[]"}) {
        const auto r = json::read_text<StoredRepr>(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_TRUE(r.error().message.starts_with("data did not match any variant of untagged enum StoredRepr"))
            << r.error().message;
    }
}

// Writing an Error as JSON is more than a conversion: it also reports the error on standard error,
// just as to_shown does. That is why the write itself sits inside the capture.
TEST_F(CurrentLanguage, ErrorJsonFormIsTheShownObject) {
    i18n::set_current_locale(Locale::En);
    testing::internal::CaptureStderr();
    const std::string text = json::write(Error::no_video_stream());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, json::write(Shown{Msg("error.media.noVideoStream").render(Locale::En), false}));
    EXPECT_EQ(err, "error shown to user: the file has no video stream\n");
}

// The time is kept as text, so 17 is written in quotes.
TEST(RecentErrorJson, WritesThreeStrings) {
    EXPECT_EQ(json::write(error::recent::RecentError{"17", "Shown.", "detail"}),
              R"({"at":"17","shown":"Shown.","detail":"detail"})");
}

}  // namespace
}  // namespace vorlane
