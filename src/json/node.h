#pragma once
// The tree every record is read from. Text is parsed into it with the byte
// position of each value kept for error messages; a parsed nlohmann value is
// turned into the same tree (without positions), so both read paths share one
// decoder.
//
// Parsing text never throws away what came before a syntax error: the nodes
// read so far stay in the tree, and every node the error cuts short carries
// the error's full text in `cut`. The decoder reports it when it reaches that
// point, so the first fault in text order wins, as with a streaming reader.

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::json {

// A reading failure: the full message, with " at line L column C" when read
// from text.
struct ReadError {
    std::string message;
};

template <class T>
using ReadResult = vorlane::Expected<T, ReadError>;

// A place in the text: 1-based line, column = bytes of that line before the
// place. line 0 means "no position" (the node came from a parsed value).
struct Pos {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

enum class Kind : std::uint8_t { Null, Bool, Integer, Float, String, Array, Object, Broken };

struct Member;

struct Node {
    Kind kind = Kind::Null;
    bool boolean = false;          // Bool
    bool negative = false;         // Integer: below zero
    std::uint64_t magnitude = 0;   // Integer: absolute value
    double real = 0.0;             // Float
    std::string text;              // String
    std::vector<Node> elements;    // Array
    std::vector<Member> members;   // Object, in text order, repeated keys kept
    Pos begin;                     // where the value starts
    Pos end;                       // just after the value
    // Set when a syntax error cuts this node short (a Broken scalar, or an
    // array/object after whose last complete child the text goes wrong).
    std::shared_ptr<const std::string> cut;

    bool is_null() const { return kind == Kind::Null; }
    bool is_bool() const { return kind == Kind::Bool; }
    bool is_integer() const { return kind == Kind::Integer; }
    bool is_float() const { return kind == Kind::Float; }
    bool is_number() const { return kind == Kind::Integer || kind == Kind::Float; }
    bool is_string() const { return kind == Kind::String; }
    bool is_array() const { return kind == Kind::Array; }
    bool is_object() const { return kind == Kind::Object; }
    bool damaged() const { return cut != nullptr; }
    bool has_position() const { return begin.line != 0; }

    // A number as a double (integers converted); 0 for anything else.
    double number() const;
    // The first member with this key, or nullptr.
    const Node* find(std::string_view key) const;
};

struct Member {
    std::string key;
    Pos key_end;  // just after the key's closing quote
    Node value;
};

// Nesting deeper than this many arrays/objects fails with "recursion limit
// exceeded".
inline constexpr int max_depth = 128;

// Parses JSON text strictly: the whole tree, or the first syntax error with
// its position.
ReadResult<Node> parse(std::string_view text);

// A parse that keeps the part before a syntax error (see above). `error` is
// the syntax error or trailing characters, if any; the decoder uses this.
struct Document {
    Node root;
    std::shared_ptr<const std::string> error;
};
Document parse_document(std::string_view text);

// A parsed value as a tree: object members in the value's own (ascending
// byte) order, no positions.
Node from_value(const nlohmann::json& value);
Node from_value(const nlohmann::ordered_json& value);

// The tree as a value; a later repeated key replaces an earlier one. The
// tree must not be damaged.
nlohmann::json to_value(const Node& node);

// JSON text as a value, parsed by the text reader above rather than by
// nlohmann's, so that the value reads as the text does: nlohmann folds "-0"
// into the integer 0, which an integer member would take, while the text
// reader keeps it a float (-0.0) that an integer member refuses. Nothing on
// a syntax error.
std::optional<nlohmann::json> parse_value(std::string_view text);

}  // namespace vorlane::json
