/*
 * Turns an escaped request path into an open descriptor of a media file, or into nothing.
 * open_media checks in a fixed order: decode, canonicalise, ask the caller, find the type by
 * extension, open, confirm that the descriptor still names the checked path, then compare the
 * first bytes. One constant table ties extensions to media types and byte checks; media_type_for
 * and content_matches use it as well.
 */
#include "platform/linux/media_file.h"

#include <unistd.h>

#include <string>

#include "config/user_path.h"

namespace vorlane::platform {

namespace fs = std::filesystem;

namespace {

// The families whose first bytes are checked.
enum class Sniff { Iso, Matroska, Mp3, Aac, Wave, Ogg, Flac, Png, Jpeg, Webp, Gif };

struct MediaType {
    std::string_view extension;
    std::string_view mime;
    Sniff sniff;
};

constexpr MediaType kTypes[] = {
    {"mp4", "video/mp4", Sniff::Iso},       {"m4v", "video/mp4", Sniff::Iso},
    {"mov", "video/quicktime", Sniff::Iso}, {"webm", "video/webm", Sniff::Matroska},
    {"mkv", "video/x-matroska", Sniff::Matroska},
    {"m4a", "audio/mp4", Sniff::Iso},       {"mp3", "audio/mpeg", Sniff::Mp3},
    {"aac", "audio/aac", Sniff::Aac},       {"wav", "audio/wav", Sniff::Wave},
    {"ogg", "audio/ogg", Sniff::Ogg},       {"oga", "audio/ogg", Sniff::Ogg},
    {"opus", "audio/ogg", Sniff::Ogg},      {"flac", "audio/flac", Sniff::Flac},
    {"png", "image/png", Sniff::Png},       {"jpg", "image/jpeg", Sniff::Jpeg},
    {"jpeg", "image/jpeg", Sniff::Jpeg},    {"webp", "image/webp", Sniff::Webp},
    {"gif", "image/gif", Sniff::Gif},
};

// The folder part is cut off first, so the dot in "/a.b/clip" does not start an extension. Only
// ASCII letters are lowered, whatever the locale. The pointer goes into the static table and stays
// valid.
const MediaType* type_of(std::string_view path) {
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return nullptr;
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const MediaType& t : kTypes)
        if (t.extension == ext) return &t;
    return nullptr;
}

bool starts(std::string_view head, std::string_view magic, size_t at = 0) {
    return head.size() >= at + magic.size() && head.substr(at, magic.size()) == magic;
}

bool sniffs_as(Sniff sniff, std::string_view h) {
    // Bytes past the end read as 0, so a short head fails the comparisons below.
    const auto byte = [&h](size_t i) { return i < h.size() ? static_cast<unsigned char>(h[i]) : 0u; };
    switch (sniff) {
        case Sniff::Iso:
            // A box header: size, then the type of the first box.
            for (std::string_view box : {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot"})
                if (starts(h, box, 4)) return true;
            return false;
        case Sniff::Matroska: return starts(h, "\x1A\x45\xDF\xA3");
        case Sniff::Mp3: return starts(h, "ID3") || (byte(0) == 0xFF && (byte(1) & 0xE0) == 0xE0);
        // The mask also demands zero layer bits, which tells AAC frames from MP3 ones: 0xF1 & 0xF6
        // is 0xF0 and passes, 0xFB & 0xF6 is 0xF2 and fails.
        case Sniff::Aac: return starts(h, "ID3") || (byte(0) == 0xFF && (byte(1) & 0xF6) == 0xF0);
        case Sniff::Wave: return starts(h, "RIFF") && starts(h, "WAVE", 8);
        case Sniff::Ogg: return starts(h, "OggS");
        case Sniff::Flac: return starts(h, "fLaC");
        case Sniff::Png: return starts(h, "\x89PNG\r\n\x1A\n");
        case Sniff::Jpeg: return byte(0) == 0xFF && byte(1) == 0xD8 && byte(2) == 0xFF;
        case Sniff::Webp: return starts(h, "RIFF") && starts(h, "WEBP", 8);
        case Sniff::Gif: return starts(h, "GIF87a") || starts(h, "GIF89a");
    }
    return false;
}

// What the kernel names an open descriptor by: the file's path as it was
// reached, or empty.
std::string path_of(int fd) {
    // A failed read gives an empty path, which never equals a canonical one. Linux adds "
    // (deleted)" to the name of an unlinked file, so that does not match either.
    std::error_code ec;
    return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).native();
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> media_type_for(std::string_view path) {
    const MediaType* t = type_of(path);
    if (t == nullptr) return std::nullopt;
    return std::string(t->mime);
}

bool content_matches(std::string_view mime, std::string_view head) {
    for (const MediaType& t : kTypes)
        if (t.mime == mime && sniffs_as(t.sniff, head)) return true;
    return false;
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Two digits must follow: in "%4", i + 2 equals the size 2 and is refused, while "%41"
            // gives 4 * 16 + 1 = 65, an "A".
            if (i + 2 >= text.size()) return std::nullopt;
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        // Tested after decoding, so a raw NUL and "%00" are both refused; either would cut the
        // path short in a system call.
        if (c == '\0') return std::nullopt;
        out.push_back(c);
    }
    return out;
}

std::optional<MediaFile> open_media(std::string_view escaped_path,
                                    const std::function<bool(const fs::path&)>& allowed) {
    // Decoded exactly once: "%252e" becomes the literal text "%2e". An empty `allowed` refuses
    // every path, since calling it would throw.
    const auto decoded = percent_decode(escaped_path);
    if (!decoded || !allowed) return std::nullopt;
    std::error_code ec;
    const fs::path real = fs::canonical(fs::path("/") / fs::path(*decoded).relative_path(), ec);
    if (ec || !allowed(real)) return std::nullopt;
    // The type comes from the resolved name: a link "a.mp4" to "notes.txt" is judged as "txt" and
    // refused.
    const MediaType* type = type_of(real.native());
    if (type == nullptr) return std::nullopt;
    // Opened once by the read rule: never waits (a pipe swapped in opens at
    // once and is refused by fstat), and only a regular file passes.
    auto opened = config::user_path::open_read(real);
    if (!opened) return std::nullopt;
    // The open file must be the one that was checked: a folder on the way
    // replaced by a link after the check would have led the open elsewhere.
    if (path_of(opened->fd.get()) != real.native()) return std::nullopt;
    // The checks look at 12 bytes at most (a tag at offset 8), so 16 are enough. The view covers
    // only the bytes read, and an empty file matches no type.
    char head[16] = {};
    const ssize_t got = config::user_path::read_at(opened->fd.get(), head, sizeof head, 0);
    if (got < 0 || !sniffs_as(type->sniff, std::string_view(head, static_cast<size_t>(got)))) return std::nullopt;
    return MediaFile{real, std::move(opened->fd), opened->size, std::string(type->mime)};
}

}  // namespace vorlane::platform
