#include "pipeline/extract_audio/extract_audio.h"

#include <string>
#include <system_error>

#include "clients/ffmpeg/args.h"
#include "clients/ffmpeg/run.h"
#include "clients/ffmpeg/text.h"
#include "clients/ffprobe/run.h"
#include "config/artifacts.h"
#include "config/process.h"
#include "config/user_path.h"

namespace vorlane::pipeline::extract_audio {
namespace {

namespace artifacts = config::artifacts;

// The duration that progress is measured against; 0 (no progress) when the
// probe fails in any way.
double progress_total(const config::user_path::OpenedFile& file, const std::string& shown) {
    const auto report = clients::ffprobe::run_ffprobe_on(file.fd.get(), shown);
    if (!report) return 0;
    const auto meta = clients::ffprobe::parse_media(*report, shown);
    return meta ? meta->duration_secs : 0;
}

}  // namespace

Result<AudioFiles> extract_audio(const events::pipeline::ProgressFn& progress, std::string_view id,
                                 const fs::path& proxy, const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return unexpected(Error::io(ec, dir.string()));

    // Opened once (the user's own file for a transcription job), refused
    // unless it is a regular file; ffprobe and ffmpeg read this open file.
    const std::string shown = clients::ffmpeg::local_path(proxy.string());
    auto opened = config::user_path::open_read(shown);
    if (!opened) {
        if (config::user_path::unreachable(opened.error()))
            return unexpected(Error::transcribe("proxy not found for audio extraction: " + proxy.string()));
        return unexpected(std::move(opened).error());
    }
    const std::string input = config::process::passed_fd_path(0);

    AudioFiles files{dir / (std::string(id) + ".audio.wav"), dir / (std::string(id) + ".peaks.wav")};
    // The files of an attempt that never finished (a crash, a cancel) are
    // not needed again; a survivor still writing one writes into nothing
    // anyone reads.
    artifacts::remove_leftovers(files.speech);
    artifacts::remove_leftovers(files.peaks);
    // Both files are made under names of this attempt and put in place only
    // when ffmpeg has finished them: a file at either final name is whole.
    artifacts::TempFile speech = TRY(artifacts::TempFile::create_beside(files.speech));
    artifacts::TempFile peaks = TRY(artifacts::TempFile::create_beside(files.peaks));
    const double total = progress_total(*opened, shown);
    TRY(clients::ffmpeg::run_ffmpeg_with(
        clients::ffmpeg::extract_audio_args(input, speech.path().string(), peaks.path().string()), progress, total,
        {opened->fd.get()}));
    TRY(speech.publish());
    TRY(peaks.publish());
    return files;
}

}  // namespace vorlane::pipeline::extract_audio
