// The stage workers of this build. A stage added to the application is wired
// here; the stages left empty fail with "not available" when a job reaches them.

#include "commands/detect.h"
#include "commands/edit.h"
#include "commands/master.h"
#include "commands/pipeline.h"
#include "commands/render.h"
#include "commands/score.h"
#include "commands/shared_llm_plan.h"
#include "pipeline/active_speaker/stage.h"
#include "pipeline/diarize/stage.h"
#include "pipeline/extract_audio/extract_audio.h"
#include "pipeline/faces/stage.h"
#include "pipeline/peaks/stage.h"
#include "pipeline/shots/stage.h"
#include "pipeline/source_prep/source_prep.h"
#include "pipeline/transcribe/stage.h"
#include "pipeline/transcript_export/summary.h"

namespace vorlane::commands::pipeline {

namespace {

// The second number is a length, not an end: {30, 45} starts at 30 s and covers 45 s. No section
// stays no section.
std::optional<clients::ffmpeg::SecondsRange> seconds(std::optional<std::pair<double, double>> section) {
    if (!section) return std::nullopt;
    return clients::ffmpeg::SecondsRange{.start = section->first, .duration = section->second};
}

// The job's shared language-model holder, or one of the stage's own when the
// run was started without one.
template <class Fn>
Result<void> with_shared_llm(const StageRunner& runner, Fn&& fn) {
    // The runner carries the holder without its type, and this cast does not check it, so the
    // handle must be the one built by the shared_llm worker below. The local pointer keeps the
    // holder alive while fn runs.
    if (auto shared = std::static_pointer_cast<clients::llm::SharedLlm>(runner.shared_llm())) return fn(*shared);
    // Lives only for this call and is destroyed when fn returns, so a stage must not keep the
    // reference it is given. Without a plan, nothing is shared with the stages before or after.
    clients::llm::SharedLlm own(std::nullopt);
    return fn(own);
}

}  // namespace

// Fills a table of callables that adapt the runner's view of a job to the parameters each stage
// takes. The adapters capture nothing, so what a stage needs must come from the runner or its
// arguments, and the table can be copied or reused between jobs.
Workers default_workers() {
    Workers w;
    w.download_proxy = [](const ProgressFn& progress, std::string_view stem, const std::string& link,
                          const fs::path& dir, std::optional<std::pair<double, double>> section) {
        return vorlane::pipeline::source_prep::download_proxy(progress, stem, link, dir, seconds(section));
    };
    w.prepare_local_proxy = [](const ProgressFn& progress, std::string_view stem, const fs::path& source,
                               const fs::path& dir, std::optional<std::pair<double, double>> section) {
        return vorlane::pipeline::source_prep::prepare_local_proxy(progress, stem, source, dir, seconds(section));
    };
    // The functions assigned directly, here and below, already have the signature their slot
    // expects; the lambdas exist where arguments must be converted, picked from the runner or
    // dropped.
    w.proxy_is_usable = vorlane::pipeline::source_prep::proxy_is_usable;
    w.media_is_usable = vorlane::pipeline::source_prep::media_is_usable;
    w.download_audio = vorlane::pipeline::source_prep::download_audio;
    w.extract_audio = [](const ProgressFn& progress, std::string_view video_id, const fs::path& source,
                         const fs::path& dir) -> Result<void> {
        // The slot reports only success or failure, so the value of a successful extraction is
        // dropped, while TRY still passes an error on.
        TRY(vorlane::pipeline::extract_audio::extract_audio(progress, video_id, source, dir));
        return {};
    };
    w.transcribe = [](const StageRunner& runner, const StageProgress& progress, const fs::path& speech_wav) {
        return vorlane::pipeline::transcribe::run(runner.app(), runner.video_id(), speech_wav, progress);
    };
    w.summarize = ::vorlane::pipeline::transcript_export::summary;
    w.peaks = [](const StageRunner& runner, const StageProgress& progress, const fs::path& peaks_wav) {
        return vorlane::pipeline::peaks::run(runner.app(), progress, runner.video_id(), peaks_wav);
    };
    w.diarize = [](const StageRunner& runner, const StageProgress& progress, const fs::path& speech_wav) {
        return vorlane::pipeline::diarize::run(runner.app(), runner.video_id(), speech_wav, progress);
    };
    w.shots = [](const StageRunner& runner, const StageProgress& progress, const fs::path& proxy) {
        return vorlane::pipeline::shots::run(runner.app(), progress, runner.db(), runner.video_id(), runner.job_id(), proxy);
    };
    // Built from the editing style alone. When the GPU flags disagree the plan is empty, and the
    // holder is then constructed just like the fallback in with_shared_llm, though it is still
    // handed to all three model stages.
    w.shared_llm = [](const domain::PipelineConfig& config) -> SharedLlmHandle {
        return std::make_shared<clients::llm::SharedLlm>(shared_llm_plan(config.editing_style));
    };
    w.detect = [](const StageRunner& runner, const StageProgress& progress) {
        // Detect, edit and score dereference the config without a test, so they may only be
        // scheduled for a runner that carries clip settings.
        const domain::PipelineConfig& config = *runner.config();
        return with_shared_llm(runner, [&](clients::llm::SharedLlm& shared) {
            return commands::detect::run(runner.app(), runner.db(), runner.video(), runner.job(), config.detection,
                                         config.model, shared, progress);
        });
    };
    w.edit = [](const StageRunner& runner, const StageProgress& progress) {
        const domain::PipelineConfig& config = *runner.config();
        // The inner lambda captures by reference, which holds because with_shared_llm calls it
        // before returning.
        return with_shared_llm(runner, [&](clients::llm::SharedLlm& shared) {
            return commands::edit::run(runner.app(), runner.db(), runner.video(), runner.job(), config.detection,
                                       config.editing_style, config.model, shared, progress);
        });
    };
    // Takes the same holder as detect and edit, so a model session opened through it can serve all
    // three stages in turn.
    w.score = [](const StageRunner& runner, const StageProgress& progress) {
        const domain::PipelineConfig& config = *runner.config();
        return with_shared_llm(runner, [&](clients::llm::SharedLlm& shared) {
            return commands::score::run(runner.app(), runner.db(), runner.video(), runner.job(), config.detection,
                                        config.model, shared, progress);
        });
    };
    w.faces = [](const StageRunner& runner, const StageProgress& progress, const fs::path& proxy) {
        return vorlane::pipeline::faces::run(runner.app(), progress, runner.db(), runner.video_id(), runner.job_id(), proxy);
    };
    w.active_speaker = [](const StageRunner& runner, const StageProgress& progress, const fs::path& proxy,
                          const fs::path& speech_wav) {
        return vorlane::pipeline::active_speaker::run(runner.app(), progress, runner.db(), runner.video_id(), runner.job_id(), proxy,
                                   speech_wav);
    };
    // Unlike the model stages this one can run without clip settings.
    w.master = [](const StageRunner& runner, const fs::path& proxy, const ProgressFn* progress) -> Result<MasterChoice> {
        // Without a config the range is {0.0, 0.0}. The conditional yields a temporary array,
        // which the const reference keeps alive to the end of the lambda.
        const auto& range = runner.config() ? runner.config()->range : std::array<double, 2>{};
        const auto found =
            TRY(master::resolve(runner.db(), runner.video_id(), proxy, runner.dirs().masters, range[0], range[1], progress));
        MasterChoice choice;
        // Finding no master is not an error: the path stays empty, while downloaded is passed on
        // either way.
        if (found.master) choice.master = found.master->path;
        choice.downloaded = found.downloaded;
        return choice;
    };
    w.render = [](const StageRunner& runner, const StageProgress& progress, const fs::path& proxy,
                  const std::optional<fs::path>& master_path) -> Result<std::uint32_t> {
        // Render cannot fall back to defaults as the master worker does, because the config is
        // dereferenced below and handed to render::run.
        if (!runner.config()) return unexpected(Error::internal("render scheduled on a job without clip settings"));
        // The runner hands over the chosen file; its offsets and rate come
        // from the same check again (no download without a callback).
        std::optional<master::Master> chosen;
        if (master_path) {
            // The range and proxy must be the ones the master worker used, otherwise the check
            // could settle on another file and the comparison below would drop it.
            const auto& range = runner.config()->range;
            auto found = master::resolve(runner.db(), runner.video_id(), proxy, runner.dirs().masters, range[0],
                                         range[1], nullptr);
            // No TRY here on purpose of the flow: a failed check, no master or a different path
            // all leave chosen empty, and rendering goes ahead with the proxy and no master
            // instead of failing the stage.
            if (found && found->master && found->master->path == master_path->string()) chosen = found->master;
        }
        return render::run(runner.app(), runner.db(), runner.dirs().data_dir, runner.video_id(), runner.job_id(),
                           progress, proxy, *runner.config(), chosen);
    };
    return w;
}

}  // namespace vorlane::commands::pipeline
