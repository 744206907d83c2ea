/*
 * Binds the page's command names to handlers on the router, in the single call
 * register_shell_commands. A handler reads its arguments by key through TRY, so a failed read ends
 * the command before a store function is called; the store's result then goes through
 * router::reply_with into the Outcome. Commands that need the database are added through with_db,
 * which obtains it anew at each call, while the others go straight to router::add_sync and work
 * without it. Handlers keep nothing between calls: what the database commands share is the
 * AppState they hold by reference.
 */
#include "app/shell_commands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "router/command.h"
#include "app/default_prompt.h"
#include "commands/job_settings.h"
#include "router/inject.h"
#include "router/thread_start.h"
#include "config/artifacts.h"
#include "config/cancel.h"
#include "domain/asset.h"
#include "domain/clip.h"
#include "domain/job.h"
#include "domain/peaks.h"
#include "domain/preset.h"
#include "domain/render_plan.h"
#include "domain/style.h"
#include "domain/transcript.h"
#include "domain/transcript_edit.h"
#include "domain/video.h"
#include "i18n/msg.h"
#include "json/record.h"
#include "store/app_setting.h"
#include "store/asset.h"
#include "store/censor_word.h"
#include "store/clip.h"
#include "store/clip_draft.h"
#include "store/config_preset.h"
#include "store/job.h"
#include "store/prompt.h"
#include "store/stage_timing.h"
#include "store/style_preset.h"
#include "store/transcript.h"
#include "store/video.h"

namespace vorlane::app {

namespace {

using domain::AssetKind;
using domain::JobScope;
using domain::PromptKind;
using std::optional;
using std::string;
using std::uint32_t;

// Registers a synchronous command that needs the database.
template <class Fn>
void with_db(router::Router& router, router::AppState& state, const char* name, Fn fn) {
    // `fn` is copied into the closure because with_db has returned long before the command runs.
    // `state` is held by reference, so it must outlive the router's handlers.
    router::add_sync(router, name, [&state, fn](const router::Args& a) -> router::Outcome {
        // Asked for at call time, not at registration: when the database cannot be had, this one
        // command fails and the others stay usable.
        db::Db& db = *TRY(router::inject_db(state, a));
        return fn(db, a);
    });
}

}  // namespace

// Does no database work itself; it only hands the handlers over. Command names and argument keys
// are plain strings matched at run time, so a renamed one still compiles here and fails only when
// the page calls it.
void register_shell_commands(router::Router& router, router::AppState& state) {
    // Added without the database, so a cancel does not depend on inject_db. The request goes to
    // the slot keyed by the job id, the same key discard_job asks about.
    router::add_sync(router, "cancel_pipeline", [](const router::Args& a) -> router::Outcome {
        // Null whether or not the job ran; a text that is no job id cancels
        // nothing (it could spell the slot key of another kind of run).
        if (const auto job_id = TRY(a.id_or_none<config::ids::JobId>("jobId")))
            (void)config::cancel::request(config::cancel::SlotKey::job(*job_id).text());
        return nullptr;
    });

    with_db(router, state, "list_videos", [](db::Db& db, const router::Args& a) -> router::Outcome {
        // Read into locals one after the other because C++ leaves the evaluation order of call
        // arguments open: with both wrong, it is the offset's failure that is reported.
        const uint32_t offset = TRY(a.get<uint32_t>("offset"));
        const uint32_t limit = TRY(a.get<uint32_t>("limit"));
        // The store takes the limit before the offset. Both are uint32_t, so swapping them would
        // compile and page wrongly.
        return router::reply_with(store::video::list(db, limit, offset));
    });
    with_db(router, state, "count_videos",
            [](db::Db& db, const router::Args&) -> router::Outcome { return router::reply_with(store::video::count(db)); });
    with_db(router, state, "get_video", [](db::Db& db, const router::Args& a) -> router::Outcome {
        // `get` is the strict read: a text that is no video id fails the command, where id_or_none
        // would give an empty optional.
        return router::reply_with(store::video::get(db, TRY(a.get<config::ids::VideoId>("videoId"))));
    });

    with_db(router, state, "get_clip_plan", [](db::Db& db, const router::Args& a) -> router::Outcome {
        // Strict, unlike get_clip_draft below: a malformed clip id is a failure here and not a
        // null answer.
        return router::reply_with(store::clip::get_plan(db, TRY(a.get<config::ids::ClipId>("clipId"))));
    });
    // No clip has a draft under a text that is no clip id: null, as for an
    // unknown clip.
    with_db(router, state, "get_clip_draft", [](db::Db& db, const router::Args& a) -> router::Outcome {
        // TRY still passes on a failure that id_or_none itself reports; only its empty optional
        // becomes the null answer.
        const auto clip_id = TRY(a.id_or_none<config::ids::ClipId>("clipId"));
        if (!clip_id) return nullptr;
        return router::reply_with(store::clip_draft::get(db, *clip_id));
    });
    with_db(router, state, "save_clip_draft", [](db::Db& db, const router::Args& a) -> router::Outcome {
        // A draft can only be kept under a real clip id, so saving fails on a malformed one where
        // reading and deleting answer null.
        const config::ids::ClipId clip_id = TRY(a.get<config::ids::ClipId>("clipId"));
        // The draft stays raw JSON and is not read into a domain type, so this handler makes no
        // check of its shape.
        const nlohmann::json draft = TRY(a.raw("draft"));
        return router::reply_with(store::clip_draft::save(db, clip_id, draft));
    });
    with_db(router, state, "delete_clip_draft", [](db::Db& db, const router::Args& a) -> router::Outcome {
        const auto clip_id = TRY(a.id_or_none<config::ids::ClipId>("clipId"));
        // Nothing can be stored under such a text, so there is nothing to delete and no reason to
        // fail.
        if (!clip_id) return nullptr;
        return router::reply_with(store::clip_draft::remove(db, *clip_id));
    });

    with_db(router, state, "get_active_job", [](db::Db& db, const router::Args& a) -> router::Outcome {
        // The scope may be left out; the empty optional is then handed to the store as it is.
        return router::reply_with(store::job::get_active(db, TRY(a.opt<JobScope>("scope"))));
    });
    with_db(router, state, "discard_job", [](db::Db& db, const router::Args& a) -> router::Outcome {
        const config::ids::JobId job_id = TRY(a.get<config::ids::JobId>("jobId"));
        // Discarding drops a job that does not run and stops nothing: a job
        // whose worker runs would read "cancelled" while it runs on.
        if (router::thread_running(config::cancel::SlotKey::job(job_id).text()))
            return unexpected(router::Failure(Error::invalid_input(i18n::Msg("error.busy.runProcessing"))));
        // Reached only after the running check, so a refused discard leaves the stored job as it
        // was.
        return router::reply_with(store::job::cancel(db, job_id));
    });
    with_db(router, state, "get_stage_timings", [](db::Db& db, const router::Args& a) -> router::Outcome {
        // Until the pipeline's stage list is built, each timing is labelled with its stage id.
        return router::reply_with(store::stage_timing::list_for_job(db, TRY(a.get<config::ids::JobId>("jobId")), {}));
    });

    with_db(router, state, "list_transcripts", [](db::Db& db, const router::Args& a) -> router::Outcome {
        const uint32_t offset = TRY(a.get<uint32_t>("offset"));
        const uint32_t limit = TRY(a.get<uint32_t>("limit"));
        // Must stay a named local: the string_view passed to the store points into this string and
        // needs it alive until the call returns.
        const optional<string> query = TRY(a.opt<string>("query"));
        // Passes a missing query as nullopt and an empty one as a present, empty view, so the
        // store can tell the two apart.
        return router::reply_with(store::transcript::list(db, limit, offset,
                                                  query ? optional<std::string_view>(*query) : std::nullopt));
    });
    with_db(router, state, "count_transcripts", [](db::Db& db, const router::Args& a) -> router::Outcome {
        // Converted just as in list_transcripts, so that one query text filters the count and the
        // pages alike. Change both together.
        const optional<string> query = TRY(a.opt<string>("query"));
        return router::reply_with(
            store::transcript::count(db, query ? optional<std::string_view>(*query) : std::nullopt));
    });

    with_db(router, state, "list_assets", [](db::Db& db, const router::Args& a) -> router::Outcome {
        // A text that does not read as an AssetKind fails here, before the store is asked.
        return router::reply_with(store::asset::list_merged(db, TRY(a.get<AssetKind>("kind"))));
    });
    with_db(router, state, "asset_tags", [](db::Db& db, const router::Args& a) -> router::Outcome {
        return router::reply_with(store::asset::tag_facet(db, TRY(a.get<AssetKind>("kind"))));
    });

    with_db(router, state, "list_config_presets",
            [](db::Db& db, const router::Args&) -> router::Outcome { return router::reply_with(store::config_preset::list(db)); });
    with_db(router, state, "save_config_preset", [](db::Db& db, const router::Args& a) -> router::Outcome {
        // The whole "input" object is read as one SaveConfigPreset; beyond that read, nothing is
        // checked here, unlike save_style_preset.
        return router::reply_with(store::config_preset::save(db, TRY(a.get<domain::SaveConfigPreset>("input"))));
    });
    with_db(router, state, "delete_config_preset", [](db::Db& db, const router::Args& a) -> router::Outcome {
        // Preset ids are read as plain strings and not as a config::ids type, so a malformed id is
        // not turned away here but reaches the store.
        return router::reply_with(store::config_preset::remove(db, TRY(a.get<string>("id"))));
    });

    with_db(router, state, "list_style_presets", [](db::Db& db, const router::Args& a) -> router::Outcome {
        // The kind is free text here, with no enum behind it. "caption" is the one value
        // save_style_preset treats apart.
        return router::reply_with(store::style_preset::list(db, TRY(a.get<string>("kind"))));
    });
    with_db(router, state, "save_style_preset", [](db::Db& db, const router::Args& a) -> router::Outcome {
        // Not const, because a caption's style is rewritten in place before it is saved.
        auto input = TRY(a.get<domain::SaveStylePreset>("input"));
        // Before the style is written and read back whole: a font name that
        // is no short text would only cost time there and at every render.
        TRY(commands::job_settings::check_font_name(input.style));
        // A caption style is what a job's captions take: it is held to what
        // create_job takes, its CSS colours written "#rrggbb" first.
        if (input.kind == "caption") {
            // Converted before the checks so that the text checked below is also the text stored.
            input.style = commands::job_settings::with_hex_colours(std::move(input.style));
            // The typed style serves the check alone and is then dropped; what is saved is the
            // JSON in `input.style`.
            const auto style = vorlane::json::read_value<domain::CaptionStyle>(input.style);
            if (!style) return unexpected(router::Failure(a.invalid("input.style", style.error().message)));
            TRY(commands::job_settings::check_caption_style("style", *style));
        }
        // Styles of other kinds arrive here with only their font name checked and their colours as
        // the page sent them.
        return router::reply_with(store::style_preset::save(db, input));
    });
    with_db(router, state, "delete_style_preset", [](db::Db& db, const router::Args& a) -> router::Outcome {
        return router::reply_with(store::style_preset::remove(db, TRY(a.get<string>("id"))));
    });

    with_db(router, state, "list_prompt_presets", [](db::Db& db, const router::Args& a) -> router::Outcome {
        return router::reply_with(store::prompt::list(db, TRY(a.get<PromptKind>("kind"))));
    });
    with_db(router, state, "create_prompt_preset", [](db::Db& db, const router::Args& a) -> router::Outcome {
        // Read before the text, so with both arguments wrong the kind's failure is the one
        // reported.
        const PromptKind kind = TRY(a.get<PromptKind>("kind"));
        const string text = TRY(a.get<string>("promptText"));
        return router::reply_with(store::prompt::create(db, kind, text));
    });
    with_db(router, state, "delete_prompt_preset", [](db::Db& db, const router::Args& a) -> router::Outcome {
        return router::reply_with(store::prompt::remove(db, TRY(a.get<string>("id"))));
    });
    router::add_sync(router, "default_prompt", [](const router::Args& a) -> router::Outcome {
        // The prompt comes from the program and not from a store, hence no database. It is copied
        // into a std::string that the JSON value can own.
        return nlohmann::ordered_json(std::string(default_prompt(TRY(a.get<PromptKind>("kind")))));
    });

    with_db(router, state, "list_censor_words",
            [](db::Db& db, const router::Args&) -> router::Outcome { return router::reply_with(store::censor_word::list(db)); });
    with_db(router, state, "forget_censor_word", [](db::Db& db, const router::Args& a) -> router::Outcome {
        // The word itself is the key; there is no separate id to pass.
        return router::reply_with(store::censor_word::remove(db, TRY(a.get<string>("word"))));
    });

    // The artifact reads never touch the database; a file that is not there
    // (a video never analysed, an id that names no video) answers null, and
    // an id that is not a UUID is the video's not-found error.
    router::add_sync(router, "get_peaks", [](const router::Args& a) -> router::Outcome {
        const config::ids::VideoId video_id = TRY(a.get<config::ids::VideoId>("videoId"));
        // The type says how the JSON is read and the kind says which artifact is opened. They are
        // given separately, so they must be kept in agreement by hand.
        return router::reply_with(config::artifacts::read_json<domain::peaks::PeaksSummary>(
            video_id, config::artifacts::ArtifactKind::Peaks));
    });
    router::add_sync(router, "get_transcript", [](const router::Args& a) -> router::Outcome {
        const config::ids::VideoId video_id = TRY(a.get<config::ids::VideoId>("videoId"));
        return router::reply_with(config::artifacts::read_json<domain::transcript::Transcript>(
            video_id, config::artifacts::ArtifactKind::Transcript));
    });

    router::add_sync(router, "get_ui_locale", [](const router::Args&) -> router::Outcome {
        // The locale is asked for at each call and not captured at registration.
        return nlohmann::ordered_json(std::string(i18n::locale_code(i18n::current_locale())));
    });
}

}  // namespace vorlane::app
