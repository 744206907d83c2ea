/*
 * Prepares a logo for FFmpeg's overlay filter. resolve_plan_watermark first checks the file with
 * usable_still and gives up without one, then combines the scaling and opacity chain with a
 * position and a time window. Sizes and positions are clamped on the way, so out-of-range plan
 * values still yield a filter.
 */
#include "pipeline/watermark/watermark.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "pipeline/expr/number.h"

namespace vorlane::pipeline::watermark {

using expr::fixed;

std::string logo_chain(std::uint32_t size, std::uint32_t opacity, std::uint32_t out_w) {
    const std::uint32_t s = std::min(std::max(size, 4u), 40u);
    // A size of 10 on a 1920-pixel output gives 192 pixels. The floor of 1 matters because scale
    // reads a width of 0 as the input's own width.
    const std::int64_t width =
        std::max<std::int64_t>(expr::round_i64(static_cast<double>(out_w) * static_cast<double>(s) / 100.0), 1);
    std::string chain = "format=rgba,scale=" + std::to_string(width) + ":-1";
    if (opacity < 100) chain += ",colorchannelmixer=aa=" + fixed(static_cast<double>(opacity) / 100.0, 2);
    return chain;
}

std::optional<std::string> usable_still(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    std::error_code ec;
    const std::filesystem::path p(*path);
    (void)std::filesystem::status(p, ec);
    if (ec || !std::filesystem::exists(p, ec) || ec) return std::nullopt;
    std::string ext = p.extension().string();
    // The extension includes its dot, so this turns away names without one and names ending in a
    // bare dot.
    if (ext.size() < 2) return std::nullopt;
    ext.erase(0, 1);
    // Lowers ASCII letters only, independent of the locale.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c); });
    if (ext != "png" && ext != "jpg" && ext != "jpeg" && ext != "webp") return std::nullopt;
    return path;
}

std::string centred_position(double x_percent, double y_percent) {
    // NaN is handled apart because std::clamp would let it through into the filter text.
    const auto clamp100 = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 100.0); };
    // W and H are the frame's size, w and h the logo's. Subtracting half the logo puts its centre
    // on the point, so at 0 or 100 percent half of it lies outside the frame.
    return "x=(W*" + fixed(clamp100(x_percent), 2) + "/100)-(w/2):y=(H*" + fixed(clamp100(y_percent), 2) +
           "/100)-(h/2):eval=init";
}

std::optional<ResolvedWatermark> resolve_plan_watermark(const domain::plan::PlanWatermark& watermark,
                                                        std::uint32_t out_w) {
    const auto path = usable_still(watermark.path);
    if (!path) return std::nullopt;
    const double s = static_cast<double>(watermark.tl_start_ms) / 1000.0;
    const double e = static_cast<double>(watermark.tl_end_ms) / 1000.0;
    // The window includes its start and excludes its end: with 1500 and 4000 ms the logo shows
    // from t = 1.500 and is gone at t = 4.000.
    return ResolvedWatermark{
        .path = *path,
        .chain = logo_chain(watermark.size, watermark.opacity, out_w),
        .overlay = centred_position(watermark.x * 100, watermark.y * 100) + ":enable='gte(t," + fixed(s, 3) +
                   ")*lt(t," + fixed(e, 3) + ")'",
    };
}

}  // namespace vorlane::pipeline::watermark
