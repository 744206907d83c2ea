#pragma once
// The command router: the only way the page reaches the core. A call is a
// command name and one JSON payload; its reply resolves with a JSON value or
// rejects with a JSON value (the shown form of an error, or a plain text when
// the call itself was malformed), exactly once, possibly from another thread.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorlane::router {

struct Reply {
    bool ok = true;
    nlohmann::ordered_json value;  // the result, or the rejection value
};

using Responder = std::function<void(Reply)>;

// A command handler: reads the payload and answers through the responder,
// now or later, exactly once.
using Handler = std::function<void(const nlohmann::json& payload, Responder respond)>;

class Router {
public:
    // Registers a command; a second registration of a name replaces the first.
    void add(std::string name, Handler handler);

    // Dispatches one call. Answers false, without calling respond, when the
    // name (compared byte for byte) is not a registered command.
    bool dispatch(std::string_view command, const nlohmann::json& payload, Responder respond) const;

    bool has(std::string_view command) const;

    // The registered command names, in byte order.
    std::vector<std::string> names() const;

private:
    std::map<std::string, Handler, std::less<>> handlers_;
};

// The text a caller rejects an unknown command with.
std::string command_not_found(std::string_view command);

}  // namespace vorlane::router
