#pragma once
// The support requests of the service API: tickets, their threads and
// messages, and the three steps of an attachment (presign, upload, confirm).
//
// Ticket, message and attachment ids come from the page or the service; each
// is checked (1 to 128 printable ASCII characters, not "." or "..") and
// percent-encoded before it becomes part of a path, so no id can change
// which resource a request names. A refused id is a not-found error and no
// request is made.
//
// The upload goes to the address the service hands out, only over https
// (http only to a loopback address, and only while the service itself is on
// one: a local test service), without the installation's credential and
// without following redirects.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "domain/support.h"
#include "error/error.h"

namespace vorlane::clients::support {

using domain::support::PresignedUpload;
using domain::support::Ticket;
using domain::support::TicketMessage;
using domain::support::TicketThread;

// The id as a path segment: checked, then percent-encoded (every byte but
// A-Z a-z 0-9 "-" "." "_" "~").
Result<std::string> path_segment(std::string_view id);

Result<std::vector<Ticket>> list_tickets(std::string_view credential);
Result<TicketThread> create_ticket(std::string_view credential, std::string_view kind, std::string_view subject,
                                   std::string_view body, std::string_view diagnostics);
Result<TicketThread> thread(std::string_view credential, std::string_view ticket_id);
Result<TicketMessage> add_message(std::string_view credential, std::string_view ticket_id, std::string_view body);
Result<PresignedUpload> presign_attachment(std::string_view credential, std::string_view ticket_id,
                                           std::string_view message_id, std::string_view content_type);
Result<void> complete_attachment(std::string_view credential, std::string_view ticket_id,
                                 std::string_view attachment_id);
Result<void> mark_read(std::string_view credential, std::string_view ticket_id);

// PUT of the bytes to the upload address with their content type. Fails with
// a text: "couldn't reach storage to upload the image", "the upload was
// refused (403)", or why the address was not used.
Expected<void, std::string> upload(std::string_view upload_url, std::string_view content_type,
                                   std::span<const std::uint8_t> bytes);

// Whether an upload may go to this address (see the header comment).
bool upload_allowed(std::string_view upload_url);

}  // namespace vorlane::clients::support
