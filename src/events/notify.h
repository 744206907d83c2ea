#pragma once
// The desktop notification at the end of a job, and the page's notice of
// what the user should know while work runs.

#include <string>
#include <string_view>

#include "events/app_handle.h"
#include "i18n/msg.h"
#include "json/record.h"

namespace vorlane::events::notify {

// Shows one notification with this title and body (already rendered in the
// interface language) through the handle's notifier. Without a notifier, or
// when it fails, nothing happens and the caller goes on.
void notify(const AppHandle& app, std::string_view title, std::string_view body) noexcept;

// The same with messages ("notify." keys), rendered in the current interface
// language.
void notify(const AppHandle& app, const i18n::Msg& title, const i18n::Msg& body) noexcept;

// The "app://notice" event: something the user should know about work that
// goes on (a render that draws its captions in a substitute font), which
// the page shows as a notice whichever view is open. Title and body are
// rendered in the interface language.
struct Notice {
    static constexpr std::string_view kEvent = "app://notice";

    std::string title;
    std::string body;
};

// Tells the user both ways: the page's notice (serve mode has no desktop
// notifications, and the window's page is where the user looks) and the
// desktop notification. Never fails.
void tell(const AppHandle& app, const i18n::Msg& title, const i18n::Msg& body) noexcept;

}  // namespace vorlane::events::notify

namespace vorlane::json {

template <>
struct Record<events::notify::Notice> {
    using T = events::notify::Notice;
    static constexpr std::string_view name = "Notice";
    static constexpr auto fields = std::make_tuple(field("title", &T::title), field("body", &T::body));
};

}  // namespace vorlane::json
