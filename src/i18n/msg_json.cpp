/*
 * Reads and writes message parameters as plain JSON integers or strings, with no tag for the type.
 */
#include "i18n/msg.h"

#include <limits>

namespace vorlane::json {

ReadResult<i18n::Arg> Codec<i18n::Arg>::read(const Node& node) {
    if (node.damaged()) return vorlane::unexpected(syntax_error(node));
    // An integer outside the signed 64-bit range fails here and ends in the variant message below,
    // not in a range error.
    if (auto number = detail::read_signed(node, std::numeric_limits<std::int64_t>::min(),
                                          std::numeric_limits<std::int64_t>::max(), "i64"))
        return i18n::Arg(*number);
    if (node.is_string()) return i18n::Arg(node.text);
    return vorlane::unexpected(custom(node, "data did not match any variant of untagged enum Arg"));
}

nlohmann::ordered_json Codec<i18n::Arg>::write(const i18n::Arg& arg) {
    if (const auto* number = std::get_if<std::int64_t>(&arg)) return *number;
    return std::get<std::string>(arg);
}

}  // namespace vorlane::json
