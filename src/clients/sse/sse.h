#pragma once
// Readers of the two server-sent event streams the language models answer
// with, fed one line at a time (without its line feed and carriage return):
// the chat-completion chunks of the local server and the event stream of the
// hosted Responses API. Each appends the answer's text as it arrives and
// tells when the answer is complete.
//
// Neither looks at the stop flags: the client that feeds them asks after
// every line and ends the stream itself.

#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"

namespace vorlane::clients::sse {

enum class Step { More, Finished };

// The local server's chat-completion stream: "data:" lines carrying chunks
// whose first choice has a text "delta" and, at the end, a finish reason;
// "[DONE]" ends it too. A chunk with an "error" member fails the stream with
// Error::Llama "llama-server stream error: {}".
class ChatStream {
public:
    explicit ChatStream(std::string& answer) : answer_(answer) {}
    Result<Step> line(std::string_view line);
    // The finish reason of the chunk that ended the answer ("stop",
    // "length"); empty until one came.
    const std::string& finish_reason() const { return finish_reason_; }

private:
    std::string& answer_;
    std::string finish_reason_;
};

// The hosted Responses API's event stream: "event:" names the next "data:"
// payload. Text deltas are appended; "response.completed" and "[DONE]"
// finish it; the failure events ("error", "response.failed",
// "response.incomplete", "response.refusal.done") finish it with `failure`
// set.
class ResponsesStream {
public:
    ResponsesStream(std::string& answer, std::optional<Error>& failure) : answer_(answer), failure_(failure) {}
    Step line(std::string_view line);

private:
    std::string& answer_;
    std::optional<Error>& failure_;
    std::string event_;
};

// The payload of a "data:" line with leading white space removed, or none
// for any other line.
std::optional<std::string_view> data_payload(std::string_view line);

}  // namespace vorlane::clients::sse
