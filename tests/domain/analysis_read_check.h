#pragma once
// Table checks for the JSON forms of the plan and analysis records: every
// case is read from JSON text and, when the text parses, from the parsed
// value too; both readers must agree.

#include "json/record.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vorlane::testing {

struct ReadCase {
    std::string name;
    std::string text;
    std::string error;  // empty: the text must read; else a part of the message
};

// The message without the " at line L column C" that only text reading adds.
inline std::string without_position(const std::string& message) {
    auto at = message.rfind(" at line ");
    return at == std::string::npos ? message : message.substr(0, at);
}

template <class T>
void check_read_cases(const std::vector<ReadCase>& cases) {
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto from_text = json::read_text<T>(c.text);
        nlohmann::json value = nlohmann::json::parse(c.text, nullptr, /*allow_exceptions=*/false);
        if (c.error.empty()) {
            ASSERT_TRUE(from_text.has_value()) << from_text.error().message;
            ASSERT_FALSE(value.is_discarded());
            auto from_value = json::read_value<T>(value);
            ASSERT_TRUE(from_value.has_value()) << from_value.error().message;
            EXPECT_TRUE(*from_text == *from_value);
            continue;
        }
        ASSERT_FALSE(from_text.has_value());
        EXPECT_NE(from_text.error().message.find(c.error), std::string::npos) << from_text.error().message;
        // A repeated key cannot survive parsing into a value; all else fails alike.
        if (value.is_discarded() || c.error.starts_with("duplicate field")) continue;
        auto from_value = json::read_value<T>(value);
        ASSERT_FALSE(from_value.has_value());
        EXPECT_NE(without_position(from_value.error().message).find(without_position(c.error)),
                  std::string::npos)
            << from_value.error().message;
    }
}

// Reads the text (which must read) and writes the record back.
template <class T>
std::string rewrite(const std::string& text) {
    auto record = json::read_text<T>(text);
    EXPECT_TRUE(record.has_value()) << record.error().message;
    return record ? json::write(*record) : std::string();
}

}  // namespace vorlane::testing
