#pragma once
// Running ffprobe on a file. It lives with the ffprobe client so that every
// area above it (stages, commands) can probe.
//
// ffprobe runs as a plain child that is waited for: it is not registered
// with the process guard, so a cancel request does not stop it (a probe is
// short and its result is needed to report anything at all).

#include <string>

#include "clients/ffprobe/probe.h"
#include "error/error.h"

namespace vorlane::clients::ffprobe {

// ffprobe's JSON report of a file (its standard output, unchanged).
// Error::NotFound "File not found: PATH" when the path cannot be looked up
// (a folder passes); Error::Ffprobe "failed to run ffprobe: …" when the
// program cannot be started, "ffprobe failed: …" with its standard error
// when it exits unsuccessfully.
Result<std::string> run_ffprobe(const std::string& path);

// run_ffprobe, then parse_proxy_inputs.
Result<ProxyProbe> probe_source(const std::string& path);

}  // namespace vorlane::clients::ffprobe
