#pragma once
// Support tickets over the service API, with image attachments and the
// diagnostics snapshot.
//
//   list_support_tickets   -                                   -> [Ticket]
//   support_unread_count   -                                   -> number (0 without a credential)
//   support_thread         ticketId                            -> TicketThread
//   mark_support_read      ticketId                            -> null
//   create_support_ticket  kind, subject, body, includeDiagnostics, images -> TicketThread
//   post_support_message   ticketId, body, images              -> TicketThread
//   support_diagnostics    -                                   -> Diagnostics
//
// The installation's credential is its installation id (the setting
// "update_install_id", a random UUID made on first use): nothing secret is
// built into the program, and the same id already names the installation to
// the update service. Attachments never fail a command: a file that cannot
// be used is reported on standard error and left out.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encoder/encoder.h"
#include "db/db.h"
#include "domain/support.h"
#include "error/error.h"

namespace vorlane::router {
class Router;
class TaskPool;
struct AppState;
}  // namespace vorlane::router

namespace vorlane::commands::support {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kMaxAttachmentBytes = 5 * 1024 * 1024;

// The bearer credential of this installation.
Result<std::string> credential(db::Db& db);

// The file's bytes, opened once by config::user_path::open_read and read
// from that descriptor: NotFound when it cannot be opened, InvalidInput when
// it is not a regular file ("error.path.notRegular"), empty
// ("error.support.attachmentEmpty") or above 5 MiB
// ("error.support.attachmentTooLarge", max 5), Io when reading fails.
Result<std::vector<std::uint8_t>> read_image(const fs::path& path);

// The content type of a PNG, JPEG, WebP or GIF image, by its first bytes.
std::optional<std::string> sniff(std::span<const std::uint8_t> bytes);

// Presign, upload, confirm.
Result<domain::support::Attachment> attach_one(std::string_view credential, std::string_view ticket_id,
                                               std::string_view message_id, std::string_view content_type,
                                               std::span<const std::uint8_t> bytes);

// Attaches the images one after another; failures go to standard error.
void attach_all(std::string_view credential, std::string_view ticket_id, std::string_view message_id,
                const std::vector<std::string>& images);

struct NewTicket {
    std::string kind;
    std::string subject;
    std::string body;
    bool include_diagnostics = false;
    std::vector<std::string> images;
};

Result<std::vector<domain::support::Ticket>> list_tickets(db::Db& db);
Result<std::uint64_t> unread_count(db::Db& db);
Result<domain::support::TicketThread> thread(db::Db& db, std::string_view ticket_id);
Result<void> mark_read(db::Db& db, std::string_view ticket_id);
Result<domain::support::TicketThread> create_ticket(db::Db& db, std::string_view app_version, const NewTicket& ticket);
Result<domain::support::TicketThread> post_message(db::Db& db, std::string_view ticket_id, std::string_view body,
                                                   const std::vector<std::string>& images);

// The diagnostics snapshot; never fails. The first call of a run detects the
// H.264 encoder (it starts ffmpeg).
domain::support::Diagnostics diagnostics(db::Db& db, std::string_view app_version);
// The same with the encoder selection given.
domain::support::Diagnostics diagnostics_with(db::Db& db, std::string_view app_version,
                                              const vorlane::encoder::EncoderSelection& encoder);

}  // namespace vorlane::commands::support

namespace vorlane::commands {

void register_support_commands(router::Router& router, router::TaskPool& pool, router::AppState& state,
                               std::string_view app_version);

}  // namespace vorlane::commands
