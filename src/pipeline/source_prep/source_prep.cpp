/*
 * Brings a video or audio source into a directory under a given stem, by yt-dlp for links and by
 * ffmpeg for local files. Link downloads of video meet in download_video, which finds the result
 * by its stem and, when a range is asked for, cuts it out of the whole download. A local source is
 * opened once and probed, then stream-copied if its format allows and transcoded otherwise. Cuts
 * and local proxies are written under a temporary name and published only when complete. After a
 * failed run config::should_stop is asked, so that a cancel does not start a fallback or leave
 * partial downloads behind.
 */
#include "pipeline/source_prep/source_prep.h"

#include <cstdio>
#include <optional>
#include <system_error>

#include "clients/ffmpeg/encoder.h"
#include "clients/ffmpeg/run.h"
#include "clients/ffmpeg/text.h"
#include "clients/ffprobe/run.h"
#include "clients/ytdlp/run.h"
#include "config/artifacts.h"
#include "config/assets.h"
#include "config/ids.h"
#include "config/process.h"
#include "config/should_stop.h"
#include "config/user_path.h"
#include "pipeline/source_prep/transcode_opts.h"

namespace vorlane::pipeline::source_prep {
namespace {

namespace ffmpeg = clients::ffmpeg;
namespace ytdlp = clients::ytdlp;
using clients::ffprobe::ProxyProbe;
using clients::ffprobe::probe_source_on;
using clients::ffprobe::run_ffprobe;
using clients::ffmpeg::run_ffmpeg_with;

constexpr std::uint32_t kFragments = 4;
constexpr std::uint32_t kProxyHeight = pipeline::source_prep::kProxyMaxHeight;
constexpr std::uint32_t kMasterHeight = 1080;

Result<void> create_dir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return unexpected(Error::io(ec, dir.string()));
    return {};
}

// The suffix is appended instead of replacing an extension, so a stem that contains a dot stays
// whole.
fs::path stem_file(const fs::path& dir, std::string_view stem, std::string_view suffix) {
    return dir / (std::string(stem) + std::string(suffix));
}

// yt-dlp with the download policy. A run that a cancel stopped (yt-dlp ended
// by it) leaves its partial files, which go here: the stage ends with none.
Result<void> download_or_clean_up(const fs::path& dir, std::string_view stem, const ytdlp::Args& args,
                                  const ProgressFn& progress) {
    auto downloaded = ytdlp::with_retries(ytdlp::kDownloadPolicy, args, progress);
    // After a failure without a stop the partial files stay where they are.
    if (!downloaded && config::should_stop()) remove_partial_downloads(dir, stem);
    return downloaded;
}

Result<fs::path> download_link_video(std::string_view stem, const std::string& link, const fs::path& dir,
                                     std::optional<SecondsRange> range, std::uint32_t max_height,
                                     std::optional<std::uint32_t> fps_cap, const ProgressFn& progress) {
    TRY(ytdlp::require_web_link(link));
    // The name has to come from download_stem with the same `ranged` value that download_video
    // uses, or the finished file would not be found there.
    const std::string output = ytdlp::output_template(dir, download_stem(stem, range.has_value()));
    const std::string ffmpeg_path = config::assets::bin("ffmpeg").string();
    const ytdlp::Args args =
        ytdlp::video_download_args(link, output, max_height, fps_cap, kFragments, ffmpeg_path);
    return download_video(stem, dir, args, range, progress);
}

// The transcode of a local source with the encoder of the selection, and one
// libx264 run when a hardware encoder fails.
Result<void> transcode(const ProgressFn& progress, const std::string& source, const std::vector<int>& pass,
                       const fs::path& partial, const ProxyProbe& probe, std::optional<SecondsRange> range,
                       double total, const vorlane::encoder::EncoderSelection& selection) {
    // Stays false for an HDR source when the selection cannot tone-map. The transcode then still
    // runs, with a warning only.
    bool hdr = false;
    if (pipeline::source_prep::is_hdr_transfer(probe.color_transfer)) {
        if (selection.tonemap) {
            hdr = true;
        } else {
            std::fprintf(stderr,
                         "source_prep: HDR source (%s) but zscale/tonemap unavailable; proxy colors may be off\n",
                         probe.color_transfer.c_str());
        }
    }

    const auto opts = pipeline::source_prep::transcode_opts(probe, selection.gpu_scale, hdr);
    auto result = run_ffmpeg_with(ffmpeg::transcode_args(source, partial.string(), selection.encoder, opts, range),
                                  progress, total, pass);
    // A failed libx264 run has nothing left to fall back to, so its error is returned as it is.
    if (result || !ffmpeg::is_hardware(selection.encoder)) return result;
    // A stop also makes the run fail. Without this test the software encode would start after a
    // cancel.
    if (config::should_stop()) return result;

    std::fprintf(stderr, "source_prep: %s transcode failed (%s); retrying with software\n",
                 std::string(ffmpeg::encoder_name(selection.encoder)).c_str(),
                 result.error().technical_text().c_str());
    // GPU scaling is switched off for the software encoder, while the tone-mapping choice carries
    // over. The output goes to the same partial path as the failed run.
    const auto software_opts = pipeline::source_prep::transcode_opts(probe, false, hdr);
    return run_ffmpeg_with(
        ffmpeg::transcode_args(source, partial.string(), ffmpeg::Encoder::Libx264, software_opts, range), progress,
        total, pass);
}

}  // namespace

// For the stem "abc" a ranged download becomes "abc.full.mp4", which leaves "abc.mp4" free for the
// cut made from it.
std::string download_stem(std::string_view stem, bool ranged) {
    return ranged ? std::string(stem) + ".full" : std::string(stem);
}

Result<fs::path> download_proxy(const ProgressFn& progress, std::string_view stem, const std::string& link,
                                const fs::path& dir, std::optional<SecondsRange> range) {
    return download_link_video(stem, link, dir, range, kProxyHeight, std::nullopt, progress);
}

Result<fs::path> download_master(std::string_view stem, const std::string& link, const fs::path& dir,
                                 std::optional<SecondsRange> range, std::optional<std::uint32_t> fps_cap,
                                 const ProgressFn& progress) {
    return download_link_video(stem, link, dir, range, kMasterHeight, fps_cap, progress);
}

// Without a range the downloaded file is itself the result, and its extension may differ from mp4,
// since resolve_by_stem accepts others. With a range the result is `<stem>.mp4`, cut from the
// `.full` download, which is deleted afterwards.
Result<fs::path> download_video(std::string_view stem, const fs::path& dir, const clients::ytdlp::Args& args,
                                std::optional<SecondsRange> range, const ProgressFn& progress) {
    TRY(create_dir(dir));
    TRY(download_or_clean_up(dir, download_stem(stem, range.has_value()), args, progress));
    const fs::path downloaded = TRY(resolve_by_stem(dir, download_stem(stem, range.has_value()), "mp4"));
    if (!range) {
        // yt-dlp renamed the file into place without a sync: the caller
        // records its path next.
        TRY(config::artifacts::sync_in_place(downloaded));
        return downloaded;
    }

    const fs::path final_path = stem_file(dir, stem, ".mp4");
    // Created next to the final file, so that publishing is a rename within one directory and not
    // a copy between file systems.
    config::artifacts::TempFile cut = TRY(config::artifacts::TempFile::create_beside(final_path));
    TRY(run_ffmpeg_with(ffmpeg::remux_args(downloaded.string(), cut.path().string(), range), progress,
                        range->duration));

    // The cut is in place before the whole download goes: a failed publish
    // leaves the download for the next attempt.
    TRY(cut.publish());
    std::error_code ec;
    fs::remove(downloaded, ec);
    // The cut is already in place at this point, but a whole download that cannot be deleted still
    // makes the call return an error.
    if (ec) return unexpected(Error::io(ec, downloaded.string()));
    return final_path;
}

// The stem must belong to this download alone within `dir`, because whatever is named `<stem>.`
// plus something is deleted before yt-dlp starts.
Result<fs::path> download_audio(const ProgressFn& progress, std::string_view stem, const std::string& link,
                                const fs::path& dir) {
    TRY(ytdlp::require_web_link(link));
    TRY(create_dir(dir));

    // Leftovers of an earlier attempt (<stem>.m4a.part, <stem>.webm, ...)
    // would confuse yt-dlp and the search by stem below.
    const std::string prefix = std::string(stem) + ".";
    // The dot in the prefix keeps "abcd.m4a" when the stem is "abc". Finished files such as
    // "abc.m4a" or "abc.mp4" do go, directories stay, and a failed removal does not stop the
    // download.
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->path().filename().string().starts_with(prefix)) continue;
        std::error_code ignored;
        if (!it->is_directory(ignored)) fs::remove(it->path(), ignored);
    }

    const std::string output = ytdlp::output_template(dir, stem);
    const std::string ffmpeg_path = config::assets::bin("ffmpeg").string();
    TRY(download_or_clean_up(dir, stem, ytdlp::audio_download_args(link, output, kFragments, ffmpeg_path), progress));
    const fs::path downloaded = TRY(resolve_by_stem(dir, stem, "m4a"));
    TRY(config::artifacts::sync_in_place(downloaded));
    return downloaded;
}

Result<fs::path> prepare_local_proxy(const ProgressFn& progress, std::string_view stem, const fs::path& source,
                                     const fs::path& dir, std::optional<SecondsRange> range) {
    return prepare_local_proxy_with(progress, stem, source, dir, range, vorlane::encoder::selection());
}

// Tries the cheapest way first: a stream copy when the probe allows it, then a transcode with the
// selected encoder, then libx264. Each attempt writes to the same temporary file, and the final
// name is touched only by the publish at the end.
Result<fs::path> prepare_local_proxy_with(const ProgressFn& progress, std::string_view stem, const fs::path& source,
                                          const fs::path& dir, std::optional<SecondsRange> range,
                                          const vorlane::encoder::EncoderSelection& selection) {
    TRY(create_dir(dir));
    // The source is opened once, without blocking, and refused unless it is
    // a regular file; ffprobe and ffmpeg read that open file (as /dev/fd/3),
    // so a pipe, a device or another file put at the path later never
    // reaches them.
    if (source.native().find('\0') != std::string::npos)  // refused with the path shown
        return unexpected(config::user_path::read(source.native()).error());
    auto opening = config::user_path::open_read(source);
    if (!opening) {
        // Only an unreachable path is reworded as "File not found"; a refusal for another reason
        // keeps its own error.
        if (config::user_path::unreachable(opening.error()))
            return unexpected(Error::not_found("File not found: " + source.string()));
        return unexpected(std::move(opening).error());
    }
    // `pass` holds just the descriptor's number, so `opened` has to live until the last ffmpeg run
    // has ended.
    const config::user_path::OpenedFile opened = std::move(*opening);
    const std::vector<int> pass{opened.fd.get()};
    const std::string input = config::process::passed_fd_path(0);
    const ProxyProbe probe = TRY(probe_source_on(opened.fd.get(), source.string()));

    const fs::path final_path = stem_file(dir, stem, ".mp4");
    // Written under a name of this attempt and renamed into place when whole;
    // what unfinished attempts left goes first.
    config::artifacts::remove_leftovers(final_path);
    config::artifacts::TempFile part = TRY(config::artifacts::TempFile::create_beside(final_path));
    const fs::path& partial = part.path();
    // The expected output length, against which ffmpeg's progress is measured: the range's
    // duration or that of the whole source.
    const double total = range ? range->duration : probe.duration_secs;

    bool done = false;
    if (pipeline::source_prep::can_stream_copy(probe)) {
        auto copied = run_ffmpeg_with(ffmpeg::remux_args(input, partial.string(), range), progress, total, pass);
        // A copy that failed because of a stop must not go on to the much longer transcode.
        if (!copied && config::should_stop()) return unexpected(std::move(copied).error());
        if (!copied) {
            std::fprintf(stderr, "source_prep: stream copy failed (%s); transcoding\n",
                         copied.error().technical_text().c_str());
        }
        done = copied.has_value();
    }
    if (!done) TRY(transcode(progress, input, pass, partial, probe, range, total, selection));

    TRY(part.publish());
    return final_path;
}

// For the stem "abc" this accepts "abc.mp4.part", "abc.mp4.ytdl", "abc.mp4.part-Frag12" and
// "abc.temp.mp4", and refuses the finished "abc.mp4". The size test makes sure that the character
// after the stem exists and that something follows it.
bool is_partial_download(std::string_view name, std::string_view stem) {
    if (stem.empty() || name.size() <= stem.size() + 1 || !name.starts_with(stem) || name[stem.size()] != '.')
        return false;
    const std::string_view rest = name.substr(stem.size() + 1);
    if (rest.ends_with(".part") || rest.ends_with(".ytdl")) return true;
    if (const std::size_t frag = rest.find(".part-Frag"); frag != std::string_view::npos) {
        // The marker ".part-Frag" is 10 characters long. "mp4.part-Frag12" leaves "12" and passes,
        // while "mp4.part-Fragx" has a non-digit at position 0 and does not.
        const std::string_view digits = rest.substr(frag + 10);
        const std::size_t end = digits.find_first_not_of("0123456789");
        return end != 0 && (end == std::string_view::npos || digits.substr(end) == ".part");
    }
    // A merge or remux writes <name>.temp.<ext> and renames it at its end.
    std::string_view merged = rest;
    // Lets the plain stem also match a ranged download: "abc.full.temp.mp4" is reduced to
    // "temp.mp4". The finished "abc.full.mp4" is reduced to "mp4" and stays. After "temp." exactly
    // one extension without a further dot is allowed.
    if (merged.starts_with("full.")) merged.remove_prefix(5);
    return merged.starts_with("temp.") && merged.size() > 5 && merged.find('.', 5) == std::string_view::npos;
}

namespace {

// Removes the regular files of `dir` that are partial downloads of the stem
// `stem_of` gives for their name (none: not a download of ours).
template <class StemOf>
std::size_t remove_partial(const fs::path& dir, StemOf stem_of) {
    std::size_t removed = 0;
    std::error_code ec;
    // An error while listing ends the loop quietly, and the count covers what was removed until
    // then.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The returned view may point into `name`, so `name` must stay alive and unchanged until
        // the test below.
        const std::optional<std::string_view> stem = stem_of(std::string_view(name));
        std::error_code ignored;
        // is_regular_file follows symbolic links, hence the separate test that leaves links alone.
        if (!stem || !it->is_regular_file(ignored) || it->is_symlink(ignored)) continue;
        if (is_partial_download(name, *stem) && fs::remove(it->path(), ignored)) ++removed;
    }
    return removed;
}

}  // namespace

// Gives the same stem for every name and leaves the matching to is_partial_download. The stem may
// be the plain one or the `.full` one of a ranged download.
std::size_t remove_partial_downloads(const fs::path& dir, std::string_view stem) {
    return remove_partial(dir, [stem](std::string_view) { return std::optional(stem); });
}

// Sweeps the partial downloads of all stems at once. The part before the first dot must be a UUID,
// so "notes.part" is kept. A name without a dot is taken whole as the stem and then refused by
// is_partial_download.
std::size_t remove_partial_downloads(const fs::path& dir) {
    return remove_partial(dir, [](std::string_view name) -> std::optional<std::string_view> {
        const std::string_view stem = name.substr(0, name.find('.'));
        if (!config::ids::is_uuid(stem)) return std::nullopt;
        return stem;
    });
}

// Prefers `<stem>.<ext>` and otherwise takes the first file whose name without its last extension
// equals the stem. For "abc" that finds "abc.webm" but neither "abc.mp4.part" nor "abc.full.mp4",
// whose stems are "abc.mp4" and "abc.full". The listing has no fixed order, so with several
// matches the choice is open.
Result<fs::path> resolve_by_stem(const fs::path& dir, std::string_view stem, std::string_view ext) {
    const fs::path expected = dir / (std::string(stem) + "." + std::string(ext));
    std::error_code ec;
    if (fs::exists(expected, ec)) return expected;

    fs::directory_iterator it(dir, ec);
    if (ec) return unexpected(Error::io(ec, dir.string()));
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec)) continue;
        if (it->path().stem().string() == stem) return it->path();
    }
    if (ec) return unexpected(Error::io(ec, dir.string()));  // an entry that could not be read
    return unexpected(Error::yt_dlp("Download finished but the downloaded file is missing."));
}

// Runs ffprobe on each call. A failed run, an unreadable report and a duration of 0 all give
// false, so the caller cannot tell them apart.
bool media_is_usable(const fs::path& path) {
    const auto report = run_ffprobe(path.string());
    if (!report) return false;
    const auto meta = clients::ffprobe::parse_media(*report, path.string());
    return meta && meta->duration_secs > 0;
}

// Differs from media_is_usable in the parser: the report must yield what a proxy probe needs,
// besides a duration above 0.
bool proxy_is_usable(const fs::path& path) {
    const auto report = run_ffprobe(path.string());
    if (!report) return false;
    const auto probe = clients::ffprobe::parse_proxy_inputs(*report);
    return probe && probe->duration_secs > 0;
}

}  // namespace vorlane::pipeline::source_prep
