/*
 * Turns tagged JSON requests into the file or link variant of a source. The three codec readers
 * share one template, which reads the tag first and then passes the remaining members to the
 * chosen variant's record. A failure at either step returns early through TRY.
 */
#include "domain/source.h"

#include <limits>

#include "json/error.h"

namespace vorlane::domain {

json::ReadResult<std::uint64_t> read_file_size(const json::Node& node) {
    const std::uint64_t size = TRY(json::read<std::uint64_t>(node));
    // Compared as unsigned, so 2^63 - 1 passes and 2^63 is refused instead of turning negative in
    // a signed column.
    if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return vorlane::unexpected(json::invalid_value(node, "a file size of at most 9223372036854775807 bytes"));
    return size;
}

}  // namespace vorlane::domain

namespace vorlane::json {

namespace {

enum class SourceTag : std::uint8_t { File, Url };

}  // namespace

// Stands outside the unnamed namespaces because a template cannot be specialised from a namespace
// nested in its own.
template <>
struct Enum<SourceTag> {
    static constexpr std::pair<SourceTag, std::string_view> values[] = {{SourceTag::File, "file"},
                                                                        {SourceTag::Url, "url"}};
};

namespace {

// Reads the tag, then the members of the variant it names.
template <class Source>
ReadResult<Source> read_source(const Node& node, std::string_view expected) {
    auto tagged = TRY(read_tagged<SourceTag>(node, "type", expected));
    if (tagged.tag == SourceTag::File) return Source{TRY(json::read<typename Source::File>(tagged.rest))};
    // Whatever is not File is read as Url, so a third tag would need its own branch above.
    return Source{TRY(json::read<typename Source::Url>(tagged.rest))};
}

}  // namespace

ReadResult<domain::VideoSourceInput> Codec<domain::VideoSourceInput>::read(const Node& node) {
    return read_source<domain::VideoSourceInput>(node, "internally tagged enum VideoSourceInput");
}

ReadResult<domain::MediaSourceInput> Codec<domain::MediaSourceInput>::read(const Node& node) {
    return read_source<domain::MediaSourceInput>(node, "internally tagged enum MediaSourceInput");
}

ReadResult<domain::AssetSourceInput> Codec<domain::AssetSourceInput>::read(const Node& node) {
    return read_source<domain::AssetSourceInput>(node, "internally tagged enum AssetSourceInput");
}

}  // namespace vorlane::json
