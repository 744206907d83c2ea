/*
 * Carries the support ticket calls to the service, builds the diagnostics snapshot and wires both
 * to the router. Each ticket call first reads the installation credential from the settings store;
 * when that fails no request is made, and only the unread count turns the failure into a plain 0.
 * Creating a ticket and posting a message run in stages: the text goes first, because an
 * attachment is presigned for a message id, then the images one by one, then the thread is read
 * again so that the reply can include them. Commands that talk to the service run on the pool,
 * while the snapshot is answered synchronously.
 */
#include "commands/support.h"

#include <cstdio>
#include <system_error>
#include <thread>

#include "router/command.h"
#include "router/inject.h"
#include "router/join_failure.h"
#include "router/state.h"
#include "clients/ffmpeg/encoder.h"
#include "clients/support/support.h"
#include "config/calibration.h"
#include "config/cpu.h"
#include "config/user_path.h"
#include "config/ort.h"
#include "error/recent.h"
#include "i18n/msg.h"
#include "json/record.h"
#include "store/app_setting.h"

namespace vorlane::commands::support {

namespace client = clients::support;
using domain::support::Diagnostics;
using domain::support::TicketThread;

Result<std::string> credential(db::Db& db) { return store::app_setting::install_id(db); }

Result<std::vector<std::uint8_t>> read_image(const fs::path& path) {
    // Opened once by the read rule (without blocking, a regular file by
    // fstat) and read from that descriptor: a pipe put at the path never
    // holds the call.
    auto opened = config::user_path::open_read(path);
    // InvalidInput already says what is wrong with the chosen path, so it passes through
    // unchanged. Other failures to open become NotFound below, with the system's reason in the
    // text.
    if (!opened && opened.error().kind() == Error::Kind::InvalidInput) return unexpected(std::move(opened).error());
    if (!opened) {
        const IoError* io = opened.error().io_error();
        // EIO stands in when the error carries no system code, so the message below always has a
        // number. A missing file has ENOENT, and its text ends in "(os error 2)".
        const int code = io != nullptr && io->os_code ? *io->os_code : EIO;
        return unexpected(Error::not_found("support attachment unreadable: " + std::generic_category().message(code) +
                                           " (os error " + std::to_string(code) + ")"));
    }
    // The 5 is the limit in MiB as the user reads it. It is written separately from
    // kMaxAttachmentBytes (5 * 1024 * 1024 = 5242880 bytes), so the two must be changed together.
    const auto too_large = [] {
        return unexpected(Error::invalid_input(i18n::Msg("error.support.attachmentTooLarge").with("max", 5)));
    };
    auto read = config::user_path::read_opened(*opened, path, kMaxAttachmentBytes);
    // Once the file is open, InvalidInput from the read is reported as too large, whatever its own
    // text says; other read errors are passed on as they are.
    if (!read && read.error().kind() == Error::Kind::InvalidInput) return too_large();  // it grew meanwhile
    if (!read) return unexpected(std::move(read).error());
    // Without this test an empty file would reach sniff, match nothing and be reported as an
    // unsupported type.
    if (read->empty()) return unexpected(Error::invalid_input(i18n::Msg("error.support.attachmentEmpty")));
    return std::vector<std::uint8_t>(read->begin(), read->end());
}

// Goes by the leading bytes alone: the file name plays no part, and the rest of the image is not
// decoded. Input that matches no signature, or is too short for one, gives nullopt.
std::optional<std::string> sniff(std::span<const std::uint8_t> b) {
    const std::size_t n = b.size();
    auto at = [&](std::size_t offset, std::string_view text) {
        // Checked before the loop so that short input fails the match instead of being read past
        // its end. With 10 bytes, "WEBP" at offset 8 would need 12, so the answer is false.
        if (offset + text.size() > n) return false;
        // The cast in the comparison matters where char is signed: there the character 0x89 is
        // -119 and would never equal the byte value 137.
        for (std::size_t i = 0; i < text.size(); ++i)
            if (b[offset + i] != static_cast<std::uint8_t>(text[i])) return false;
        return true;
    };
    if (at(0, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (at(0, "\xFF\xD8\xFF")) return "image/jpeg";
    // RIFF is a container that other formats such as WAV use too, so the form name at offset 8
    // decides. Bytes 4 to 7 hold a size that differs from file to file and are skipped.
    if (at(0, "RIFF") && at(8, "WEBP")) return "image/webp";
    // Accepts both signatures of the format, GIF87a and GIF89a.
    if (at(0, "GIF8") && (at(4, "7a") || at(4, "9a"))) return "image/gif";
    return std::nullopt;
}

Result<domain::support::Attachment> attach_one(std::string_view credential, std::string_view ticket_id,
                                               std::string_view message_id, std::string_view content_type,
                                               std::span<const std::uint8_t> bytes) {
    // Presigning yields both the address to upload to and the id to confirm, so it has to come
    // first. A failure at any step returns at once, and an upload that failed is never confirmed.
    const auto presigned = TRY(client::presign_attachment(credential, ticket_id, message_id, content_type));
    if (auto uploaded = client::upload(presigned.upload_url, content_type, bytes); !uploaded)
        return unexpected(Error::internal("attachment upload: " + uploaded.error()));
    TRY(client::complete_attachment(credential, ticket_id, presigned.attachment_id));
    // Put together from what was sent, not from a reply, which is why url is empty. attach_all
    // drops this value; the page gets its attachments from the thread that is read afterwards.
    return domain::support::Attachment{.id = presigned.attachment_id,
                                       .content_type = std::string(content_type),
                                       .byte_size = static_cast<std::int64_t>(bytes.size()),
                                       .state = "ready",
                                       .url = ""};
}

void attach_all(std::string_view credential, std::string_view ticket_id, std::string_view message_id,
                const std::vector<std::string>& images) {
    for (const std::string& image : images) {
        // The lambda gives TRY something to return from: a bad image ends only its own turn, not
        // the loop. With three images and an unreadable second one, the first and third are still
        // uploaded.
        auto attached = [&]() -> Result<void> {
            const auto bytes = TRY(read_image(image));
            const auto type = sniff(bytes);
            if (!type) return unexpected(Error::invalid_input(i18n::Msg("error.support.attachmentType")));
            TRY(attach_one(credential, ticket_id, message_id, *type, bytes));
            return {};
        }();
        if (!attached) {
            const std::string line = "support: an attachment was not uploaded: " + attached.error().technical_text();
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    }
}

Result<std::vector<domain::support::Ticket>> list_tickets(db::Db& db) {
    const std::string token = TRY(credential(db));
    return client::list_tickets(token);
}

// Only a credential that cannot be read counts as 0; a failed request to the service is still
// returned as an error. The result counts tickets, not messages: two unread tickets with five new
// messages between them give 2.
Result<std::uint64_t> unread_count(db::Db& db) {
    auto token = credential(db);
    if (!token) return std::uint64_t{0};
    const auto tickets = TRY(client::list_tickets(*token));
    std::uint64_t unread = 0;
    for (const auto& t : tickets) unread += t.unread ? 1 : 0;
    return unread;
}

Result<TicketThread> thread(db::Db& db, std::string_view ticket_id) {
    const std::string token = TRY(credential(db));
    return client::thread(token, ticket_id);
}

Result<void> mark_read(db::Db& db, std::string_view ticket_id) {
    const std::string token = TRY(credential(db));
    return client::mark_read(token, ticket_id);
}

Result<TicketThread> create_ticket(db::Db& db, std::string_view app_version, const NewTicket& ticket) {
    const std::string token = TRY(credential(db));
    std::string diagnostics_text;
    // Diagnostics are collected only when the user agreed and the kind is exactly "bug". For other
    // kinds the flag has no effect and the text stays empty.
    if (ticket.include_diagnostics && ticket.kind == "bug") diagnostics_text = json::write(diagnostics(db, app_version));
    TicketThread created =
        TRY(client::create_ticket(token, ticket.kind, ticket.subject, ticket.body, diagnostics_text));
    // Images hang on the ticket's first message. With no images, or no message id to attach them
    // to, the thread from the creation is already the full answer and no second request is made.
    if (ticket.images.empty() || created.messages.empty() || created.messages.front().id.empty()) return created;
    attach_all(token, created.ticket.id, created.messages.front().id, ticket.images);
    // Read again because `created` was filled before the images were attached. The ticket exists
    // by now, so an error here concerns the reading, not the creation.
    return client::thread(token, created.ticket.id);
}

Result<TicketThread> post_message(db::Db& db, std::string_view ticket_id, std::string_view body,
                                  const std::vector<std::string>& images) {
    const std::string token = TRY(credential(db));
    const auto message = TRY(client::add_message(token, ticket_id, body));
    // The message is already stored, and attach_all reports nothing back, so a bad image cannot
    // undo the post. The thread is read either way, since add_message hands back the message and
    // not the thread.
    if (!images.empty()) attach_all(token, ticket_id, message.id, images);
    return client::thread(token, ticket_id);
}

// Returns a plain value, not a Result: each store read that can fail is kept in a local and
// treated as absent on failure. A new source has to be handled the same way, without TRY.
Diagnostics diagnostics_with(db::Db& db, std::string_view app_version,
                             const vorlane::encoder::EncoderSelection& encoder) {
    Diagnostics d;
    d.app_version = std::string(app_version);
#ifdef NDEBUG
    d.debug_build = false;
#else
    d.debug_build = true;
#endif
    // The standard library may return 0 here when it cannot tell the number of cores.
    d.logical_cores = std::thread::hardware_concurrency();
    d.cpu_budget = config::cpu::budget();
    d.encoder = std::string(clients::ffmpeg::encoder_name(encoder.encoder));
    // Libx264 is the one encoder counted as software. Another software encoder would have to be
    // excluded here too, or it would be reported as hardware.
    d.hardware_encoder = encoder.encoder != clients::ffmpeg::Encoder::Libx264;
    d.gpu_scale = encoder.gpu_scale;
    d.tonemap = encoder.tonemap;
    if (auto device = config::ort::device())
        d.inference_device = *device == config::ort::Device::Gpu ? "gpu" : "cpu";
    std::optional<domain::calibration::Calibration> stored;
    // A failed read and a calibration that was never stored look the same from here on: `stored`
    // stays empty.
    if (auto read = store::app_setting::calibration(db)) stored = std::move(*read);
    d.calibration = domain::support::diagnostics_calibration(stored, config::calibration::fingerprint());
    d.env_overrides = domain::support::env_overrides();
    auto key = store::app_setting::openai_api_key(db);
    // Records only whether a key is stored, never the key itself. A failed read counts as not set.
    d.openai_key_set = key && key->has_value();
    d.recent_errors = error::recent::recent_errors();
    return d;
}

Diagnostics diagnostics(db::Db& db, std::string_view app_version) {
    return diagnostics_with(db, app_version, vorlane::encoder::selection());
}

}  // namespace vorlane::commands::support

namespace vorlane::commands {

void register_support_commands(router::Router& router, router::TaskPool& pool, router::AppState& state,
                               std::string_view app_version) {
    namespace s = support;
    using router::Args;
    using router::Outcome;
    using router::reply_with;
    // Copied because the handlers run after this function has returned, when the viewed text may
    // be gone. `state` is captured by reference instead, so it must outlive the registered
    // handlers.
    const std::string version(app_version);
    const auto request_failure = router::join_failure::request;

    router::add_async(
        router, pool, "list_support_tickets",
        [&state](const Args& a) -> Outcome {
            db::Db& db = *TRY(router::inject_db(state, a));
            return reply_with(s::list_tickets(db));
        },
        request_failure);
    router::add_async(
        router, pool, "support_unread_count",
        [&state](const Args& a) -> Outcome {
            db::Db& db = *TRY(router::inject_db(state, a));
            return reply_with(s::unread_count(db));
        },
        request_failure);
    router::add_async(
        router, pool, "support_thread",
        [&state](const Args& a) -> Outcome {
            db::Db& db = *TRY(router::inject_db(state, a));
            const std::string ticket = TRY(a.get<std::string>("ticketId"));
            return reply_with(s::thread(db, ticket));
        },
        request_failure);
    router::add_async(
        router, pool, "mark_support_read",
        [&state](const Args& a) -> Outcome {
            db::Db& db = *TRY(router::inject_db(state, a));
            const std::string ticket = TRY(a.get<std::string>("ticketId"));
            return reply_with(s::mark_read(db, ticket));
        },
        request_failure);
    router::add_async(
        router, pool, "create_support_ticket",
        [&state, version](const Args& a) -> Outcome {
            db::Db& db = *TRY(router::inject_db(state, a));
            // Braced initializers are evaluated in the order written, so the first argument that
            // is missing or of the wrong type ends the command before anything is sent.
            s::NewTicket ticket{.kind = TRY(a.get<std::string>("kind")),
                                .subject = TRY(a.get<std::string>("subject")),
                                .body = TRY(a.get<std::string>("body")),
                                .include_diagnostics = TRY(a.get<bool>("includeDiagnostics")),
                                .images = TRY(a.get<std::vector<std::string>>("images"))};
            return reply_with(s::create_ticket(db, version, ticket));
        },
        request_failure);
    router::add_async(
        router, pool, "post_support_message",
        [&state](const Args& a) -> Outcome {
            db::Db& db = *TRY(router::inject_db(state, a));
            const std::string ticket = TRY(a.get<std::string>("ticketId"));
            const std::string body = TRY(a.get<std::string>("body"));
            const auto images = TRY(a.get<std::vector<std::string>>("images"));
            return reply_with(s::post_message(db, ticket, body, images));
        },
        request_failure);
    router::add_sync(router, "support_diagnostics", [&state, version](const Args& a) -> Outcome {
        db::Db& db = *TRY(router::inject_db(state, a));
        return reply_with(Result<domain::support::Diagnostics>(s::diagnostics(db, version)));
    });
}

}  // namespace vorlane::commands
