#include "config/cancel.h"

#include <atomic>
#include <mutex>

#include "config/process.h"

namespace vorlane::config::cancel {

namespace {

struct Slot {
    std::mutex mutex;
    std::optional<std::string> running;  // RUNNING
    std::atomic<bool> requested{false};  // REQUESTED
    std::string cancelled;               // the id whose cancel raised REQUESTED
};

bool stop_in_force(std::string_view run);

Slot& slot() {
    // Never destroyed: worker threads may still ask at exit. A cancel needs
    // the slot first, so the guard learns of the stop before any can happen.
    static Slot* s = [] {
        auto* created = new Slot();
        process::GUARD().set_stop_check(&stop_in_force);
        return created;
    }();
    return *s;
}

// The slot is held by `run` and its cancel requested: the run is winding
// down, and a child it starts meanwhile dies as the cancel's kill_run killed
// those already running.
bool stop_in_force(std::string_view run) {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    return s.running && *s.running == run && s.requested.load(std::memory_order_acquire);
}

}  // namespace

namespace {

constexpr std::string_view kExportPrefix = "export:";
constexpr std::string_view kEditorAnalysisPrefix = "editor-analysis:";
constexpr std::string_view kCalibrate = "calibrate";
constexpr std::string_view kUpdateInstall = "update:install";
constexpr std::string_view kClearCache = "storage:clear-cache";

}  // namespace

SlotKey SlotKey::parse(std::string_view text) {
    if (text == kCalibrate) return calibrate();
    if (text == kUpdateInstall) return update_install();
    if (text == kClearCache) return clear_cache();
    if (text.starts_with(kExportPrefix)) return export_clip(text.substr(kExportPrefix.size()));
    if (text.starts_with(kEditorAnalysisPrefix)) return editor_analysis(text.substr(kEditorAnalysisPrefix.size()));
    return job(text);
}

std::string SlotKey::text() const {
    switch (kind) {
        case Kind::Job: return id;
        case Kind::Export: return std::string(kExportPrefix) + id;
        case Kind::EditorAnalysis: return std::string(kEditorAnalysisPrefix) + id;
        case Kind::Calibrate: return std::string(kCalibrate);
        case Kind::UpdateInstall: return std::string(kUpdateInstall);
        case Kind::ClearCache: return std::string(kClearCache);
    }
    return id;
}

bool try_begin(std::string_view id) {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    if (s.running && *s.running != id) return false;
    s.running = std::string(id);
    s.requested.store(false, std::memory_order_release);
    return true;
}

bool request(std::string_view id) {
    Slot& s = slot();
    {
        std::lock_guard lock(s.mutex);
        if (!s.running || *s.running != id) return false;
        // Raised under the lock, so that it cannot land on a run that claims
        // the slot after this one ended. It goes up before any child dies, so
        // a caller whose child is killed already sees should_stop().
        s.cancelled = std::string(id);
        s.requested.store(true, std::memory_order_release);
    }
    process::GUARD().kill_run(id);
    return true;
}

void end(std::string_view id) {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    if (s.running && *s.running == id) s.running.reset();
}

std::optional<std::string> active() {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    return s.running;
}

bool is_running(std::string_view id) {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    return s.running && *s.running == id;
}

bool runs_uncancelled(std::string_view id) {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    return s.running && *s.running == id && !s.requested.load(std::memory_order_acquire);
}

bool requested() { return slot().requested.load(std::memory_order_acquire); }

bool stops(std::string_view run) {
    Slot& s = slot();
    // The lock only while a cancel is pending: the question is asked per
    // line and per frame.
    if (run.empty() || !s.requested.load(std::memory_order_acquire)) return false;
    std::lock_guard lock(s.mutex);
    return s.requested.load(std::memory_order_acquire) && s.cancelled == run;
}

Claim& Claim::operator=(Claim&& other) noexcept {
    if (this != &other) {
        release();
        id_ = std::move(other.id_);
        other.id_.reset();
    }
    return *this;
}

void Claim::release() {
    if (id_) cancel::end(*id_);
    id_.reset();
}

std::optional<Claim> claim(std::string id) {
    if (!try_begin(id)) return std::nullopt;
    return Claim(std::move(id));
}

}  // namespace vorlane::config::cancel
