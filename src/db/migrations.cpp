// The embedded migrations. Their texts are part of every database made by a
// released version: never edit one, append a new one.

#include "db/migrations.h"

#include <array>

namespace vorlane::db {

namespace {

// Tables are created parents first, and the REFERENCES clauses chain deletes: removing a video
// removes its jobs, transcript and clips, a job's removal takes its stage timings and clips, and a
// clip's takes its draft. SQLite runs these cascades only on a connection with foreign_keys
// switched on. The last CHECK on job ties two columns: a 'transcribe' job must have a NULL
// pipeline_config and the other kinds must have one, so an insert that omits both gets kind
// 'get-clips' with NULL, compares 0 with 1 and is rejected. No trigger maintains updated_at; its
// default covers the insert, so each UPDATE must set it itself.
constexpr std::string_view kInitial = R"sql(
CREATE TABLE video (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    source_type TEXT NOT NULL CHECK (source_type IN ('file', 'url')),
    source_id TEXT,
    source_path TEXT NOT NULL,
    local_path TEXT,
    duration_secs REAL,
    width INTEGER,
    height INTEGER,
    fps REAL,
    file_size_bytes INTEGER,
    thumbnail_path TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    media_kind TEXT NOT NULL DEFAULT 'video' CHECK (media_kind IN ('video', 'audio'))
);

CREATE TABLE job (
    id TEXT PRIMARY KEY,
    video_id TEXT NOT NULL REFERENCES video(id) ON DELETE CASCADE,
    kind TEXT NOT NULL DEFAULT 'get-clips'
        CHECK (kind IN ('get-clips', 'rerun-get-clips', 'transcribe')),
    pipeline_config TEXT,
    status TEXT NOT NULL DEFAULT 'queued'
        CHECK (status IN ('queued', 'running', 'paused', 'completed', 'failed', 'cancelled')),
    current_stage TEXT,
    progress REAL NOT NULL DEFAULT 0.0,
    artifacts TEXT NOT NULL DEFAULT '{}',
    error_message TEXT,
    started_at TEXT,
    completed_at TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    CHECK ((kind = 'transcribe') = (pipeline_config IS NULL))
);
CREATE INDEX idx_job_video_id ON job(video_id);
CREATE INDEX idx_job_status ON job(status);
CREATE INDEX idx_job_kind ON job(kind);

CREATE TABLE transcript (
    video_id TEXT PRIMARY KEY REFERENCES video(id) ON DELETE CASCADE,
    language TEXT NOT NULL,
    duration_ms INTEGER NOT NULL,
    segment_count INTEGER NOT NULL,
    word_count INTEGER NOT NULL,
    speaker_count INTEGER,
    preview TEXT NOT NULL DEFAULT '',
    offset_ms INTEGER NOT NULL DEFAULT 0,
    edits TEXT NOT NULL DEFAULT '{}',
    edited_at TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE clip (
    id TEXT PRIMARY KEY,
    video_id TEXT NOT NULL REFERENCES video(id) ON DELETE CASCADE,
    job_id TEXT NOT NULL REFERENCES job(id) ON DELETE CASCADE,
    title TEXT,
    description TEXT,
    hook TEXT,
    score REAL,
    status TEXT NOT NULL DEFAULT 'detected'
        CHECK (status IN ('detected', 'editing', 'rendered', 'exported')),
    segments TEXT NOT NULL DEFAULT '[]',
    edit TEXT NOT NULL DEFAULT '{}',
    plan TEXT,
    output_path TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_clip_video_id ON clip(video_id);
CREATE INDEX idx_clip_job_id ON clip(job_id);

CREATE TABLE clip_draft (
    clip_id TEXT PRIMARY KEY REFERENCES clip(id) ON DELETE CASCADE,
    draft TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE stage_timing (
    id TEXT PRIMARY KEY,
    job_id TEXT NOT NULL REFERENCES job(id) ON DELETE CASCADE,
    stage TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'completed' CHECK (status IN ('completed', 'failed', 'skipped')),
    duration_ms INTEGER NOT NULL,
    started_at TEXT NOT NULL,
    ended_at TEXT NOT NULL,
    UNIQUE (job_id, stage)
);
CREATE INDEX idx_stage_timing_job_id ON stage_timing(job_id);

CREATE TABLE prompt_preset (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    is_builtin INTEGER NOT NULL DEFAULT 0,
    prompt_text TEXT NOT NULL,
    kind TEXT NOT NULL DEFAULT 'detect',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_prompt_preset_kind ON prompt_preset(kind);

CREATE TABLE config_preset (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL COLLATE NOCASE UNIQUE,
    config TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE style_preset (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL COLLATE NOCASE,
    kind TEXT NOT NULL,
    style TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE (kind, name)
);

CREATE TABLE censor_word (
    word TEXT PRIMARY KEY COLLATE NOCASE,
    uses INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE asset (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    name TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    tags TEXT NOT NULL DEFAULT '[]',
    path TEXT NOT NULL,
    is_builtin INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_asset_kind ON asset(kind);

CREATE TABLE library_default_override (
    path TEXT PRIMARY KEY,
    hidden INTEGER NOT NULL DEFAULT 0,
    name TEXT,
    description TEXT,
    tags TEXT,
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE app_setting (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

// Media details of imported library items. Rows from before read
// source_url and duration_ms NULL and muted 1 (b-roll always played silently).
constexpr std::string_view kAssetMedia = R"sql(
ALTER TABLE asset ADD COLUMN source_url TEXT;
ALTER TABLE asset ADD COLUMN duration_ms INTEGER;
ALTER TABLE asset ADD COLUMN muted INTEGER NOT NULL DEFAULT 1;
)sql";

// What a rendered clip was made from; NULL means the proxy ('hd').
constexpr std::string_view kClipQuality = R"sql(
ALTER TABLE clip ADD COLUMN quality TEXT;
)sql";

// Order matters: the second and third entries alter asset and clip, which exist only once the
// first has run, so a new entry may rely on everything above it and nothing below. Because each
// text runs inside a transaction opened around it, it must not contain its own BEGIN or COMMIT;
// SQLite refuses a nested BEGIN. A column added with NOT NULL also needs a non-NULL default, as
// muted has with 1, since SQLite has to give existing rows a value; quality is nullable and needs
// none. The array takes its size from the list, so appending an entry requires no count to be
// changed.
constexpr std::array kMigrations = {
    Migration{"001_initial", kInitial},
    Migration{"002_asset_media", kAssetMedia},
    Migration{"003_clip_quality", kClipQuality},
};

}  // namespace

// The span points straight at the constant array, and its names and texts at string literals, all
// with static storage, so callers may keep it for the life of the process and nothing is copied.
// It has the type that the two-argument Db::open takes, so a leading part of the list can stand
// for an older schema: migrations().first(1) gives only the initial tables, without asset.muted or
// clip.quality, and first(2) adds the asset columns. Take such a part from the front, since a
// later entry without the earlier ones would alter tables that were never created.
std::span<const Migration> migrations() { return kMigrations; }

}  // namespace vorlane::db
