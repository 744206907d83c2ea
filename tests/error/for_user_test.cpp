/*
 * Checks what turning an error into something a user sees leaves behind: the returned message, a
 * line on standard error and an entry in the log of recent errors. That log and the current
 * language are process-wide, so the tests look at the newest entry only, and the fixture puts the
 * language back.
 */
#include <gtest/gtest.h>

#include "error/error.h"
#include "error/recent.h"

namespace vorlane {
namespace {

class ForUser : public testing::Test {
protected:
    void SetUp() override { before_ = i18n::current_locale(); }
    void TearDown() override { i18n::set_current_locale(before_); }

private:
    i18n::Locale before_{};
};

// The logged text has the support sentence joined on because support is true. Standard error keeps
// the full path, while in the logged detail it is replaced up to the colon.
TEST_F(ForUser, RecordsTheEnglishTextWithTheSupportSentence) {
    testing::internal::CaptureStderr();
    const UserMessage m = Error::internal("worker lost /home/ann/x.json: bad").for_user();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(m.msg.key, "error.internal");
    EXPECT_TRUE(m.support);
    EXPECT_EQ(err, "error shown to user: internal error: worker lost /home/ann/x.json: bad\n");
    const auto log = error::recent::recent_errors();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().shown,
              "Something went wrong inside Vorlane. Try again. If this keeps happening, contact support.");
    EXPECT_EQ(log.back().detail, "internal error: worker lost <path>: bad");
}

TEST_F(ForUser, ShownFormIsRenderedInTheCurrentLanguage) {
    i18n::set_current_locale(i18n::Locale::En);
    const std::size_t before = error::recent::recent_errors().size();
    testing::internal::CaptureStderr();
    const Shown shown = Error::no_video_stream().to_shown();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(shown.message, i18n::Msg("error.media.noVideoStream").render(i18n::Locale::En));
    EXPECT_FALSE(shown.support);
    EXPECT_EQ(err, "error shown to user: the file has no video stream\n");
    const auto log = error::recent::recent_errors();
    // A full log drops its oldest entry, so its size then stays at the capacity instead of growing
    // by one.
    EXPECT_TRUE(log.size() == before + 1 || log.size() == error::recent::kCapacity);
    EXPECT_EQ(log.back().detail, "the file has no video stream");
    EXPECT_EQ(log.back().shown, shown.message);

    // The language is looked up at each conversion, so the same error now comes out in German.
    i18n::set_current_locale(i18n::Locale::De);
    testing::internal::CaptureStderr();
    const Shown german = Error::no_video_stream().to_shown();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(german.message, i18n::Msg("error.media.noVideoStream").render(i18n::Locale::De));
}

}  // namespace
}  // namespace vorlane
