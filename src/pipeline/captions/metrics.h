#pragma once
// Vertical metrics and text widths of one font file, in em units, read the
// way the burn-in renderer will place the text. Without a usable font the
// defaults below stand in, so measuring never fails.
//
//   auto m = metrics::FontMetrics::parse(bytes);
//   double px = size_px * m.advance("HELLO");

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace vorlane::pipeline::captions::metrics {

class FontMetrics {
public:
    // The defaults of a missing or unreadable font.
    FontMetrics() = default;

    // Never fails: no bytes, or bytes that are not a TrueType/OpenType font
    // (face 0), give the defaults. The bytes are copied.
    static FontMetrics parse(const std::optional<std::vector<std::uint8_t>>& bytes);

    bool has_face() const { return face_ != nullptr; }

    // Width of a text in em: the horizontal advances of its characters.
    // Not safe to call from two threads at once on copies of one value.
    double advance(std::string_view text) const;

    double units_per_em = 1;
    double ascent = 0.76;
    double descent = 0.24;
    double cap_height = 0.7;

    struct Face;

private:
    std::shared_ptr<Face> face_;
};

}  // namespace vorlane::pipeline::captions::metrics
