/*
 * Turns a request path into an unpacked file from the embedded table. The path is cut down to a
 * table key, looked up with the entry page as fallback, and the entry found is decompressed and
 * labelled by its extension. No state is kept between calls.
 */
#include "platform/linux/page_files.h"

#include <brotli/decode.h>

#include <span>

#include "embed/embedded.h"

namespace vorlane::resources::page {
std::span<const embed::File> embedded_files();
}

namespace vorlane::platform {

namespace {

// Unpacks through a 64 KiB buffer, so the final size need not be known: 150000 bytes arrive as
// 65536, 65536 and 18928. The loop also ends when the decoder asks for more input; all input was
// offered at once, so that means truncated data and gives nothing, as corrupt data does.
std::optional<std::string> decompress(std::string_view packed) {
    std::string out;
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::nullopt;
    size_t available_in = packed.size();
    const auto* next_in = reinterpret_cast<const uint8_t*>(packed.data());
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        uint8_t chunk[65536];
        size_t available_out = sizeof chunk;
        uint8_t* next_out = chunk;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

// "//assets/x.js?v=1#top" becomes "assets/x.js", and "/" becomes empty. The result is a view into
// the caller's text.
std::string_view table_key(std::string_view request_path) {
    const size_t cut = request_path.find_first_of("?#");
    if (cut != std::string_view::npos) request_path = request_path.substr(0, cut);
    while (!request_path.empty() && request_path.front() == '/') request_path.remove_prefix(1);
    return request_path;
}

}  // namespace

// Only the text after the last dot counts, and case matters: "app.min.js" is script, "A.PNG" falls
// through to the generic type.
std::string mime_type_for(std::string_view path) {
    const size_t dot = path.rfind('.');
    const std::string_view ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    if (ext == "html") return "text/html; charset=utf-8";
    if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
    if (ext == "css") return "text/css; charset=utf-8";
    if (ext == "json") return "application/json";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "png") return "image/png";
    if (ext == "webp") return "image/webp";
    if (ext == "ico") return "image/x-icon";
    if (ext == "woff2") return "font/woff2";
    if (ext == "woff") return "font/woff";
    if (ext == "mp4") return "video/mp4";
    if (ext == "webm") return "video/webm";
    return "application/octet-stream";
}

// "/settings" without an entry yields path "/index.html" and the HTML type, since both come from
// the entry found, not from the request. A file that fails to decompress gives nothing; the entry
// page is not tried instead.
std::optional<PageFile> page_file(std::string_view request_path) {
    const auto files = resources::page::embedded_files();
    const std::string_view key = table_key(request_path);
    const embed::File* file = key.empty() ? nullptr : embed::find(files, key);
    if (file == nullptr) file = embed::find(files, "index.html");
    if (file == nullptr) return std::nullopt;
    auto bytes = decompress(file->bytes);
    if (!bytes) return std::nullopt;
    return PageFile{"/" + std::string(file->path), mime_type_for(file->path), std::move(*bytes)};
}

}  // namespace vorlane::platform
