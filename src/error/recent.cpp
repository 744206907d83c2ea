#include "error/recent.h"

#include <chrono>
#include <cstdio>
#include <iterator>

#include "base/excerpt.h"
#include "base/text.h"

namespace vorlane::error::recent {

namespace {


constexpr std::string_view kPathPrefixes[] = {
    "/Users/", "/home/", "/private/", "/var/", "/tmp/", "/Volumes/", "/Applications/", "~/", "\\\\",
    // Linux roots of user, temporary and mounted files.
    "/root/", "/mnt/", "/media/", "/run/", "/opt/",
};

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The replacement for a link or path that starts at the beginning of `rest`.
std::string_view replacement_at(std::string_view rest) {
    if (starts_with(rest, "http://") || starts_with(rest, "https://")) return "<link>";
    for (std::string_view prefix : kPathPrefixes) {
        if (starts_with(rest, prefix)) return "<path>";
    }
    if (rest.size() >= 3 && is_ascii_letter(rest[0]) && rest[1] == ':' && (rest[2] == '/' || rest[2] == '\\')) {
        return "<path>";
    }
    return {};
}

// Whether a link or path ends at byte `pos` of `text`.
bool is_stop(std::string_view text, std::size_t pos) {
    switch (text[pos]) {
    case '\n': case '\r': case '"': case '\'': case '(': case ')': case '<': case '>':
    case '[': case ']': case '`':
        return true;
    case ':': return pos + 1 < text.size() && text[pos + 1] == ' ';
    case ' ': return starts_with(text.substr(pos + 1), "\u2014");
    default: break;
    }
    const std::string_view rest = text.substr(pos);
    return starts_with(rest, "\u201C") || starts_with(rest, "\u201D");
}

std::string now_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return {};
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace

std::string scrub(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool may_begin = true;  // at the start, or after a character that is not a letter, number or "_"
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (may_begin) {
            const std::string_view replacement = replacement_at(text.substr(pos));
            if (!replacement.empty()) {
                out += replacement;
                while (pos < text.size() && !is_stop(text, pos)) ++pos;
                may_begin = false;  // a stop is never where a path or link begins
                continue;
            }
        }
        const text::Decoded d = text::decode_at(text, pos);
        out.append(text.substr(pos, d.length));
        // A byte that is not UTF-8 is no letter, whatever its value would mean as a code point.
        may_begin = !d.valid || !(d.code_point == U'_' || text::is_letter_or_number(d.code_point));
        pos += d.length;
    }
    return out;
}

std::string detail_of(std::string_view technical) {
    std::string scrubbed = scrub(technical);
    const std::size_t pos = text::prefix_bytes(scrubbed, kDetailLimit);
    if (pos < scrubbed.size()) {
        scrubbed.resize(pos);
        scrubbed += "\u2026";
    }
    return scrubbed;
}

void RecentLog::record(std::string_view shown, std::string_view technical) {
    // The log line quotes a bounded excerpt: a technical text may carry input of any size.
    std::string line = "error shown to user: ";
    line += excerpt(technical, 4000);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);

    RecentError entry{now_seconds(), std::string(shown), detail_of(technical)};

    std::lock_guard lock(mutex_);
    if (!entries_.empty() && entries_.back().detail == entry.detail) return;
    if (entries_.size() == kCapacity) entries_.pop_front();
    entries_.push_back(std::move(entry));
}

std::vector<RecentError> RecentLog::entries() const {
    std::lock_guard lock(mutex_);
    return {entries_.begin(), entries_.end()};
}

namespace {

RecentLog& recent_log() {
    static RecentLog log;
    return log;
}

}  // namespace

void record(std::string_view shown, std::string_view technical) { recent_log().record(shown, technical); }

std::vector<RecentError> recent_errors() { return recent_log().entries(); }

}  // namespace vorlane::error::recent
