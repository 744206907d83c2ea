#pragma once
// What a user sees of an error: a message reference with the contact-support
// flag (UserMessage), and the same message already rendered for the page
// (Shown, the {"message", "support"} object).

#include <string>

#include "i18n/msg.h"

namespace vorlane {

struct UserMessage {
    i18n::Msg msg;
    bool support = false;  // the page adds the contact-support hint

    friend bool operator==(const UserMessage&, const UserMessage&) = default;
};

struct Shown {
    std::string message;  // rendered in the interface language
    bool support = false;

    friend bool operator==(const Shown&, const Shown&) = default;
};

// The sentence appended to an English message that asks for support.
inline constexpr std::string_view kContactSupport = "If this keeps happening, contact support.";

}  // namespace vorlane
