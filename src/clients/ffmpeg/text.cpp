#include "clients/ffmpeg/text.h"

#include <charconv>
#include <filesystem>
#include <system_error>

namespace vorlane::clients::ffmpeg {
namespace {

template <class F>
std::string shortest_fixed(F value) {
    // Fixed notation of the largest double has 309 digits before the point;
    // the shortest round-trip digits of a tiny value need under 400 after it.
    char buf[800];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (ec != std::errc{}) return "0";
    return std::string(buf, end);
}

}  // namespace

std::string seconds_text(double seconds) {
    // to_chars, unlike printf, ignores the locale's decimal separator.
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, 3);
    if (ec != std::errc{}) return "0.000";
    return std::string(buf, end);
}

std::string plain_number(double value) { return shortest_fixed(value); }
std::string plain_number(float value) { return shortest_fixed(value); }

std::string local_path(const std::string& path) {
    if (path.empty() || path.front() == '/') return path;
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec || cwd.empty() || cwd.native().front() != '/') return "./" + path;
    return (cwd / path).string();
}

std::string escape_filter_path(const std::string& path) {
    const std::string absolute = local_path(path);
    std::string out = "'";
    for (char c : absolute) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case ':':
            out += "\\:";
            break;
        case '\'':
            // Option level: \' ; graph level: close the quote, \', reopen.
            out += "\\'\\''";
            break;
        default:
            out += c;
        }
    }
    out += "'";
    return out;
}

}  // namespace vorlane::clients::ffmpeg
