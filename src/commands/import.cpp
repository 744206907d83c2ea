/*
 * Brings a file of the user or a download from a link into the library as a new asset.
 * import_asset checks the trim, has prepare_import place a finished file in the folder of its
 * kind, and then records the row, so a row never precedes its file. Downloads and cuts are made in
 * a working folder of their own that is removed on the way out. The user's file is read through
 * one open descriptor and copied, while files made by the import are moved. Progress and the
 * outcome go out as events carrying the request id.
 */
#include "commands/import.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "base/text.h"
#include "base/unique_fd.h"
#include "clients/ffmpeg/args.h"
#include "clients/ffmpeg/run.h"
#include "clients/ffprobe/probe.h"
#include "clients/ffprobe/run.h"
#include "clients/ytdlp/args.h"
#include "clients/ytdlp/run.h"
#include "commands/library_files.h"
#include "config/artifacts.h"
#include "config/assets.h"
#include "config/process.h"
#include "encoder/encoder.h"
#include "config/storage.h"
#include "config/user_path.h"
#include "db/ids.h"
#include "events/library.h"
#include "pipeline/source_prep/source_prep.h"
#include "store/asset.h"

namespace vorlane::commands::asset {

namespace {

using domain::AssetKind;

// What one kind of asset accepts and where it is kept: its library subfolder, its extensions in
// lower case without the dot, and the message key for a refused extension.
struct KindRule {
    std::string_view folder;
    std::initializer_list<std::string_view> extensions;
    std::string_view refusal;
};

// The rules are static because an initializer_list only points at its elements; here those arrays
// live as long as the rules, so the returned reference stays usable.
const KindRule& rule_of(AssetKind kind) {
    static const KindRule image{"images", {"png", "jpg", "jpeg", "webp", "svg", "gif"}, "error.library.unsupportedImage"};
    static const KindRule song{"songs", {"mp3", "wav", "m4a", "aac", "ogg", "flac"}, "error.library.unsupportedSong"};
    static const KindRule footage{"footage", {"mp4", "mov", "webm", "mkv"}, "error.library.unsupportedFootage"};
    static const KindRule sfx{"sfx", {"wav", "mp3", "m4a", "aac", "ogg", "flac"}, "error.library.unsupportedSfx"};
    switch (kind) {
        case AssetKind::Image: return image;
        case AssetKind::Song: return song;
        case AssetKind::Footage: return footage;
        case AssetKind::Sfx: return sfx;
    }
    return image;
}

std::string text_of(const fs::path& path) { return text::lossy(path.native()); }

// Removes the working folder when the import ends, whatever the outcome.
struct WorkDir {
    fs::path data_dir;
    fs::path path;
    ~WorkDir() { config::storage::remove_dir_under(data_dir, path); }
};

}  // namespace

std::string_view kind_folder(AssetKind kind) { return rule_of(kind).folder; }

// Returns the extension in lower case, and the stored file is named with that form: "Clip.MP4" as
// footage gives "mp4". An extension that is not on the kind's list, an empty one included, is
// refused with the kind's own message.
Result<std::string> check_extension(AssetKind kind, const fs::path& path) {
    const std::string ext = text::ascii_lower(library_files::extension_of(path.filename()));
    const KindRule& rule = rule_of(kind);
    if (std::find(rule.extensions.begin(), rule.extensions.end(), ext) == rule.extensions.end())
        return unexpected(Error::invalid_input(i18n::Msg(std::string(rule.refusal)).with("ext", text::lossy(ext))));
    return ext;
}

// A failed probe becomes an empty value and not an error, because the import can go on without it:
// the trim is then not held to a length, the bit rate uses its default and the duration stays
// unset.
std::optional<domain::MediaMeta> probe_meta(const fs::path& path) {
    auto report = clients::ffprobe::run_ffprobe(path.string());
    if (!report) return std::nullopt;
    auto meta = clients::ffprobe::parse_media(*report, path.string());
    if (!meta) return std::nullopt;
    return *meta;
}

namespace {

// The same for a file already opened and checked.
std::optional<domain::MediaMeta> probe_opened(const config::user_path::OpenedFile& file, const fs::path& path) {
    auto report = clients::ffprobe::run_ffprobe_on(file.fd.get(), path.string());
    if (!report) return std::nullopt;
    auto meta = clients::ffprobe::parse_media(*report, path.string());
    if (!meta) return std::nullopt;
    return *meta;
}

// Syncs a folder after a name changed in it. Best effort: some file systems
// cannot sync a folder, and the name is in place either way.
void sync_folder(const fs::path& dir) {
    const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) (void)::fsync(fd.get());
}

// Moves a file of the import's working folder (a download, a cut) to `dest`
// in the library: on disk before its name appears there, the folder synced
// after, so the row recorded next never names a short file. Across file
// systems it is copied the same way.
Result<void> move_in(const fs::path& file, const fs::path& dest) {
    {
        // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link. The
        // block closes the descriptor before the rename.
        const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) return unexpected(Error::io(errno, file.string()));
        if (::fdatasync(fd.get()) != 0) return unexpected(Error::io(errno, file.string()));
    }
    if (::rename(file.c_str(), dest.c_str()) == 0) {
        sync_folder(dest.parent_path());
        return {};
    }
    // Only a rename across file systems goes on to the copy; any other failure ends the move.
    // errno is still the one set by rename, as nothing runs in between.
    if (errno != EXDEV) return unexpected(Error::io(errno, dest.string()));
    // The source stays where it is after the copy and goes away with the working folder.
    const config::user_path::OpenedFile opened = TRY(config::user_path::open_read(file));
    config::artifacts::TempFile temp = TRY(config::artifacts::TempFile::create_beside(dest));
    TRY(config::user_path::copy_opened(opened, file, temp));
    TRY(temp.publish_new({dest}));
    return {};
}

}  // namespace

// Scales the bit rate with the picture area, at 2500 kbps for 1920x1080 and never below that.
// 3840x2160 has 8,294,400 pixels, and 8,294,400 * 2500 / 2,073,600 gives 10000; 1280x720 would
// give 1111 and is raised to 2500. Without a known size, 1920x1080 is assumed.
std::uint32_t footage_kbps(const std::optional<domain::MediaMeta>& meta) {
    std::uint64_t pixels = 1920ULL * 1080ULL;
    if (meta && meta->width && meta->height) pixels = std::uint64_t{*meta->width} * std::uint64_t{*meta->height};
    const std::uint64_t kbps = std::max<std::uint64_t>(2500, pixels * 2500 / 2073600);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(kbps, std::numeric_limits<std::uint32_t>::max()));
}

// Decides whether to download just the wanted part of a link. It must be longer than 600 s and the
// part shorter than half of it: of 1200 s, 100 to 400 is fetched as a section, while 100 to 700 is
// exactly half, so the whole is fetched and cut afterwards.
bool use_section(const std::optional<Trim>& trim, double duration_secs) {
    if (!trim || !std::isfinite(duration_secs) || duration_secs <= 600) return false;
    const double span = trim->second - trim->first;
    return std::isfinite(span) && span > 0 && span < duration_secs / 2;
}

void emit_import(const events::AppHandle& app, std::string_view request_id, std::string_view stage,
                 std::string_view status, std::optional<Shown> error, double fraction) {
    // A fraction that is not finite is sent as 0, since clamp would let NaN through; the rest is
    // held to 0 to 1, so 1.7 becomes 1.
    fraction = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    events::library::emit_library_import(app, {.request_id = std::string(request_id),
                                               .stage = std::string(stage),
                                               .fraction = fraction,
                                               .status = std::string(status),
                                               .error = std::move(error)});
}

// Needs no media length, so it can run before any work starts. It refuses equal or reversed ends
// and, through the difference, NaN and infinite ones. A negative start passes here and is refused
// by trim_within.
Result<void> check_trim(const std::optional<Trim>& trim) {
    if (!trim) return {};
    const double span = trim->second - trim->first;
    if (!std::isfinite(span) || span <= 0) return unexpected(Error::invalid_input(i18n::Msg("error.library.rangeEmpty")));
    return {};
}

// Holds a part to the media's length. With 60 s of media, 50 to 80 becomes 50 to 60, and a start
// at 60 is refused. A length of 0 or one that is not finite means unknown, and the part is
// returned as given. After check_trim the result still ends after it starts.
Result<Trim> trim_within(const Trim& trim, double duration_secs) {
    const auto outside = [] { return unexpected(Error::invalid_input(i18n::Msg("error.library.rangeOutside"))); };
    // The negated test also refuses a NaN start.
    if (!(trim.first >= 0)) return outside();
    if (!std::isfinite(duration_secs) || duration_secs <= 0) return trim;
    if (trim.first >= duration_secs) return outside();
    return Trim{trim.first, std::min(trim.second, duration_secs)};
}

// Runs in three steps: get an input file (open the user's own or download the link), cut it if a
// part is still to be taken, then place it in the library under a new id. `input`, `opened` and
// `trim` carry the state from step to step, and `opened` is set only while the input is the user's
// own file.
Result<Prepared> prepare_import(const fs::path& data_dir, const events::AppHandle& app, AssetKind kind,
                                const domain::AssetSourceInput& source, const std::optional<Trim>& given,
                                const std::string& request_id) {
    // A fresh id per import keeps the fixed names used inside, such as "download" and "trimmed",
    // from clashing between imports.
    const fs::path work = data_dir / "cache" / "library-import" / db::new_id();
    TRY(library_files::ensure_dir(work));
    // Declared right after the folder exists, so that each early return below also removes it.
    const WorkDir cleanup{data_dir, work};

    auto downloading = [&](double f) { emit_import(app, request_id, "downloading", "running", std::nullopt, f); };
    auto trimming = [&](double f) { emit_import(app, request_id, "trimming", "running", std::nullopt, f); };

    fs::path input;
    // The user's own file, opened once and checked: every later read (the
    // probe, the cut, the copy) goes through this descriptor, never the path.
    std::optional<config::user_path::OpenedFile> opened;
    Prepared prepared;
    // Set once the download itself has taken the part. The file then no longer starts at the
    // source's zero, so cutting it again at the original times would take the wrong piece.
    bool sectioned = false;
    // Images are never cut; the part of anything else is held to the media.
    std::optional<Trim> trim;
    if (kind != AssetKind::Image) trim = given;
    if (const auto* file = std::get_if<domain::AssetSourceFile>(&source.source)) {
        std::error_code ec;
        TRY(config::user_path::read(file->path));
        if (!library_files::has_metadata(file->path))
            return unexpected(Error::not_found("File not found: " + file->path));
        // Absolute, so that ffmpeg never reads the name as an option or a protocol.
        input = fs::absolute(fs::path(file->path), ec);
        if (ec) return unexpected(Error::io(ec, file->path));
        TRY(check_extension(kind, input));
        opened = TRY(config::user_path::open_read(input));
        const std::string stem = input.stem().string();
        // A name that is not valid UTF-8 is left empty; the import itself goes on.
        prepared.name = text::valid_utf8(stem) ? stem : std::string();
    } else {
        const auto& link = std::get<domain::AssetSourceUrl>(source.source);
        const std::string out = clients::ytdlp::output_template(work, "download");
        const std::string ffmpeg = config::assets::bin("ffmpeg").string();
        const bool audio = kind == AssetKind::Song || kind == AssetKind::Sfx;
        clients::ytdlp::Args args = audio ? clients::ytdlp::audio_download_args(link.url, out, 4, ffmpeg)
                                          : clients::ytdlp::video_download_args(link.url, out, 1080, std::nullopt, 4, ffmpeg);
        // Held to the length stated with the link before anything is downloaded, so a part outside
        // it fails early. If that length is unknown, use_section is false and the part is checked
        // again against the downloaded file.
        if (trim) trim = TRY(trim_within(*trim, link.duration_secs));
        if (use_section(trim, link.duration_secs)) {
            clients::ytdlp::add_section(args, trim->first, trim->second);
            sectioned = true;
        }
        TRY(clients::ytdlp::run_ytdlp(args, downloading));
        // The download is looked up by its stem in the working folder, with the extension expected
        // for the kind of media.
        input = TRY(vorlane::pipeline::source_prep::resolve_by_stem(work, "download", audio ? "m4a" : "mp4"));
        TRY(check_extension(kind, input));
        prepared.name = link.title;
        prepared.source_url = link.url;
    }

    if (trim && !sectioned) {
        const std::optional<domain::MediaMeta> meta = opened ? probe_opened(*opened, input) : probe_meta(input);
        // Checked against the length of the actual file. A failed probe passes 0, which
        // trim_within takes as unknown.
        trim = TRY(trim_within(*trim, meta ? meta->duration_secs : 0));
        const double start = trim->first;
        const double duration = trim->second - trim->first;
        // Cut footage is always written as mp4, whatever came in; a sound keeps its own extension,
        // so "take.WAV" is cut to "trimmed.wav".
        const std::string ext =
            kind == AssetKind::Footage ? "mp4" : text::ascii_lower(library_files::extension_of(input.filename()));
        const fs::path cut = work / (ext.empty() ? std::string("trimmed.") : "trimmed." + ext);
        clients::ytdlp::Args args;
        // ffmpeg reads the user's file through the descriptor it inherits.
        const std::string from = opened ? config::process::passed_fd_path(0) : input.string();
        // The descriptor goes in as the first entry, matching the index 0 given to passed_fd_path
        // above; putting another one before it would break that match.
        std::vector<int> pass;
        if (opened) pass.push_back(opened->fd.get());
        if (kind == AssetKind::Footage) {
            const auto encoder = vorlane::encoder::selection().encoder;
            args = clients::ffmpeg::video_trim_args(from, cut.string(), encoder, footage_kbps(meta), start, duration);
        } else {
            args = clients::ffmpeg::audio_trim_args(from, cut.string(), start, duration);
        }
        TRY(clients::ffmpeg::run_ffmpeg_with(std::move(args), trimming, duration, pass));
        input = cut;
        // From here on the input is the cut in the working folder. If the descriptor were kept,
        // the branch below would copy the uncut original into the library.
        opened.reset();
    }

    // Checked again because the input may now be the cut, whose extension can differ from the
    // source's: a "mov" that was trimmed is stored as "mp4".
    const std::string ext = TRY(check_extension(kind, input));
    const fs::path folder = TRY(library_files::ensure_dir(library_files::library_dir(data_dir) / kind_folder(kind)));
    const fs::path dest = folder / (db::new_id() + "." + ext);
    if (opened) {
        // The user's own file: copied from the descriptor that was checked,
        // never moved, and synced (the file, then its folder) before its row.
        config::artifacts::TempFile temp = TRY(config::artifacts::TempFile::create_beside(dest));
        TRY(config::user_path::copy_opened(*opened, input, temp));
        TRY(temp.publish_new({dest}));
    } else {
        TRY(move_in(input, dest));
    }

    // Probes the stored file and not the source, so the duration is that of the cut.
    if (const auto meta = probe_meta(dest)) {
        const double ms = std::round(meta->duration_secs * 1000.0);
        // The upper bound keeps the cast within 64 bits. 12.3456 s becomes 12346 ms; a zero or
        // unusable length leaves the duration unset.
        if (std::isfinite(ms) && ms > 0 && ms < 9.2e18) prepared.duration_ms = static_cast<std::int64_t>(ms);
    }
    prepared.path = text_of(dest);
    return prepared;
}

Result<domain::Asset> import_asset(const fs::path& data_dir, db::Db& db, const events::AppHandle& app,
                                   AssetKind kind, const domain::AssetSourceInput& source,
                                   const std::optional<Trim>& trim, bool muted, const std::string& request_id) {
    // An empty or reversed part is refused before the working folder exists and before any event
    // is sent.
    TRY(check_trim(trim));
    auto prepared = prepare_import(data_dir, app, kind, source, trim, request_id);
    if (!prepared) {
        // The event takes its text from the error before the next line moves the error out.
        emit_import(app, request_id, "downloading", "failed", prepared.error().to_shown(), 0);
        return unexpected(std::move(prepared).error());
    }
    auto created = store::asset::create(db, domain::NewAsset{.kind = kind,
                                                             .name = prepared->name,
                                                             .path = prepared->path,
                                                             .source_url = prepared->source_url,
                                                             .duration_ms = prepared->duration_ms,
                                                             .muted = kind == AssetKind::Footage ? muted : true});
    // The file is already in the library at this point, so it is removed again rather than left
    // without a row. A failure to remove it is ignored, and the caller gets the store's error.
    if (!created) {
        std::error_code ignored;
        fs::remove(fs::path(prepared->path), ignored);
        emit_import(app, request_id, "trimming", "failed", created.error().to_shown(), 0);
        return unexpected(std::move(created).error());
    }
    // Sent after the row exists, so a page that reacts to "completed" by reading the library can
    // find the asset.
    emit_import(app, request_id, "trimming", "completed", std::nullopt, 1);
    return created;
}

}  // namespace vorlane::commands::asset
