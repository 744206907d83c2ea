// Conversion of answer schemas into the hosted API's strict form.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "clients/openai/strict_schema.h"

namespace vorlane::clients::openai {
namespace {

using nlohmann::json;

// Feeds JSON schemas through strict_schema and compares each result with the expected one, first
// as a value and then as text. Together the rows fix the rules: an object with a properties object
// lists all its property names as required and gets additionalProperties false unless the input
// sets it to true, and a property that was optional admits null if it has a type. Certain keywords
// are dropped at every depth shown, inside items, anyOf and plain arrays too.
struct Case {
    const char* name;
    const char* in;
    const char* out;
};

TEST(StrictSchema, Table) {
    // In the first row b is missing from required, so "integer" becomes ["integer","null"], while
    // a keeps "string" and loses its maxLength of 70. The new required list is built from the
    // property names, which is why "ghost" and 7 vanish in a later row. Keys under properties are
    // names, not keywords: the property "default" stays, though the keyword inside it goes.
    const Case cases[] = {
        {"optional members become nullable and required; length limits go",
         R"({"type":"object","properties":{"b":{"type":"integer"},"a":{"type":"string","maxLength":70}},"required":["a"]})",
         R"({"additionalProperties":false,"properties":{"a":{"type":"string"},"b":{"type":["integer","null"]}},"required":["a","b"],"type":"object"})"},
        {"a type list that already admits null, and a null type, stay",
         R"({"type":"object","properties":{"x":{"type":["string","null"]},"y":{"type":"null"},"z":{"type":["string"]}}})",
         R"({"additionalProperties":false,"properties":{"x":{"type":["string","null"]},"y":{"type":"null"},"z":{"type":["string","null"]}},"required":["x","y","z"],"type":"object"})"},
        {"a property without a type is unchanged but required",
         R"({"properties":{"any":{"description":"d"},"n":true}})",
         R"({"additionalProperties":false,"properties":{"any":{"description":"d"},"n":true},"required":["any","n"]})"},
        {"items and schemas inside arrays are visited",
         R"({"type":"array","items":{"type":"object","properties":{"t":{"type":"string","minLength":1}}},"anyOf":[{"properties":{"q":{"type":"number"}},"required":["q"]}]})",
         R"({"anyOf":[{"additionalProperties":false,"properties":{"q":{"type":"number"}},"required":["q"]}],"items":{"additionalProperties":false,"properties":{"t":{"type":["string","null"]}},"required":["t"],"type":"object"},"type":"array"})"},
        {"a property named like a dropped keyword survives; the keyword beside type goes",
         R"({"type":"object","default":{},"properties":{"default":{"type":"string","default":"x"},"if":{"type":"boolean"}},"required":["default","if"]})",
         R"({"additionalProperties":false,"properties":{"default":{"type":"string"},"if":{"type":"boolean"}},"required":["default","if"],"type":"object"})"},
        {"additionalProperties true is kept",
         R"({"type":"object","properties":{"a":{"type":"string"}},"required":["a"],"additionalProperties":true})",
         R"({"additionalProperties":true,"properties":{"a":{"type":"string"}},"required":["a"],"type":"object"})"},
        {"required names that are not properties, and non-strings, are replaced",
         R"({"properties":{"a":{"type":"string"}},"required":["ghost",7,"a"]})",
         R"({"additionalProperties":false,"properties":{"a":{"type":"string"}},"required":["a"]})"},
        {"objects without a properties object get no required list",
         R"({"type":"object","properties":[1],"allOf":[{}],"if":{},"then":{},"else":{},"not":{},"dependentSchemas":{},"dependentRequired":{}})",
         R"({"properties":[1],"type":"object"})"},
        {"scalars and arrays pass through", R"([1,"s",null,true,{"minLength":3}])", R"([1,"s",null,true,{}])"},
    };
    for (const Case& c : cases) {
        // Both texts are parsed here, so a malformed row throws and fails the test instead of
        // passing unnoticed.
        const json out = strict_schema(json::parse(c.in));
        EXPECT_EQ(out, json::parse(c.out)) << c.name << "\n got " << out.dump();
        // Value equality treats 3 and 3.0 as the same, but their text differs, so this check is
        // stricter. nlohmann::json keeps object members sorted by key, so the member order in a
        // row's text does not matter; array order does, as in required.
        EXPECT_EQ(out.dump(), json::parse(c.out).dump()) << c.name;  // members in name order
    }
}

}  // namespace
}  // namespace vorlane::clients::openai
