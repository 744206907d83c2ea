#pragma once
// Paths the page names on the user's behalf: where a command saves a file
// (an export, a downloaded clip, a transcript) and which file it opens.
//
// The one rule for a path a command writes:
//   - absolute (a relative path would land in the application's working
//     folder), with no NUL (which would cut it short) and no control
//     characters, of at most 4,095 bytes with names of at most 255;
//   - its folder exists (nothing is created on the way);
//   - nothing stands at it yet, or a regular file that the write replaces;
//     never a symbolic link, which would carry the write elsewhere;
//   - its folder is not the application's data folder or below it (compared
//     by device and inode, so no link, "..", /proc/self/cwd or bind mount,
//     of the data folder or of any folder in it, leads there), nor on a
//     file system of the kernel's (/proc, /sys);
//   - the bytes go to a temporary file created new beside it
//     (artifacts::TempFile), renamed over it only when complete and only
//     while the temporary name still holds that file; nothing else in the
//     folder is touched.
//
// The folder is opened once, and the checks look at that descriptor; the
// temporary file is then created and renamed relative to it, so a link on
// the way that is re-pointed after the check cannot carry the write to
// another folder (the application's own, for one).
//
//   const user_path::Destination dest = TRY(user_path::open_written(text));
//   TRY(user_path::write_file(dest, bytes));

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "config/artifacts.h"
#include "error/error.h"

namespace vorlane::config::user_path {

namespace fs = std::filesystem;
using vorlane::UniqueFd;

// A destination that passed the checks: its path as the caller named it (for
// messages and records) and its folder, held open, which every write below
// goes through.
struct Destination {
    fs::path path;
    UniqueFd folder;
};

// Checks a destination as above. The refusals are invalid input with a
// message that quotes the path (control characters shown as U+FFFD, long
// paths cut): "error.path.unusable", ".tooLong", ".link", ".notFile",
// ".noFolder", ".ownData".
Result<Destination> open_written(std::string_view text);

// A folder that files are saved into under names chosen here: absolute, no
// NUL or control characters, within the lengths above, an existing folder (a
// link to one is followed: only the files written in it must not be links),
// neither the application's own nor the kernel's; held open like a
// destination's folder.
struct Folder {
    fs::path path;
    UniqueFd fd;
};
Result<Folder> open_folder(std::string_view text);
Result<fs::path> folder(std::string_view text);

// A path a command reads: refused at an embedded NUL, which the system calls
// would read as the end of a shorter path ("error.path.unreadable"), and when
// what stands at it is not a regular file ("error.path.notRegular"): a read of
// a pipe waits for a writer that may never come and a device may never end,
// so such a read would hold its worker for good. What is there is looked at
// with stat and then opened without blocking (O_NONBLOCK) and looked at again
// on the open descriptor. Nothing there passes: the reader reports a missing
// file in its own words.
Result<fs::path> read(std::string_view text);

// A file the user named, opened for reading by the same rule; a missing file
// is the system's error (Error::io).
struct OpenedFile {
    UniqueFd fd;
    std::uint64_t size = 0;
    dev_t device = 0;  // which file it is, as fstat told
    ino_t inode = 0;
};
Result<OpenedFile> open_read(const fs::path& path);

// Whether an error of open_read says that no file can be reached at the path
// (nothing there, a part of it not a folder, a name too long, too many
// links): what a reader reports as a missing file.
bool unreachable(const Error& error);

// The whole of a file the user named when it holds at most `limit` bytes; a
// larger one is refused with "error.path.tooLarge" (the limit in MiB as
// "max"), after reading at most limit + 1 bytes, so a file that grows while
// it is read cannot make the read grow with it.
Result<std::string> read_bytes(const fs::path& path, std::uint64_t limit);

// The same for a file already opened by open_read, read from its start
// through that descriptor (`path` names it in messages). What is parsed,
// stored or handed on is these bytes: the path is never opened again, so a
// file swapped in meanwhile is never read.
Result<std::string> read_opened(const OpenedFile& file, const fs::path& path, std::uint64_t limit);

// Up to `size` bytes of an open file from `offset` (fewer only at its end);
// -1 on a read error (errno tells which).
ssize_t read_at(int fd, char* into, std::size_t size, std::uint64_t offset);

// Appends everything an opened file holds, from its start, to the temporary
// file (a library copy of a file the user named, read through the descriptor
// that was checked).
Result<void> copy_opened(const OpenedFile& file, const fs::path& path, artifacts::TempFile& temp);

// The refusal of a file above `limit` bytes, as read_bytes gives it.
Error too_large(const fs::path& path, std::uint64_t limit);

// A new temporary file in dest's folder for a tool to write (an export's
// render), which the tool is handed as its open descriptor
// (TempFile::fd), never by a name. Recorded until it is published or
// dropped so that a start after a crash removes it
// (artifacts::remove_unfinished). A place that takes no file (the folder
// went away, a read-only file system, a name the file system refuses) is
// refused as invalid input.
Result<artifacts::TempFile> new_file_beside(const Destination& dest);

// Publishes such a file over dest (TempFile::publish). What the place
// causes is the caller's (invalid input naming dest): the folder deleted
// meanwhile ("error.path.noFolder"), a folder or another entry put at the
// name that a file cannot replace ("error.path.notFile"), the temporary
// name replaced or removed by another program ("error.path.replaced").
Result<void> publish(artifacts::TempFile& temp, const Destination& dest);

// Writes the bytes to such a file and publishes it over dest (synced, with
// the permission bits of a replaced regular file from its creation). On
// failure dest is left as it was and the temporary file is gone.
Result<void> write_file(const Destination& dest, std::string_view bytes);

// Copies `from` to dest the same way.
Result<void> copy_file(const fs::path& from, const Destination& dest);

// Copies `from` into the folder under the first of `names` (all in that
// folder; only their file names are used) at which nothing stands when the
// copy is complete: an entry there, even one that appeared meanwhile, is
// never replaced. The name taken; "already exists" when every one is in use,
// and nothing is left behind.
Result<fs::path> copy_new(const fs::path& from, const Folder& folder, const std::vector<fs::path>& names);

// The same, with the destination or the folder checked here first.
Result<void> write_file(const fs::path& dest, std::string_view bytes);
Result<void> copy_file(const fs::path& from, const fs::path& dest);
Result<fs::path> copy_new(const fs::path& from, const std::vector<fs::path>& names);

// Whether the text holds a NUL or another control character (U+0001 to
// U+001F, U+007F, U+0080 to U+009F).
bool has_control(std::string_view text);

// The refusal of a path no save can use ("error.path.unusable"), quoting it
// as the checks above do.
Error unusable(std::string_view text);

}  // namespace vorlane::config::user_path
