/*
 * Turns volume points into an FFmpeg volume filter. The points are sorted and near-duplicates
 * merged, then none or one gives a constant gain, and more give a piecewise expression in t that
 * expr::split assembles.
 */
#include "pipeline/volume/volume.h"

#include <algorithm>
#include <cmath>

#include "pipeline/expr/number.h"
#include "pipeline/expr/split.h"

namespace vorlane::pipeline::volume {

using expr::fixed;

std::string volume_filter(std::vector<Point> points, double base_db) {
    // The stable sort keeps points of equal time in the order given, so the later one wins in the
    // merge below.
    std::stable_sort(points.begin(), points.end(),
                     [](const Point& a, const Point& b) { return std::isless(a.first, b.first); });
    std::vector<Point> kept;
    for (const Point& p : points) {
        // Merging also keeps t1 - t0 above zero for the slope division.
        if (!kept.empty() && std::abs(p.first - kept.back().first) <= 1e-9)
            kept.back() = p;
        else
            kept.push_back(p);
    }
    if (kept.empty()) return "volume=" + fixed(base_db, 1) + "dB";
    if (kept.size() == 1) return "volume=" + fixed(kept.front().second + base_db, 1) + "dB";
    std::vector<std::string> bounds;
    std::vector<std::string> parts;
    parts.push_back("(" + fixed(kept.front().second, 2) + ")");
    for (std::size_t i = 1; i < kept.size(); ++i) {
        const auto [t0, g0] = kept[i - 1];
        const auto [t1, g1] = kept[i];
        // From (0 s, 0 dB) to (2 s, -6 dB) the slope is -3, so t = 1 gives -3 dB.
        const double slope = (g1 - g0) / (t1 - t0);
        bounds.push_back(fixed(t0, 3));
        parts.push_back("((" + fixed(g0, 2) + ")+(" + fixed(slope, 4) + ")*(t-" + fixed(t0, 3) + "))");
    }
    // For n points there are n bounds and n + 1 parts; bounds[k] lies between parts[k] and parts[k
    // + 1].
    bounds.push_back(fixed(kept.back().first, 3));
    parts.push_back("(" + fixed(kept.back().second, 2) + ")");
    const std::string curve = expr::split("t", ",", bounds, parts, 0, parts.size() - 1);
    // The sum is in dB, and pow(10, dB/20) makes it an amplitude factor. The quotes keep the
    // commas inside the expression from splitting the filter chain, and eval=frame makes t advance
    // instead of being evaluated once.
    return "volume='pow(10,((" + fixed(base_db, 2) + ")+" + curve + ")/20)':eval=frame";
}

}  // namespace vorlane::pipeline::volume
