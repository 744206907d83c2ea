#include "events/notify.h"

namespace vorlane::events::notify {

void notify(const AppHandle& app, std::string_view title, std::string_view body) noexcept {
    if (!app.notifier) return;
    try {
        app.notifier->notify(title, body);
    } catch (...) {
        // A notification that cannot be shown is dropped.
    }
}

void notify(const AppHandle& app, const i18n::Msg& title, const i18n::Msg& body) noexcept {
    if (!app.notifier) return;
    try {
        i18n::Locale locale = i18n::current_locale();
        notify(app, title.render(locale), body.render(locale));
    } catch (...) {
    }
}

}  // namespace vorlane::events::notify
