/*
 * Keeps the handlers in a map ordered by command name and passes each call to the one registered
 * under its name.
 */
#include "router/router.h"

namespace vorlane::router {

void Router::add(std::string name, Handler handler) { handlers_[std::move(name)] = std::move(handler); }

bool Router::has(std::string_view command) const { return handlers_.find(command) != handlers_.end(); }

std::vector<std::string> Router::names() const {
    std::vector<std::string> out;
    out.reserve(handlers_.size());
    for (const auto& [name, handler] : handlers_) out.push_back(name);
    return out;
}

// The handler runs on the calling thread. The map has no lock, so add must not run while another
// thread dispatches.
bool Router::dispatch(std::string_view command, const nlohmann::json& payload, Responder respond) const {
    const auto it = handlers_.find(command);
    if (it == handlers_.end()) return false;
    it->second(payload, std::move(respond));
    return true;
}

std::string command_not_found(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

}  // namespace vorlane::router
