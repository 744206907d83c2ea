#pragma once
// The run slot: the one job or long task that is running, with the flag that
// asks it to stop. Ids are compared as exact byte strings; the claimants use
// the keys SlotKey builds: the job id, "export:" + clip id,
// "editor-analysis:" + video id, "calibrate", "update:install" and
// "storage:clear-cache".
//
//   auto claim = cancel::claim(SlotKey::job(job_id).text());
//   if (!claim) return unexpected(Error::busy(i18n::Msg("error.busy.anotherJob")));
//   ... the slot is given back when `claim` goes away, on every way out ...
//
// A cancel reaches only the run it cancels: the children started by the
// threads that work for it (config/current_run.h: the thread that runs it sets
// the slot key as its run, and the workers it starts carry it) and those
// threads' config::should_stop(). What other threads start and ask is left
// alone.
//
// The cancel flag stays set after the cancelled run has ended and is cleared
// only by the next successful claim, so config::should_stop() keeps answering
// true in between on the threads of that run.

#include <optional>
#include <string>
#include <string_view>

namespace vorlane::config::cancel {

// The key a claimant holds the slot under, built and read in one place.
struct SlotKey {
    enum class Kind {
        Job,             // the job id itself
        Export,          // "export:<clip id>"
        EditorAnalysis,  // "editor-analysis:<video id>"
        Calibrate,       // "calibrate"
        UpdateInstall,   // "update:install"
        ClearCache,      // "storage:clear-cache"
    };

    Kind kind = Kind::Job;
    std::string id;  // the job, clip or video id; empty for the others

    static SlotKey job(std::string_view job_id) { return {Kind::Job, std::string(job_id)}; }
    static SlotKey export_clip(std::string_view clip_id) { return {Kind::Export, std::string(clip_id)}; }
    static SlotKey editor_analysis(std::string_view video_id) {
        return {Kind::EditorAnalysis, std::string(video_id)};
    }
    static SlotKey calibrate() { return {Kind::Calibrate, {}}; }
    static SlotKey update_install() { return {Kind::UpdateInstall, {}}; }
    static SlotKey clear_cache() { return {Kind::ClearCache, {}}; }

    // The key of a held slot, as active() answers it. A text of none of the
    // other forms is a job id.
    static SlotKey parse(std::string_view text);

    // The key as the slot holds it.
    std::string text() const;

    bool operator==(const SlotKey&) const = default;
};

// Takes the slot if it is free or already held by this id (then clears a
// pending cancel request); false when another id holds it.
bool try_begin(std::string_view id);

// When this id holds the slot: sets the cancel flag, then kills the child
// process groups of its run (those started for the key `id`, also while they
// start; process::ProcessGuard::kill_run), and returns true. Otherwise
// changes nothing and returns false.
bool request(std::string_view id);

// Frees the slot when this id holds it; leaves the cancel flag as it is.
void end(std::string_view id);

// The id that holds the slot, if any.
std::optional<std::string> active();

bool is_running(std::string_view id);

// Whether this id holds the slot with no cancel requested: its run goes on.
// False once a cancel was asked for, or when another id or none holds it.
bool runs_uncancelled(std::string_view id);

// Whether a cancel was requested for the holder (or the last holder).
bool requested();

// Whether the run of key `run` was asked to stop: its cancel was requested
// and no claim came since. False for an empty key (a thread of no run).
bool stops(std::string_view run);

// The scope guard of a claim: gives the slot back (end) when it goes away.
class Claim {
public:
    explicit Claim(std::string id) : id_(std::move(id)) {}
    ~Claim() { release(); }
    Claim(Claim&& other) noexcept : id_(std::move(other.id_)) { other.id_.reset(); }
    Claim& operator=(Claim&& other) noexcept;
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

    const std::string& id() const { return *id_; }
    // Gives the slot back now.
    void release();

private:
    std::optional<std::string> id_;
};

// try_begin wrapped in a scope guard: nothing when another id holds the slot.
[[nodiscard]] std::optional<Claim> claim(std::string id);

}  // namespace vorlane::config::cancel
