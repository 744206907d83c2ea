#pragma once
// Table helpers for the record tests: a case reads an input and compares
// either the record written back (compact JSON) or the reader's message.

#include "json/record.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vorlane::domain_test {

// An input and what reading it gives: the compact JSON the record writes back,
// or "error: " followed by the reader's message.
struct ReadCase {
    std::string_view name;
    std::string_view input;
    std::string_view outcome;
};

inline std::ostream& operator<<(std::ostream& out, const ReadCase& c) { return out << c.name; }

// Reads JSON text (repeated keys fail, messages carry positions).
template <class T>
std::string read_text_outcome(std::string_view input) {
    auto record = json::read_text<T>(input);
    if (!record) return "error: " + record.error().message;
    return json::write(*record);
}

// Reads a parsed value, as a page argument is read.
template <class T>
std::string read_value_outcome(std::string_view input) {
    auto record = json::read_value<T>(nlohmann::json::parse(input));
    if (!record) return "error: " + record.error().message;
    return json::write(*record);
}

// write → read → write gives the same text and an equal record.
template <class T>
void expect_round_trip(const T& record) {
    std::string first = json::write(record);
    auto back = json::read_text<T>(first);
    ASSERT_TRUE(back) << back.error().message << "\n" << first;
    EXPECT_EQ(*back, record) << first;
    EXPECT_EQ(json::write(*back), first);
}

}  // namespace vorlane::domain_test
