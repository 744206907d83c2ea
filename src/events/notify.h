#pragma once
// The desktop notification at the end of a job.

#include <string_view>

#include "events/app_handle.h"
#include "i18n/msg.h"

namespace vorlane::events::notify {

// Shows one notification with this title and body (already rendered in the
// interface language) through the handle's notifier. Without a notifier, or
// when it fails, nothing happens and the caller goes on.
void notify(const AppHandle& app, std::string_view title, std::string_view body) noexcept;

// The same with messages ("notify." keys), rendered in the current interface
// language.
void notify(const AppHandle& app, const i18n::Msg& title, const i18n::Msg& body) noexcept;

}  // namespace vorlane::events::notify
