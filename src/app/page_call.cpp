/*
 * Turns the text of a page call into a routed command and its outcome into one answer. Both entry
 * points wrap the caller's sink first, parse with a depth cap, and then share the same routing
 * step, which also turns exceptions into rejections. They differ in where the command name comes
 * from: one is given it, the other reads it from the JSON envelope.
 */
#include "app/page_call.h"

#include <atomic>
#include <exception>
#include <memory>

#include "base/excerpt.h"

namespace vorlane::app {

namespace {

using nlohmann::json;

// Builds the tree like nlohmann's own parser, but stops at the first array
// or object that would lie deeper than kMaxCallDepth: no tree deeper than the
// cap is ever built, copied or destroyed.
class CappedBuilder {
public:
    explicit CappedBuilder(json& root) : dom_(root, false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(json::number_float_t v, const json::string_t& s) { return dom_.number_float(v, s); }
    bool string(json::string_t& v) { return dom_.string(v); }
    bool binary(json::binary_t& v) { return dom_.binary(v); }
    // The depth test runs first, so a container past the cap never reaches the tree builder; the
    // false result ends the parse.
    bool start_object(std::size_t n) { return deeper() && dom_.start_object(n); }
    bool key(json::string_t& k) { return dom_.key(k); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return deeper() && dom_.start_array(n); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        message_ = e.what();
        return false;
    }

    bool too_deep() const { return too_deep_; }
    const std::string& message() const { return message_; }

private:
    bool deeper() {
        // The cap is inclusive: a container at level kMaxCallDepth is accepted, the next one
        // inside it is not. Plain values do not count as a level.
        if (++depth_ <= kMaxCallDepth) return true;
        too_deep_ = true;
        return false;
    }

    nlohmann::detail::json_sax_dom_parser<json> dom_;
    int depth_ = 0;
    bool too_deep_ = false;
    std::string message_;
};

std::string too_deep_text() {
    return "the call's arguments are nested deeper than " + std::to_string(kMaxCallDepth) + " levels";
}

// Rejection texts and error messages longer than this quote their start only.
constexpr std::size_t kMaxMessage = 1000;

// An answer's texts made short enough to send and log.
CallAnswer bounded(CallAnswer answer) {
    // Results of successful calls pass in full, whatever their length; only failures are
    // shortened.
    if (answer.status == CallAnswer::Status::Ok) return answer;
    auto& v = answer.value;
    if (v.is_string() && v.get_ref<const std::string&>().size() > kMaxMessage) {
        v = excerpt(v.get_ref<const std::string&>(), kMaxMessage);
    } else if (v.is_object() && v.contains("message") && v["message"].is_string() &&
               v["message"].get_ref<const std::string&>().size() > kMaxMessage) {
        v["message"] = excerpt(v["message"].get_ref<const std::string&>(), kMaxMessage);
    }
    return answer;
}

// A sink that passes on the first answer only.
AnswerSink once(AnswerSink sink) {
    // The sink is copied into reply callbacks, so the flag is shared between all copies. It is
    // atomic because a reply may come from another thread; exchange returns the old value, so just
    // one caller sees false.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    return [answered, sink = std::move(sink)](CallAnswer answer) {
        if (!answered->exchange(true)) sink(bounded(std::move(answer)));
    };
}

void reject(const AnswerSink& sink, std::string text) {
    sink(CallAnswer{CallAnswer::Status::Rejected, nlohmann::ordered_json(std::move(text))});
}

// Routes a parsed call; every failure is answered through the sink.
void route(const router::Router& router, std::string_view command, const json& payload, const AnswerSink& sink) {
    try {
        // The callback takes its own copy of the sink, as a pooled command may reply after this
        // function has returned.
        const bool known = router.dispatch(command, payload, [sink](router::Reply r) {
            sink(CallAnswer{r.ok ? CallAnswer::Status::Ok : CallAnswer::Status::Rejected, std::move(r.value)});
        });
        if (!known)
            sink(CallAnswer{CallAnswer::Status::NotFound, nlohmann::ordered_json(router::command_not_found(excerpt(command)))});
    } catch (const std::exception& e) {
        // Should a command throw after it has replied, this second answer is dropped by the
        // wrapper from once().
        reject(sink, "command " + excerpt(command) + " failed: " + e.what());
    } catch (...) {
        reject(sink, "command " + excerpt(command) + " failed");
    }
}

}  // namespace

Expected<json, ParseFailure> parse_call_json(std::string_view text) {
    json root;
    CappedBuilder builder(root);
    const bool ok = json::sax_parse(text.begin(), text.end(), &builder);
    if (ok) return root;
    // Asked first, because a parse stopped by the cap never reports a parse error and leaves the
    // message empty.
    if (builder.too_deep()) return unexpected(ParseFailure{true, too_deep_text()});
    return unexpected(ParseFailure{false, builder.message()});
}

void answer_call(const router::Router& router, std::string_view command, std::string_view args_text, AnswerSink sink) {
    sink = once(std::move(sink));
    json payload = json::object();
    if (!args_text.empty()) {
        auto parsed = parse_call_json(args_text);
        if (parsed) {
            payload = std::move(*parsed);
        } else if (parsed.error().too_deep) {
            reject(sink, parsed.error().message);
            return;
        } else {
            // Text that is not JSON goes on as a JSON string, leaving the command to judge it: abc
            // arrives as "abc". Empty text counts as {}.
            payload = std::string(args_text);
        }
    }
    route(router, command, payload, sink);
}

void answer_envelope(const router::Router& router, std::string_view text, AnswerSink sink) {
    sink = once(std::move(sink));
    auto parsed = parse_call_json(text);
    if (!parsed && parsed.error().too_deep) {
        reject(sink, parsed.error().message);
        return;
    }
    // Unparsable text becomes null and fails the object test below, so it gets the same rejection
    // as a wrong shape such as [1] or {"command": ""}.
    json call = parsed ? std::move(*parsed) : json();
    const auto name = call.is_object() ? call.find("command") : call.end();
    if (!call.is_object() || name == call.end() || !name->is_string() ||
        name->get_ref<const std::string&>().empty()) {
        reject(sink, "the call is not of the form {\"command\", \"args\"}");
        return;
    }
    const std::string command = name->get<std::string>();
    json payload = json::object();
    // A missing "args" means {}, but an explicit null is passed on as null.
    if (const auto args = call.find("args"); args != call.end()) payload = std::move(*args);
    route(router, command, payload, sink);
}

}  // namespace vorlane::app
