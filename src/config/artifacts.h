#pragma once
// Artifact files: what the analysis of a video and the model stages of a job
// leave for later stages, the editor, rendering and the page commands.
//
//   ROOT/<video id>/<file of a video-scoped kind>
//   ROOT/<video id>/jobs/<job id>/<file of a job-scoped kind>
//
// Video and job ids are checked ids (see config/ids.h): a text that is not a
// UUID is refused where a command reads it, before any path is built. A
// missing artifact reads as nothing, not as an error. Every write goes to a
// temporary file in the same folder, synced and renamed into place, so a
// reader never meets a short file at an artifact's name, also after a power
// cut.
//
//   auto shots = TRY(artifacts::read_json<ShotAnalysis>(video_id, ArtifactKind::Shots));  // a VideoId
//   if (!shots) ...  // not analysed yet
//   TRY(artifacts::job_write_json(video_id, job_id, ArtifactKind::Candidates, candidates));

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/ids.h"
#include "error/error.h"
#include "json/record.h"

namespace vorlane::config::artifacts {

namespace fs = std::filesystem;

// Which artifact a file is; each kind has one fixed file name. Codes 0 to 6
// are video-scoped, 7 and 8 job-scoped; the path functions do not check
// the scope.
enum class ArtifactKind : std::uint8_t {
    Transcript = 0,     // "transcript.json"
    Shots = 1,          // "shots.json"
    Faces = 2,          // "faces.json"
    ActiveSpeaker = 3,  // "active_speaker.json"
    Diarize = 4,        // "diarize.json"
    PeaksBin = 5,       // "peaks.bin", binary, written by the loudness stage
    Peaks = 6,          // "peaks.json"
    Candidates = 7,     // "candidates.json", per job
    EditPlan = 8,       // "editplan.json", per job
};

std::string_view file_name(ArtifactKind kind);

// Stores the artifacts root (the data directory joined with "artifacts") for
// the whole run; a second call keeps the first value. Every function below
// that builds a path stops the process when the root was never set.
void set_root(fs::path root);
fs::path root();
void reset_root_for_testing();  // tests only

using ids::JobId;
using ids::VideoId;

// Paths; they touch no file.
fs::path video_dir(const VideoId& video_id);
fs::path path(const VideoId& video_id, ArtifactKind kind);
fs::path job_dir(const VideoId& video_id, const JobId& job_id);
fs::path job_path(const VideoId& video_id, const JobId& job_id, ArtifactKind kind);

// True when something (a file or a folder) stands at the artifact's path;
// false on any failure.
bool exists(const VideoId& video_id, ArtifactKind kind);
bool job_exists(const VideoId& video_id, const JobId& job_id, ArtifactKind kind);

// Deletes the artifact file; a file that is not there is success.
Result<void> remove(const VideoId& video_id, ArtifactKind kind);

// Deletes the video's folder directly under the root with everything in it.
// A checked id is a UUID, so the folder is neither the root nor outside it;
// a symbolic link there is removed as a link. A missing folder is success.
Result<void> remove_dir(const VideoId& video_id);

// The whole file's bytes; nothing when it is not there. Other read failures
// are I/O errors.
Result<std::optional<std::string>> read_bytes_at(const fs::path& path);

// The whole file as UTF-8 text; nothing when it is not there. Other read
// failures and text that is not valid UTF-8 are I/O errors.
Result<std::optional<std::string>> read_text_at(const fs::path& path);

// Writes all the bytes to an open descriptor, retrying short and interrupted
// writes; a failure is an I/O error naming `path`.
Result<void> write_all(int fd, std::string_view bytes, const fs::path& path);

// Creates the missing parent folders, writes the bytes to a TempFile beside
// `path` and publishes it over `path`. On failure the temporary file is
// removed and whatever stood at `path` is left as it was. Also for
// "peaks.bin" and any other file whose presence a stage's skip test checks.
Result<void> write_bytes_at(const fs::path& path, std::string_view bytes);

// The one scheme of temporary names, for every file that appears under its
// name only when whole:
//
//   .vl-<16 hex digits for the target's name>-<12 of [a-z0-9]>.tmp<suffix>
//
// hidden, at most 57 bytes whatever the target's name is (so a target of 255
// bytes has one too), never the name of another attempt, and recognisable
// as a leftover of that target. The suffix is the target's extension when it
// has at most 16 bytes, so a tool that picks its format from the extension
// still does.
std::string temporary_name(const fs::path& target);
// The same with a suffix of the caller's (a tool's numbered pattern, such as
// "-%05d.jpg"), of at most 16 bytes.
std::string temporary_name(const fs::path& target, std::string_view suffix);

// ".vl-<digest>-": how every temporary name of `target` starts.
std::string temporary_prefix(const fs::path& target);

// Whether a file name has the form of a temporary name (of any target).
bool is_temporary_name(std::string_view name);

// Whether publishing syncs to disk (on unless a benchmark measures what the
// syncs cost).
void set_sync(bool on);

// Syncs a file that another program put in place under its final name (a
// download that yt-dlp renamed, a model download), then its folder, so that
// what a record names next is on disk, whole, after a power cut. A file
// that cannot be opened or synced is an I/O error; the folder's sync is best
// effort, as after a publish.
Result<void> sync_in_place(const fs::path& file);
// Syncs a folder after a rename in it, best effort.
void sync_folder(const fs::path& dir);

// A file made for one attempt at writing `target`, for tools that write
// under a name we give them (ffmpeg, whisper) and for our own writers:
// created new and empty in target's folder under a temporary name (never an
// existing file: O_EXCL, no link followed), so a survivor of a crashed
// attempt never writes into the file a later attempt publishes. Removed when
// the object goes unless published.
//
// The folder is opened once, when the file is made, and held: the file is
// created, renamed and removed relative to that descriptor (openat,
// renameat), so a link on the way to the folder that is re-pointed meanwhile
// cannot move any of it to another folder. The file has its final permission
// bits from its creation: those of the regular file it will replace, else
// the default of a new file (0666 less the umask).
//
// With Record::Yes (files beside a user's path, which no stage looks after)
// the file is recorded in the records folder while it exists: a start after
// a crash removes what the ended instance left (remove_unfinished).
enum class Record : bool { No = false, Yes = true };
enum class Sync : bool { No = false, Yes = true };
// Who writes the bytes: this process through write(), or a program started
// for it that is handed the file's own descriptor (fd(), passed on as
// /dev/fd/N) and opens the file again through it. Such an open checks the
// file's permission bits as an open by name does, and the program opens it
// for writing (ffmpeg reads it back too), so the owner's read and write bits
// are added while it works and taken away again at the end when the final
// bits lack them; nobody else ever gets a bit the final file lacks.
enum class Writer : bool { Own = false, Tool = true };

class TempFile {
public:
    // In the folder of `target`, opened by its path.
    static Result<TempFile> create_beside(const fs::path& target, Record record = Record::No,
                                          Writer writer = Writer::Own);
    // In the folder open at `folder` (a descriptor the caller checked; any
    // kind, O_PATH is enough), which `target` names by its path for
    // messages and records; only its file name is used to reach it.
    static Result<TempFile> create_in(int folder, const fs::path& target, Record record, Writer writer);

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    const fs::path& path() const { return path_; }
    const fs::path& target() const { return target_; }

    // The file's own descriptor, open until the file is published or
    // dropped: what a program that writes the file is handed
    // (process::Command::pass_fds) and opens as /dev/fd/N, the same file
    // whatever stands at its name meanwhile. A program never gets a name of
    // it to open (a link renamed over the name would carry its writes
    // elsewhere), so it also cannot tell the format from an extension: the
    // caller names the format.
    int fd() const { return fd_; }

    // Appends the bytes to the file (for writers of our own; a tool writes
    // it by its name).
    Result<void> write(std::string_view bytes);

    // Renames the file over the target (a link standing there is replaced,
    // not followed). The file is synced to disk before the rename and its
    // folder after it, so a name that appears keeps whole contents through
    // a power cut; Sync::No is for caches that remake a file they find
    // empty. After success the object owns nothing.
    //
    // Right before the rename the temporary name must still hold the file
    // made here (device and inode, the name not followed): when another
    // program renamed something over it (a link, which the rename would put
    // at the target) or removed it, nothing is renamed, whatever stands at
    // the name is left alone, and the call fails: "error.path.replaced"
    // (invalid input, naming the target), or when the folder itself was
    // deleted, the I/O error "no such file" naming the folder.
    Result<void> publish(Sync sync = Sync::Yes);
    // Renames the file, synced and checked the same way, to the first of
    // `names` (each in the same folder; only their file names are used) at
    // which nothing stands; an entry that appears meanwhile is never
    // replaced. The name taken; when every one is in use, "already exists".
    Result<fs::path> publish_new(const std::vector<fs::path>& names);
    // Deletes the file now; a second call does nothing.
    void discard();

private:
    TempFile(fs::path target, int record_fd, fs::path record)
        : target_(std::move(target)), record_fd_(record_fd), record_(std::move(record)) {}
    // Ends the writing: the final permission bits where a tool's were added,
    // the sync, a checked close.
    Result<void> settle(Sync sync);
    // Whether the temporary name still holds this file (see publish).
    Result<void> still_named();
    void drop_record();
    void sync_folder() const;

    fs::path path_;        // the folder's path joined with name_, for messages
    std::string name_;     // the temporary name in the folder
    fs::path target_;
    int dir_fd_ = -1;      // the folder, held from the creation to the end
    int fd_ = -1;          // the file, open for writing until settled
    int pin_ = -1;         // the file again, open to the end: its inode and
                           // number stay its own until the name is checked
    int record_fd_ = -1;   // the locked record, with Record::Yes
    fs::path record_;
    int final_mode_ = -1;  // bits to set at the end, when a tool's differ
    dev_t device_ = 0;     // the file, as made
    ino_t inode_ = 0;
};

// Deletes what earlier attempts at writing `target` left beside it: files
// with a temporary name of that target, and nothing else (no folder, no
// other file, no other target's temporary file). A stage calls it where it
// starts, before any attempt of its own exists. Failures are ignored: a
// leftover only takes room.
void remove_leftovers(const fs::path& target);

// The records folder of TempFiles made with Record::Yes (start-up sets it,
// after remove_unfinished; none are recorded before). A later call replaces
// the folder.
void set_records_root(const fs::path& folder);

// Removes the files that instances which no longer run recorded in `folder`
// (only regular files with a temporary name) and their records; records of
// a running instance, held locked by it, stay. Returns the number of files
// removed.
std::size_t remove_unfinished(const fs::path& folder);

// Reads a record from its JSON file: nothing when the file is not there; an
// I/O error when it cannot be read; a JSON error when it does not read as T
// (bad or short JSON, a missing key, a mistyped value, trailing text).
template <class T>
Result<std::optional<T>> read_json_at(const fs::path& path) {
    auto text = TRY(read_text_at(path));
    if (!text) return std::optional<T>();
    auto record = json::read_text<T>(*text);
    if (!record) return unexpected(Error::json(std::move(record).error().message));
    return std::optional<T>(std::move(*record));
}

template <class T>
Result<std::optional<T>> read_json(const VideoId& video_id, ArtifactKind kind) {
    return read_json_at<T>(path(video_id, kind));
}

template <class T>
Result<std::optional<T>> job_read_json(const VideoId& video_id, const JobId& job_id, ArtifactKind kind) {
    return read_json_at<T>(job_path(video_id, job_id, kind));
}

// Writes a record as compact JSON: the missing folders are made, the whole
// text is built in memory, then put in place by write_bytes_at. A record
// that cannot be turned into JSON is a JSON error and leaves the file as it
// was.
template <class T>
Result<void> write_json_at(const fs::path& path, const T& record) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return unexpected(Error::io(ec, path.parent_path().string()));
    std::string text;
    try {
        text = json::write<T>(record);
    } catch (const nlohmann::json::exception& e) {
        return unexpected(Error::json(e.what()));
    }
    return write_bytes_at(path, text);
}

template <class T>
Result<void> write_json(const VideoId& video_id, ArtifactKind kind, const T& record) {
    return write_json_at(path(video_id, kind), record);
}

// Writes a list of records as one JSON array.
template <class T>
Result<void> job_write_json(const VideoId& video_id, const JobId& job_id, ArtifactKind kind,
                            const std::vector<T>& records) {
    return write_json_at(job_path(video_id, job_id, kind), records);
}

}  // namespace vorlane::config::artifacts
