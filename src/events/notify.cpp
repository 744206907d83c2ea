/*
 * Shows desktop notifications through the handle's notifier, and tell also sends the same text to
 * the page. Messages are rendered first, then passed to the plain-text overload.
 */
#include "events/notify.h"

#include "events/emit.h"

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
    // Checked before rendering, so no text is built when nobody can show it.
    if (!app.notifier) return;
    try {
        i18n::Locale locale = i18n::current_locale();
        notify(app, title.render(locale), body.render(locale));
    } catch (...) {
    }
}

void tell(const AppHandle& app, const i18n::Msg& title, const i18n::Msg& body) noexcept {
    try {
        const i18n::Locale locale = i18n::current_locale();
        // Rendered once, so page and desktop get identical text in one locale.
        Notice notice{title.render(locale), body.render(locale)};
        emit(app, notice);
        notify(app, notice.title, notice.body);
    } catch (...) {
        // Told nowhere: the caller goes on.
    }
}

}  // namespace vorlane::events::notify
