/*
 * Exercises plain and typed settings, the lookup of the OpenAI key and the list of censored words
 * against a real database that each test gets for itself. The tests stage states by writing raw
 * rows with app_setting::set or SQL, call the typed functions, and then look at both the answer
 * and what is left in the tables. The key tests mostly pass a MemoryCredentialStore in directly;
 * the last one goes through whatever credentials::install set, and ends by installing none. Steps
 * within a test build on each other, so their order matters.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/app_setting.h"
#include "store/censor_word.h"
#include "store_fixture.h"

namespace vorlane::store::testing {
namespace {

class SettingsStore : public StoreTest {
protected:
    MemoryCredentialStore keyring_;
    // Keeps a key set in the developer's own shell out of the tests, so that "no key" gives the
    // same result on every machine. Tests that need the variable open a second ScopedEnv in an
    // inner block, which ends before this one does.
    test::ScopedEnv no_env_key_{"VORLANE_OPENAI_API_KEY", std::nullopt};
};

TEST_F(SettingsStore, PlainSettings) {
    EXPECT_EQ(app_setting::get(db(), "ui_locale").value(), std::nullopt);
    ASSERT_TRUE(app_setting::set(db(), "ui_locale", "de"));
    // A second set overwrites the first value instead of failing on the existing key.
    ASSERT_TRUE(app_setting::set(db(), "ui_locale", "fr"));
    EXPECT_EQ(app_setting::get(db(), "ui_locale").value(), "fr");
    ASSERT_TRUE(app_setting::remove(db(), "ui_locale"));
    // Removing a key that is already gone succeeds too, so callers need not look first.
    ASSERT_TRUE(app_setting::remove(db(), "ui_locale"));
    EXPECT_EQ(app_setting::get(db(), "ui_locale").value(), std::nullopt);
}

TEST_F(SettingsStore, InstallIdIsMadeOnceAndKeptAsStored) {
    const std::string id = app_setting::install_id(db()).value();
    EXPECT_EQ(id.size(), 36u);
    // The second call has to find the stored id; making a new one per call would fail here.
    EXPECT_EQ(app_setting::install_id(db()).value(), id);

    // A value of nothing but blanks counts as no id, so the next call makes another one.
    ASSERT_TRUE(app_setting::set(db(), "update_install_id", "   "));
    const std::string fresh = app_setting::install_id(db()).value();
    EXPECT_NE(fresh, id);
    EXPECT_EQ(fresh.size(), 36u);

    // Blanks are only used to judge emptiness: a value with other content comes back byte for
    // byte, unlike the API key, which is trimmed on reading.
    ASSERT_TRUE(app_setting::set(db(), "update_install_id", " kept-with-spaces "));
    EXPECT_EQ(app_setting::install_id(db()).value(), " kept-with-spaces ");
}

TEST_F(SettingsStore, TypedRecordsReadBackOrAreIgnoredWhenUnreadable) {
    EXPECT_EQ(app_setting::default_llm_model(db()).value(), std::nullopt);
    const domain::ModelConfig model{"openai", "gpt-test"};
    ASSERT_TRUE(app_setting::set_default_llm_model(db(), model));
    EXPECT_EQ(app_setting::default_llm_model(db()).value(), model);

    // Goes around the typed setter to plant text that does not parse.
    ASSERT_TRUE(app_setting::set(db(), "default_llm_model", "{not json"));
    ::testing::internal::CaptureStderr();
    // A damaged record reads like an unset one. The caller gets no error, so the line on standard
    // error is the only sign of it.
    EXPECT_EQ(app_setting::default_llm_model(db()).value(), std::nullopt);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // rfind with position 0 can only match at the very start, which makes this a prefix check and
    // leaves the reason in the parentheses open.
    EXPECT_EQ(err.rfind("settings: ignoring an unreadable default model (", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    // Reading neither repairs nor deletes the damaged row.
    EXPECT_EQ(app_setting::get(db(), "default_llm_model").value(), "{not json");

    domain::calibration::Calibration calibration;
    calibration.fingerprint = "linux-x86_64/abc";
    calibration.attempts = 2;
    ASSERT_TRUE(app_setting::set_calibration(db(), calibration));
    EXPECT_EQ(app_setting::calibration(db()).value(), calibration);
    // This is valid JSON of the wrong shape, an array instead of a record, where the model case
    // above had broken syntax.
    ASSERT_TRUE(app_setting::set(db(), "device_calibration", "[]"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(app_setting::calibration(db()).value(), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("calibration: ignoring an unreadable stored record (", 0),
              0u);
}

// Walks one database through the possible sources of the key. Each step relies on what the
// previous ones left behind, such as the blank legacy row that must be gone at the end.
TEST_F(SettingsStore, ApiKeySources) {
    // Nothing anywhere.
    EXPECT_EQ(app_setting::openai_api_key(db(), keyring_).value(), std::nullopt);

    // Only the environment, with spaces around it; a blank legacy row is skipped.
    ASSERT_TRUE(app_setting::set(db(), "openai_api_key", "   "));
    {
        test::ScopedEnv env("VORLANE_OPENAI_API_KEY", " sk-env ");
        EXPECT_EQ(app_setting::openai_api_key(db(), keyring_).value(), "sk-env");

        // The credential store wins over the environment.
        keyring_.key = " sk-stored\n";
        EXPECT_EQ(app_setting::openai_api_key(db(), keyring_).value(), "sk-stored");

        // Cleared: only the environment is left.
        ASSERT_TRUE(app_setting::clear_openai_api_key(db(), keyring_));
        // Clearing empties the credential store but cannot take away the environment variable,
        // which therefore serves again in the next read.
        EXPECT_EQ(keyring_.key, std::nullopt);
        EXPECT_EQ(app_setting::openai_api_key(db(), keyring_).value(), "sk-env");
    }
    ASSERT_TRUE(app_setting::set_openai_api_key(db(), keyring_, "sk-new"));
    EXPECT_EQ(keyring_.key, "sk-new");
    EXPECT_EQ(app_setting::get(db(), "openai_api_key").value(), std::nullopt);
    // Searches the values of all settings, so a copy of the key under another name would be caught
    // as well.
    EXPECT_EQ(number("SELECT COUNT(*) FROM app_setting WHERE value LIKE '%sk-%'"), 0);
}

// The read itself does the move: it finds the old row, puts the key into the credential store and
// deletes the row.
TEST_F(SettingsStore, LegacyKeyIsMovedIntoTheCredentialStoreOnFirstRead) {
    ASSERT_TRUE(app_setting::set(db(), "openai_api_key", " sk-legacy "));
    {
        // A second key in the environment shows that the legacy row outranks it.
        test::ScopedEnv env("VORLANE_OPENAI_API_KEY", "sk-env");
        EXPECT_EQ(app_setting::openai_api_key(db(), keyring_).value(), "sk-legacy");
    }
    // The row held spaces around the key; the stored copy is already trimmed.
    EXPECT_EQ(keyring_.key, "sk-legacy");
    EXPECT_EQ(app_setting::get(db(), "openai_api_key").value(), std::nullopt);
    // With the row deleted and the variable out of scope, only the credential store can supply
    // this answer.
    EXPECT_EQ(app_setting::openai_api_key(db(), keyring_).value(), "sk-legacy");
}

TEST_F(SettingsStore, WithoutAWorkingCredentialStoreNothingIsWrittenOrLost) {
    keyring_.broken = true;
    // Setting fails with the clear message and writes the key nowhere.
    auto set = app_setting::set_openai_api_key(db(), keyring_, "sk-new");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind(), Error::Kind::InvalidInput);
    EXPECT_EQ(set.error().msg()->key, credentials::kUnavailableKey);
    // Counts the whole table, so a fallback row under any name would fail the test.
    EXPECT_EQ(number("SELECT COUNT(*) FROM app_setting"), 0);

    // A legacy key that cannot be moved stays where it is and still serves;
    // the key itself never appears on standard error.
    ASSERT_TRUE(app_setting::set(db(), "openai_api_key", "sk-legacy"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(app_setting::openai_api_key(db(), keyring_).value(), "sk-legacy");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("sk-legacy"), std::string::npos) << err;
    EXPECT_EQ(app_setting::get(db(), "openai_api_key").value(), "sk-legacy");

    // Once the store works again, the next read completes the move that failed before; the failed
    // attempt leaves nothing in its way.
    keyring_.broken = false;
    EXPECT_EQ(app_setting::openai_api_key(db(), keyring_).value(), "sk-legacy");
    EXPECT_EQ(keyring_.key, "sk-legacy");
    EXPECT_EQ(app_setting::get(db(), "openai_api_key").value(), std::nullopt);
}

TEST_F(SettingsStore, InstalledCredentialStore) {
    auto installed = std::make_shared<MemoryCredentialStore>();
    // The test keeps its own shared pointer so that it can look at the key after handing the store
    // over.
    credentials::install(installed);
    ASSERT_TRUE(app_setting::set_openai_api_key(db(), "sk-installed"));
    EXPECT_EQ(installed->key, "sk-installed");
    EXPECT_EQ(app_setting::openai_api_key(db()).value(), "sk-installed");

    // Without one, saving fails and nothing is read from the store.
    credentials::install(nullptr);
    EXPECT_FALSE(app_setting::set_openai_api_key(db(), "sk-x"));
    // Unlike saving, reading without a store is no error; it just finds no key, as the fixture
    // keeps the variable unset.
    EXPECT_EQ(app_setting::openai_api_key(db()).value(), std::nullopt);
}

class CensorWords : public StoreTest {
protected:
    Result<void> remember(std::vector<std::string> words) { return censor_word::remember(db(), words); }
};

TEST_F(CensorWords, RememberedInAnyAsciiCase) {
    // Empty and blank entries are dropped without failing the call.
    ASSERT_TRUE(remember({"", "  ", "darn"}));
    EXPECT_EQ(censor_word::list(db()).value(), std::vector<std::string>{"darn"});
    // Matches the existing row despite the capital letter: the count goes from 1 to 2 and the
    // latest spelling replaces the old one.
    ASSERT_TRUE(remember({"Darn"}));
    EXPECT_EQ(censor_word::list(db()).value(), std::vector<std::string>{"Darn"});
    EXPECT_EQ(number("SELECT uses FROM censor_word"), 2);

    // Within one call each occurrence counts.
    ASSERT_TRUE(remember({"heck", " Heck "}));
    // The comparison ignores case, so 'heck' finds the row now spelled "Heck". Joining word and
    // count checks both at once: one use from each spelling gives "Heck2".
    EXPECT_EQ(text("SELECT word || uses FROM censor_word WHERE word = 'heck'"), "Heck2");

    // NOCASE folds ASCII letters only.
    ASSERT_TRUE(remember({"\u00fcber", "\u00dcber"}));
    // The two umlaut spellings stay separate rows with one use each. The other words have two uses
    // by now, so the filter leaves just these.
    EXPECT_EQ(number("SELECT COUNT(*) FROM censor_word WHERE uses = 1"), 2);

    // The argument is trimmed and matched without regard to case, since the stored spelling is
    // "Darn".
    ASSERT_TRUE(censor_word::remove(db(), "  darn "));
    ASSERT_TRUE(censor_word::remove(db(), "never stored"));
    EXPECT_EQ(number("SELECT COUNT(*) FROM censor_word WHERE word = 'darn'"), 0);
}

TEST_F(CensorWords, ListsTheHundredMostUsed) {
    std::vector<std::string> words;
    for (int i = 0; i < 150; ++i) words.push_back("w" + std::to_string(i));
    ASSERT_TRUE(remember(words));
    // Counts are now 3 for w149, 2 for w7 and 1 for the other 148 words.
    ASSERT_TRUE(remember({"w149", "w149", "w7"}));
    // Gives all rows the same time and then one row a later one, so the order among equal counts
    // does not depend on how fast the inserts ran.
    exec("UPDATE censor_word SET updated_at = '2026-01-01 00:00:00'");
    exec("UPDATE censor_word SET updated_at = '2026-01-02 00:00:00' WHERE word = 'w42'");
    const auto listed = censor_word::list(db()).value();
    ASSERT_EQ(listed.size(), 100u);
    EXPECT_EQ(listed[0], "w149");
    EXPECT_EQ(listed[1], "w7");
    EXPECT_EQ(listed[2], "w42");  // among equal counts the most recent first
}

}  // namespace
}  // namespace vorlane::store::testing
