#pragma once
// Finding the Full HD master of a video for its render: the user's own file,
// or a cached or fresh download of the link at up to 1080p, each checked
// against the preview. A master that is missing or does not show exactly
// what the preview shows is no error: the render stays on the preview and
// one line on standard error says why.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "clients/ffprobe/probe.h"
#include "db/db.h"
#include "error/error.h"
#include "events/pipeline.h"
#include "pipeline/master/master.h"

namespace vorlane::commands::master {

namespace fs = std::filesystem;
using ::vorlane::pipeline::master::Master;

struct Resolved {
    std::optional<Master> master;
    bool downloaded = false;  // this call downloaded it
};

// Without a progress callback nothing is downloaded. Store, probe and
// download failures are returned.
Result<Resolved> resolve(db::Db& db, std::string_view video_id, const fs::path& proxy, const fs::path& masters_dir,
                         double range_start_s, double range_end_s, const events::pipeline::ProgressFn* progress);

// accept(), with the reason of a rejection written to standard error.
std::optional<Master> judge(std::string_view video_id, const std::string& path, bool lenient,
                            const clients::ffprobe::ProxyProbe& master, const clients::ffprobe::ProxyProbe& proxy,
                            double offset_s, double section_start_s);

}  // namespace vorlane::commands::master
