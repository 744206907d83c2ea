#pragma once
// One call from the page, whichever transport brought it: the window's
// script message ({"command", "args"} as JSON text) or the bridge's
// POST /ipc/<command> (the arguments object as the body). Both come here, so
// a call is read, bounded, routed and answered the same way:
//
// - the text is parsed with nesting capped at kMaxCallDepth; deeper input is
//   refused before any tree is built past the cap;
// - a body that is not JSON reaches the router as its raw text, which every
//   argument read refuses ("the payload is not a JSON object");
// - an unknown name is answered "Command {} not found" (NotFound);
// - the answer is given exactly once, even when a handler answers twice or
//   throws; a handler that throws fails its call;
// - texts in rejections quote outside input by a bounded excerpt.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/node.h"
#include "router/router.h"
#include "base/result.h"

namespace vorlane::app {

// The largest call body a transport accepts (above the largest plan or draft).
inline constexpr std::size_t kMaxCallBody = 16u << 20;
// The deepest nesting of arrays and objects a call may carry: the record
// kit's, so that every value a call carries, one level below its arguments
// object, can be stored and read back by the kit (json::max_depth counts the
// level the kit refuses).
inline constexpr int kMaxCallDepth = json::max_depth;

struct CallAnswer {
    enum class Status {
        Ok,        // value is the result
        Rejected,  // value is the error object {"message", "support"} or a text
        NotFound,  // no such command; value is the text
    };
    Status status = Status::Ok;
    nlohmann::ordered_json value;
};

using AnswerSink = std::function<void(CallAnswer)>;

// Parses JSON text with nesting capped at kMaxCallDepth: the value, or why
// it was refused (a syntax error, or the nesting).
struct ParseFailure {
    bool too_deep = false;
    std::string message;
};
Expected<nlohmann::json, ParseFailure> parse_call_json(std::string_view text);

// A call whose arguments object arrives as text (empty text: no arguments).
void answer_call(const router::Router& router, std::string_view command, std::string_view args_text, AnswerSink sink);

// A call as the window delivers it: the JSON text {"command": name, "args": object}.
void answer_envelope(const router::Router& router, std::string_view text, AnswerSink sink);

}  // namespace vorlane::app
