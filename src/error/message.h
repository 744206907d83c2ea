#pragma once
// What a user sees of an error: a message reference with the contact-support
// flag (UserMessage), and the same message already rendered for the page
// (Shown, the {"message", "support"} object).

#include <string>
#include <string_view>

#include "i18n/msg.h"
#include "json/record.h"

#ifndef VORLANE_SUPPORT_EMAIL
#define VORLANE_SUPPORT_EMAIL "support@vorlane.app"
#endif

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

// The support contact address, fixed when the program is built.
inline constexpr std::string_view kSupportEmail = VORLANE_SUPPORT_EMAIL;

}  // namespace vorlane

// JSON forms.
//  UserMessage: {"msg": Msg, "support": bool}, both required; also [msg, support].
//  Shown:       {"message": text, "support": bool}; written for the page only.
namespace vorlane::json {

template <>
struct Record<UserMessage> {
    static constexpr std::string_view name = "UserMessage";
    static constexpr auto fields =
        std::make_tuple(field("msg", &UserMessage::msg), field("support", &UserMessage::support));
};

template <>
struct Record<Shown> {
    static constexpr std::string_view name = "Shown";
    static constexpr auto fields =
        std::make_tuple(field("message", &Shown::message), field("support", &Shown::support));
};

}  // namespace vorlane::json
