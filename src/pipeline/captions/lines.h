#pragma once
// Line breaking by measured width: greedy, never splitting a word, so the
// burned text breaks where the document says and not where the renderer
// would.

#include "domain/style.h"
#include "pipeline/captions/metrics.h"

#include <string>
#include <string_view>
#include <vector>

namespace vorlane::pipeline::captions {

// Words joined by single spaces into lines no wider than max_px where
// possible; a word wider than max_px stands alone on its line. A word is
// size_px x its advance wide, a space space_px.
std::vector<std::string> wrap(const std::vector<std::string>& words, const metrics::FontMetrics& font,
                              double size_px, double space_px, double max_px);

// The lines of an overlay text: one paragraph per line feed (a trailing line
// feed gives a last empty one), cleaned for the document, upper-cased when
// the style asks, and wrapped at 0.88 of the output width. A paragraph
// without words is one empty line. Letter spacing widens only the spaces.
std::vector<std::string> overlay_lines(std::string_view content, const domain::TextStyle& style,
                                       const metrics::FontMetrics& font, double size_px, double spacing_px,
                                       std::uint32_t width);

}  // namespace vorlane::pipeline::captions
