/*
 * Asks the service for a newer release, then downloads, verifies and installs it over the
 * program's own file. A check stores the raw offer in state.update, and install_update works from
 * that stored offer, so a check that found a release has to come first. The install runs on a
 * guarded thread: the command returns once it has started, and progress or failure reaches the
 * page as events. The package must pass its signature check before the executable is replaced.
 * Steps along the way are also written to update.log, where a logging failure is ignored.
 */
#include "commands/update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "router/command.h"
#include "router/inject.h"
#include "router/join_failure.h"
#include "router/thread_start.h"
#include "base/text.h"
#include "clients/api/api.h"
#include "clients/http/http.h"
#include "clients/update/minisign.h"
#include "config/process.h"
#include "domain/support.h"
#include "events/update.h"
#include "i18n/msg.h"
#include "store/app_setting.h"

#ifndef VORLANE_UPDATE_PUBLIC_KEY
// Used only when the build does not define the key itself; built_in_public_key returns whichever
// value applies.
#define VORLANE_UPDATE_PUBLIC_KEY ""
#endif

namespace vorlane::commands::update {

namespace client = clients::update;

namespace {

constexpr std::uintmax_t kTraceLimit = 65536;
constexpr std::uint64_t kLogEvery = 4 * 1024 * 1024;
// Progress events go out every 256 KiB but log lines only every 4 MiB, so about 16 events pass for
// each line in the log.
constexpr std::uint64_t kEmitEvery = 256 * 1024;
constexpr std::chrono::seconds kCheckTimeout{20};
constexpr std::chrono::seconds kDownloadTimeout{1800};

// localtime_r writes into the caller's own buffer, which matters because trace is called from
// several threads; localtime would share one result between them. The text takes 19 characters, so
// 32 bytes are enough.
std::string local_time_text() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[32] = {0};
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// Keeps an unknown size distinct from 0 in the log, as in "downloading: 4194304 of Some(10485760)
// bytes".
std::string optional_text(const std::optional<std::uint64_t>& value) {
    return value ? "Some(" + std::to_string(*value) + ")" : "None";
}


void emit(const events::AppHandle& app, std::string status, std::uint64_t downloaded,
          std::optional<std::uint64_t> total, std::optional<Shown> error = std::nullopt) {
    events::update::emit_update_progress(app, {.status = std::move(status),
                                               .downloaded_bytes = downloaded,
                                               .total_bytes = total,
                                               .error = std::move(error)});
}

}  // namespace

std::string_view built_in_public_key() { return VORLANE_UPDATE_PUBLIC_KEY; }

std::vector<std::string> request_headers(std::string_view url, std::string_view api_base,
                                         std::string_view install_id) {
    // The installation id is also the support credential, so it goes only to the service's own
    // origin. A package hosted elsewhere is fetched without the header.
    if (!clients::http::same_origin(url, api_base)) return {};
    return {std::string(kInstallHeader) + ": " + std::string(install_id)};
}

// Best effort: without a data directory, or when the file cannot be opened or written, the message
// is dropped and the caller carries on.
void trace(const fs::path& data_dir, std::string_view message) {
    if (data_dir.empty()) return;
    const fs::path file = data_dir / "update.log";
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    // The log starts over once it has passed 65536 bytes. The size is tested before the new line
    // is added, so the file can end up larger than the limit by that line. A file that does not
    // exist yet sets `ec` and is skipped.
    if (!ec && size > kTraceLimit) fs::remove(file, ec);
    const std::string line = "[" + local_time_text() + "] " + std::string(message) + "\n";
    // O_APPEND puts each write at the current end of the file, and the line goes out in one call,
    // so threads logging at the same time do not overwrite each other.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    const ssize_t written = ::write(fd, line.data(), line.size());
    (void)written;
    ::close(fd);
}

// Only the language is filled in here; the names in double braces are left for fill_endpoint.
std::string endpoint_template(std::string_view lang) {
    return clients::api::api_base_url() + "/updates/{{target}}/{{arch}}/{{current_version}}?lang=" +
           std::string(lang);
}

domain::UpdateInfo info(const client::Release& release, std::string_view current_version) {
    return domain::update_info_from_offer(release.version, std::string(current_version), release.notes, release.raw);
}

Error classify(std::string text, UpdateStep step) { return Error::update(step, std::move(text)); }

Result<std::optional<domain::UpdateInfo>> check_for_update(db::Db& db, router::AppState& state,
                                                           std::string_view current_version) {
    const std::string install_id = TRY(store::app_setting::install_id(db));
    const std::string lang(i18n::locale_code(i18n::current_locale()));
    const std::string url = client::fill_endpoint(endpoint_template(lang), domain::support::os_name(),
                                                  domain::support::arch_name(), current_version);
    // Refused before the request is built, since its headers carry the installation id.
    if (!clients::http::secure_or_loopback(url)) return unexpected(classify("the update endpoint is neither https nor a loopback address: " + url, UpdateStep::Check));
    auto offered = client::check(
        client::CheckRequest{.url = url,
                             .headers = request_headers(url, clients::api::api_base_url(), install_id),
                             .timeout = kCheckTimeout},
        current_version);
    // A failed check does not touch state.update, so an offer found earlier can still be
    // installed.
    if (!offered) {
        Error error = classify(std::move(offered).error(), UpdateStep::Check);
        trace(state.data_dir, "check failed: " + error.technical_text());
        return unexpected(std::move(error));
    }
    if (!*offered) {
        trace(state.data_dir, "check: up to date");
        // The result is dropped on purpose: taking the offer empties the slot, so that
        // install_update cannot go on with a release the service no longer offers.
        state.update.take();
        return std::optional<domain::UpdateInfo>();
    }
    const client::Release& release = **offered;
    trace(state.data_dir, "check: " + release.version + " offered (running " + std::string(current_version) + ")");
    domain::UpdateInfo shown = info(release, current_version);
    // Stored before the page gets its answer, so an install requested right away finds the offer.
    // The raw form is kept because install_update parses it again for the address and the
    // signature.
    state.update.put(router::PendingUpdate{.info = shown, .offer = release.raw});
    return std::optional<domain::UpdateInfo>(std::move(shown));
}

Result<void> download_and_install(const events::AppHandle& app, const fs::path& data_dir,
                                  const client::Release& release, std::string_view install_id,
                                  std::string_view public_key, const fs::path& executable) {
    emit(app, "downloading", 0, std::nullopt);
    const std::string endpoint = clients::api::api_base_url();
    // Checked before the download starts, so nothing is requested from an address that is not
    // allowed.
    if (!client::package_url_allowed(release.url, endpoint))
        return unexpected(classify("the package address is not https: " + release.url, UpdateStep::Download));

    std::uint64_t downloaded = 0, last_logged = 0, last_emitted = 0;
    std::optional<std::uint64_t> total;
    auto package = client::download(
        client::DownloadRequest{.url = release.url,
                                .headers = request_headers(release.url, endpoint, install_id),
                                .timeout = kDownloadTimeout},
        [&](std::uint64_t chunk, std::optional<std::uint64_t> announced) {
            total = announced;
            // `chunk` is the size of the latest piece, not a running total, so the sum is kept
            // here.
            downloaded += chunk;
            if (downloaded - last_logged >= kLogEvery) {
                last_logged = downloaded;
                trace(data_dir, "downloading: " + std::to_string(downloaded) + " of " + optional_text(total) + " bytes");
            }
            // Counts from the last event, not in fixed steps: with pieces of 100 KiB, events go
            // out at 300 and 600 KiB. The second condition adds one at the exact end, so the bar
            // does not stop short when the last stretch is under 256 KiB.
            if (downloaded - last_emitted >= kEmitEvery || (total && downloaded == *total)) {
                last_emitted = downloaded;
                emit(app, "downloading", downloaded, total);
            }
        },
        [] { return config::process::GUARD().shutting_down(); });
    if (!package) return unexpected(classify(std::move(package).error(), UpdateStep::Download));

    auto key = client::minisign::parse_public_key(public_key);
    if (!key) return unexpected(classify("update public key: " + key.error(), UpdateStep::Signature));
    // Verifies the bytes held in memory, and the same bytes go to replace_executable, so what was
    // checked is what gets installed. This must stay ahead of the replacement.
    if (auto verified = client::minisign::verify(*package, release.signature, *key); !verified)
        return unexpected(classify(std::move(verified).error(), UpdateStep::Signature));

    const std::uint64_t length = package->size();
    trace(data_dir, "downloaded " + std::to_string(length) + " bytes; starting the installer");
    emit(app, "installing", length, length);
    if (auto replaced = client::replace_executable(executable, *package); !replaced)
        return unexpected(classify(std::move(replaced).error(), UpdateStep::Install));
    return {};
}

Result<void> install_update(db::Db& db, router::AppState& state, const Installer& installer) {
    const fs::path data_dir = state.data_dir;
    trace(data_dir, "install requested");
    // peek leaves the offer in place, so an install that fails can be tried again without another
    // check.
    auto pending = state.update.peek();
    if (!pending) {
        trace(data_dir, "nothing to install: no update from the last check");
        return unexpected(Error::invalid_input(i18n::Msg("error.update.nothingPending")));
    }
    auto release = client::parse_release(pending->offer);
    if (!release) return unexpected(classify(std::move(release).error(), UpdateStep::Download));
    // Read here and copied into the work below, so the thread needs no reference to the database
    // or to the installer after this call has returned.
    const std::string install_id = TRY(store::app_setting::install_id(db));
    const std::string key = installer.public_key;

    // The outer function captures by reference and is meant to run during this call. The inner one
    // runs on the new thread and therefore owns copies of what it needs.
    auto started = router::start_guarded(
        router::rules::install_update(), [&](router::ThreadGuards&) -> Result<std::optional<router::ThreadWork>> {
            // Has to come before the capture below, which moves the release away.
            trace(data_dir, "install " + release->version + " from " + release->url);
            return std::optional<router::ThreadWork>(router::ThreadWork(
                [app = state.handle, data_dir, release = std::move(*release), install_id, key,
                 installer](router::ThreadGuards& guards) {
                    auto done = download_and_install(app, data_dir, release, install_id, key, installer.executable);
                    // Freed before the outcome is announced, so an install retried on the "failed"
                    // event does not find the slot still held by this one.
                    guards.release_slot();
                    if (done) {
                        trace(data_dir, "installed; restarting");
                        if (installer.restart) installer.restart();
                        return;
                    }
                    trace(data_dir, "install failed: " + done.error().technical_text());
                    // Once the teardown has run, the app cannot simply go on after a failure. It
                    // is restarted, and no "failed" event is sent.
                    if (config::process::GUARD().shutting_down()) {
                        trace(data_dir, "the pre-exit teardown had already run; restarting the app");
                        if (installer.restart) installer.restart();
                        return;
                    }
                    emit(app, "failed", 0, std::nullopt, done.error().to_shown());
                }));
        });
    // Success means only that the thread has started. Later failures do not come back through this
    // result but through the event and the log.
    if (!started && started.error().is(Error::Kind::Busy)) trace(data_dir, "install refused: something else is running");
    return started;
}

void note_update(const fs::path& data_dir, std::string_view note) {
    // Cuts the page's note to 300 characters. prefix_bytes gives the matching byte length, so the
    // cut does not split a multi-byte character.
    trace(data_dir, "ui: " + std::string(note.substr(0, text::prefix_bytes(note, 300))));
}

}  // namespace vorlane::commands::update

namespace vorlane::commands {

void register_update_commands(router::Router& router, router::TaskPool& pool, router::AppState& state,
                              std::string_view version, update::Installer installer) {
    using router::Args;
    using router::Outcome;
    // An owned copy, since the check handler runs long after the viewed text may be gone.
    const std::string current(version);
    router::add_async(
        router, pool, "check_for_update",
        [&state, current](const Args& a) -> Outcome {
            db::Db& db = *TRY(router::inject_db(state, a));
            return router::reply_with(update::check_for_update(db, state, current));
        },
        router::join_failure::check);
    // Synchronous although an install can take minutes, because the handler only starts the
    // thread. It keeps the installer for later calls, and install_update copies it into the
    // thread.
    router::add_sync(router, "install_update", [&state, installer = std::move(installer)](const Args& a) -> Outcome {
        db::Db& db = *TRY(router::inject_db(state, a));
        return router::reply_with(update::install_update(db, state, installer));
    });
    router::add_sync(router, "note_update", [&state](const Args& a) -> Outcome {
        const std::string note = TRY(a.get<std::string>("note"));
        update::note_update(state.data_dir, note);
        return nlohmann::ordered_json(nullptr);
    });
}

}  // namespace vorlane::commands
