/*
 * Finds the rendered files of clips and copies them out, either one to an exact path or several
 * into a folder under names made from their titles. The batch call works in two passes: it reads
 * every clip and notes its source and stem, then opens the folder and copies. Each finished copy
 * is remembered by device and inode, and a later failure uses these notes to undo the call. The
 * registered commands turn the arguments into typed values first, so a malformed request ends
 * before either copy function runs.
 */
#include "commands/download.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include "router/command.h"
#include "router/inject.h"
#include "router/join_failure.h"
#include "router/state.h"
#include "base/text.h"
#include "config/ids.h"
#include "config/user_path.h"
#include "store/clip.h"

namespace vorlane::commands::download {

namespace user_path = config::user_path;

namespace {

constexpr std::size_t kMaxStemChars = 80;
constexpr int kLastNumberedCopy = 99;

// Characters a file name must not carry on any of the systems the files may
// travel to, besides the control characters.
bool replaced_in_stem(char32_t c) {
    // Covers the control characters below the space, then DEL and the second control block, 0x7F
    // to 0x9F.
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    switch (c) {
        case U'"':
        case U'*':
        case U'/':
        case U':':
        case U'<':
        case U'>':
        case U'?':
        case U'\\':
        case U'|': return true;
        default: return false;
    }
}

// A file this call saved, known by its device and inode, so that undoing
// the call removes it only while it is still that file.
struct Saved {
    fs::path path;
    dev_t device = 0;
    ino_t inode = 0;

    static Saved of(const fs::path& path) {
        struct stat info {};
        // lstat describes the entry itself, not the target of a link. When it fails, device and
        // inode stay zero and remove() compares against those zeros.
        if (::lstat(path.c_str(), &info) != 0) return {path};
        return {path, info.st_dev, info.st_ino};
    }
    void remove() const {
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode) ::unlink(path.c_str());
    }
};

Result<fs::path> rendered_or_not_found(const domain::Clip& clip) {
    if (auto path = rendered_path(clip)) return std::move(*path);
    return unexpected(Error::not_found("no rendered file for clip: " + clip.id));
}

}  // namespace

std::optional<fs::path> rendered_path(const domain::Clip& clip) {
    if (!clip.output_path || clip.output_path->empty()) return std::nullopt;
    std::error_code ec;
    const fs::path path(*clip.output_path);
    // With ec a failed lookup gives false instead of an exception, so a clip whose file was
    // deleted counts as not rendered.
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    return path;
}

std::string file_stem(std::string_view title, std::string_view clip_id) {
    // Replacing comes before splitting, so the new spaces collapse with the old ones: "A: B/C..."
    // becomes "A  B C...", is joined as "A B C..." and ends as "A B C".
    const std::string cleaned = text::replace_chars(title, replaced_in_stem, " ");
    std::string joined;
    for (std::string_view word : text::words(cleaned)) {
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    // The limit counts characters but resize() takes bytes, hence the conversion. The cut comes
    // before the trimming because it can itself leave a space or full stop at the end.
    joined.resize(text::prefix_bytes(joined, kMaxStemChars));
    while (!joined.empty() && (joined.back() == '.' || joined.back() == ' ')) joined.pop_back();
    if (joined.empty()) return std::string(clip_id);
    return joined;
}

std::vector<fs::path> candidate_names(const fs::path& dir, std::string_view stem, std::string_view clip_id) {
    // pathconf gives -1 both on failure and when there is no fixed limit; NAME_MAX is used for
    // either.
    const long limit = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    const std::size_t most = limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
    const auto name = [&](const std::string& suffix) {
        std::string cut(stem);
        // Sizes here are bytes, so 80 characters of up to four bytes each can still be too long.
        // With a limit of 255, " (2).mp4" takes 8 and leaves 247 for the stem. The check against
        // the suffix size keeps the unsigned subtraction from wrapping.
        if (cut.size() + suffix.size() > most)
            cut.resize(text::prefix_within(cut, most > suffix.size() ? most - suffix.size() : 0));
        return dir / (cut + suffix);
    };
    std::vector<fs::path> names;
    // One plain name, 98 numbered from 2 to 99 and one with the clip id make 100.
    names.reserve(kLastNumberedCopy + 1);
    names.push_back(name(".mp4"));
    for (int n = 2; n <= kLastNumberedCopy; ++n) names.push_back(name(" (" + std::to_string(n) + ").mp4"));
    names.push_back(name(" " + std::string(clip_id) + ".mp4"));
    return names;
}

Result<std::string> download_clip(db::Db& db, std::string_view clip_id, const std::string& dest_path) {
    const domain::Clip clip = TRY(store::clip::get(db, clip_id));
    // Looked up before the destination is opened, so a clip without a rendered file is reported as
    // not found whatever the path is.
    const fs::path source = TRY(rendered_or_not_found(clip));
    const user_path::Destination dest = TRY(user_path::open_written(dest_path));
    TRY(user_path::copy_file(source, dest));
    return dest_path;
}

Result<domain::DownloadResult> download_clips(db::Db& db, const std::vector<config::ids::ClipId>& clip_ids,
                                              const std::string& dest_text) {
    struct Item {
        fs::path source;
        std::string stem;
        std::string clip_id;
    };
    std::vector<Item> items;
    domain::DownloadResult result;
    // An id given twice makes two items with the same names, so its second copy moves on to a
    // later name.
    for (const config::ids::ClipId& id : clip_ids) {
        const domain::Clip clip = TRY(store::clip::get(db, id));
        if (auto source = rendered_path(clip))
            items.push_back({std::move(*source), file_stem(clip.title, clip.id), clip.id});
        else
            ++result.skipped;
    }

    // Opened even when every clip was skipped, so an unusable folder is an error in that case too.
    const user_path::Folder dest = TRY(user_path::open_folder(dest_text));
    const fs::path& dest_dir = dest.path;
    std::vector<Saved> saved;
    for (const Item& item : items) {
        const std::vector<fs::path> names = candidate_names(dest_dir, item.stem, item.clip_id);
        auto copied = user_path::copy_new(item.source, dest, names);
        if (!copied) {
            for (const Saved& file : saved) file.remove();
            const IoError* io = copied.error().io_error();
            if (io && io->kind == IoKind::AlreadyExists)
                return unexpected(Error::invalid_input(i18n::Msg("error.clipDownload.noFreeName")
                                                           .with("name", names.front().filename().string())
                                                           .with("last", names.back().filename().string())
                                                           .with("folder", dest_dir.string())));
            return unexpected(std::move(copied).error());
        }
        // Noted straight after the copy and before the next one starts, so the undo above covers
        // each earlier file of this call.
        saved.push_back(Saved::of(*copied));
        result.saved.push_back(copied->string());
    }
    return result;
}

}  // namespace vorlane::commands::download

namespace vorlane::commands {

namespace {

using router::Args;
using router::inject_db;
using router::Outcome;

}  // namespace

// Both handlers keep a reference to state, which must therefore outlive every call made through
// them.
void register_download_commands(router::Router& router, router::TaskPool& pool, router::AppState& state) {
    router::add_async(
        router, pool, "download_clip",
        [&state](const Args& a) -> Outcome {
            db::Db& db = *TRY(inject_db(state, a));
            const config::ids::ClipId clip_id = TRY(a.get<config::ids::ClipId>("clipId"));
            const std::string dest = TRY(a.get<std::string>("destPath"));
            return router::reply_with(download::download_clip(db, clip_id, dest));
        },
        router::join_failure::download);
    router::add_async(
        router, pool, "download_clips",
        [&state](const Args& a) -> Outcome {
            db::Db& db = *TRY(inject_db(state, a));
            std::vector<config::ids::ClipId> clip_ids;
            for (const std::string& text : TRY(a.get<std::vector<std::string>>("clipIds")))
                clip_ids.push_back(TRY(config::ids::ClipId::parse(text)));
            const std::string dest = TRY(a.get<std::string>("destDir"));
            return router::reply_with(download::download_clips(db, clip_ids, dest));
        },
        router::join_failure::download);
}

}  // namespace vorlane::commands
