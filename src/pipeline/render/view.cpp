/*
 * Turns a base view and its keys into crop rectangles, and those into numbers or ffmpeg
 * expressions. plan_motion samples view_at at each key's time, passes every view through view_rect
 * and compares the rectangles to choose between a fixed crop, a pan and a zoom. For the moving
 * cases, eased_expr writes the curves as text that ffmpeg evaluates per frame. Keys must come in
 * time order, and no state is kept between calls.
 */
#include "pipeline/render/view.h"

#include <algorithm>
#include <cmath>

#include "pipeline/expr/number.h"
#include "pipeline/expr/split.h"

namespace vorlane::pipeline::render::view {
namespace {

using expr::fixed;

std::string f3(double v) { return fixed(v, 3); }

// Maps progress 0..1 to eased progress; 0.25 gives 0.0625 for EaseIn, 0.4375 for EaseOut and
// 0.15625 for EaseInOut. eased_expr writes the same polynomials as text, so a curve must change in
// both places or the sampled crops stop matching the rendered motion.
double shaped(double p, Ease ease) {
    switch (ease) {
        case Ease::Linear: return p;
        case Ease::EaseIn: return p * p;
        case Ease::EaseOut: return p * (2 - p);
        case Ease::EaseInOut: return p * p * (3 - 2 * p);
        case Ease::None: return p;
    }
    return p;
}

}  // namespace

// Takes the largest rectangle of the view's aspect that fits the source, divides it by the zoom
// and centres it on cx, cy, which are fractions of the source. A 1920x1080 source with aspect
// 0.5625, zoom 1 and cx 0.5 gives w 607.5 and x 656.25.
CropRect view_rect(const SrcView& view, double target, double src_w, double src_h, Fit fit) {
    const double a = view.aspect.value_or(target);
    double w = 0;
    double h = 0;
    if (src_w / src_h > a) {
        w = src_h * a;
        h = src_h;
    } else {
        w = src_w;
        h = src_w / a;
    }
    const double z = std::max(view.zoom, 0.000001);
    w /= z;
    h /= z;
    // The outer max wins, so the corner never goes negative even when a zoom below 1 makes the
    // crop larger than the source.
    double x = std::max(std::min(view.cx * src_w - w / 2, std::max(src_w - w, 0.0)), 0.0);
    double y = std::max(std::min(view.cy * src_h - h / 2, std::max(src_h - h, 0.0)), 0.0);
    // A view with its own aspect is trimmed evenly about its middle: 1920x1080 for a square window
    // loses 840 in width and x moves right by 420.
    if (fit == Fit::Fill && std::abs(w / std::max(h, 0.000001) - target) >= 0.000001) {
        if (w / h > target) {
            const double w2 = target * h;
            x += (w - w2) / 2;
            w = w2;
        } else {
            const double h2 = w / target;
            y += (h - h2) / 2;
            h = h2;
        }
    }
    return CropRect{x, y, w, h};
}

SrcView view_at(const SrcView& base, const std::optional<std::vector<PlanKey>>& keys, double t_ms) {
    if (!keys || keys->empty()) return base;
    const auto& k = *keys;
    if (t_ms <= static_cast<double>(k.front().t_ms)) return k.front().view;
    if (t_ms >= static_cast<double>(k.back().t_ms)) return k.back().view;
    // Finds the first key at or after t_ms; the ease of that later key governs the whole stretch
    // leading to it.
    std::size_t i = 1;
    while (i < k.size() && !(t_ms <= static_cast<double>(k[i].t_ms))) ++i;
    if (i >= k.size()) return k.back().view;
    const PlanKey& a = k[i - 1];
    const PlanKey& b = k[i];
    if (b.ease == Ease::None) return t_ms < static_cast<double>(b.t_ms) ? a.view : b.view;
    const double span = static_cast<double>(b.t_ms - a.t_ms);
    const double p = shaped(span > 0 ? (t_ms - static_cast<double>(a.t_ms)) / span : 1.0, b.ease);
    SrcView v;
    v.cx = a.view.cx + (b.view.cx - a.view.cx) * p;
    v.cy = a.view.cy + (b.view.cy - a.view.cy) * p;
    v.zoom = a.view.zoom + (b.view.zoom - a.view.zoom) * p;
    // An aspect can only be blended when both keys have one; otherwise the later key's aspect, or
    // its absence, applies from just after the earlier key.
    if (b.view.aspect && a.view.aspect)
        v.aspect = *a.view.aspect + (*b.view.aspect - *a.view.aspect) * p;
    else
        v.aspect = b.view.aspect;
    return v;
}

std::string eased_expr(const std::vector<EaseKey>& keys, std::string_view variable, bool escape) {
    if (keys.empty()) return "0";
    const double first = keys.front().value;
    // Values that all lie within 0.005 of the first collapse to a constant, which spares ffmpeg a
    // per-frame expression.
    if (std::all_of(keys.begin(), keys.end(), [&](const EaseKey& k) { return std::abs(k.value - first) < 0.005; }))
        return f3(first);
    const std::string var(variable);
    std::vector<std::string> parts;
    std::vector<std::string> bounds;
    for (std::size_t k = 1; k < keys.size(); ++k) {
        const double dt = keys[k].t - keys[k - 1].t;
        // Keys sharing a time add no piece, which also avoids dividing by zero. The next piece
        // starts from the last of them, so the value jumps there.
        if (!(dt > 0)) continue;
        const EaseKey& prev = keys[k - 1];
        if (keys[k].ease == Ease::None) {
            parts.push_back(f3(prev.value));
        } else {
            const std::string p = "((" + var + "-" + f3(prev.t) + ")/" + f3(dt) + ")";
            std::string e;
            switch (keys[k].ease) {
                case Ease::EaseIn: e = p + "*" + p; break;
                case Ease::EaseOut: e = p + "*(2-" + p + ")"; break;
                case Ease::EaseInOut: e = p + "*" + p + "*(3-2*" + p + ")"; break;
                default: e = p; break;
            }
            // The difference is bracketed because it may be negative. Apart from decimals, a
            // linear move from 100 at 0 s to 300 at 2 s reads 100+(200)*((t-0)/2).
            parts.push_back(f3(prev.value) + "+(" + f3(keys[k].value - prev.value) + ")*" + e);
        }
        bounds.push_back(f3(keys[k].t));
    }
    // The last value holds after the final bound, so there is always one more part than there are
    // bounds.
    parts.push_back(f3(keys.back().value));
    return expr::split(var, escape ? "\\," : ",", bounds, parts, 0, parts.size() - 1);
}

Motion plan_motion(const SrcView& base, const std::optional<std::vector<PlanKey>>& keys, double target, double src_w,
                   double src_h, std::int64_t span_start_ms, bool escape, Fit fit) {
    if (!keys || keys->empty()) return Fixed{view_rect(base, target, src_w, src_h, fit)};
    const auto& ks = *keys;
    const auto rect_at = [&](double t_ms) { return view_rect(view_at(base, keys, t_ms), target, src_w, src_h, fit); };
    std::vector<CropRect> rects;
    rects.reserve(ks.size());
    for (const PlanKey& k : ks) rects.push_back(rect_at(static_cast<double>(k.t_ms)));
    const CropRect& r0 = rects.front();
    // Keys carry source time while the expressions count from the span start: a key at 12500 in a
    // span from 10000 becomes 2.5, and an earlier key becomes negative.
    const auto secs = [&](const PlanKey& k) { return static_cast<double>(k.t_ms - span_start_ms) / 1000.0; };

    const bool same_size = std::all_of(rects.begin(), rects.end(), [&](const CropRect& r) {
        return std::abs(r.w - r0.w) <= 0.5 && std::abs(r.h - r0.h) <= 0.5;
    });
    // Crop sizes within half a pixel of the first count as equal, so the cheaper pan with the
    // first key's size is enough.
    if (same_size) {
        const bool same_place = std::all_of(rects.begin(), rects.end(), [&](const CropRect& r) {
            return std::abs(r.x - r0.x) <= 0.5 && std::abs(r.y - r0.y) <= 0.5;
        });
        if (same_place) return Fixed{r0};
        std::vector<EaseKey> xs;
        std::vector<EaseKey> ys;
        for (std::size_t i = 0; i < ks.size(); ++i) {
            xs.push_back({secs(ks[i]), rects[i].x, ks[i].ease});
            ys.push_back({secs(ks[i]), rects[i].y, ks[i].ease});
        }
        return Pan{eased_expr(xs, "t", escape), eased_expr(ys, "t", escape), r0.w, r0.h};
    }

    // The pre-crop covers every crop the zoom passes through.
    std::vector<CropRect> all = rects;
    // Clamping at the source edges and easing can push a crop outside the box of its two keys, so
    // four points between them are sampled too: 200, 400, 600 and 800 for keys at 0 and 1000.
    for (std::size_t k = 0; k + 1 < ks.size(); ++k) {
        const double t0 = static_cast<double>(ks[k].t_ms);
        const double t1 = static_cast<double>(ks[k + 1].t_ms);
        for (int j = 1; j <= 4; ++j) all.push_back(rect_at(t0 + (t1 - t0) * j / 5));
    }
    double min_x = all.front().x;
    double min_y = all.front().y;
    double max_x = all.front().x + all.front().w;
    double max_y = all.front().y + all.front().h;
    for (const CropRect& r : all) {
        min_x = std::min(min_x, r.x);
        min_y = std::min(min_y, r.y);
        max_x = std::max(max_x, r.x + r.w);
        max_y = std::max(max_y, r.y + r.h);
    }
    Zoom z;
    z.crop_x = expr::even(expr::trunc_i64(std::floor(std::max(min_x - 2, 0.0))));
    z.crop_y = expr::even(expr::trunc_i64(std::floor(std::max(min_y - 2, 0.0))));
    // The size is measured from the already rounded corner, so moving that corner outwards does
    // not cut the far edge.
    z.crop_w = std::max<std::int64_t>(
        2, expr::even(std::max<std::int64_t>(
               expr::round_i64(std::min(max_x + 2, src_w) - static_cast<double>(z.crop_x)), 2)));
    z.crop_h = std::max<std::int64_t>(
        2, expr::even(std::max<std::int64_t>(
               expr::round_i64(std::min(max_y + 2, src_h) - static_cast<double>(z.crop_y)), 2)));
    const double a0 = r0.w / std::max(r0.h, 0.000001);
    const double pa = static_cast<double>(z.crop_w) / static_cast<double>(z.crop_h);
    // zoompan keeps the pre-crop's aspect, so fw and fh are the shares of its picture that the
    // window fills. A square pre-crop with a 0.5625 window gives fw 0.5625 and fh 1.
    const double fw = std::min(a0 / pa, 1.0);
    const double fh = std::min(pa / a0, 1.0);
    std::vector<EaseKey> zs;
    std::vector<EaseKey> xs;
    std::vector<EaseKey> ys;
    for (std::size_t i = 0; i < ks.size(); ++i) {
        const CropRect& r = rects[i];
        const double s = secs(ks[i]);
        // With a pre-crop 1000 wide, fw 0.5625 and a crop 281.25 wide, the zoom is 2: zoompan
        // shows 500 pixels, of which the window takes 281.25.
        zs.push_back({s, fw * static_cast<double>(z.crop_w) / std::max(r.w, 1.0), ks[i].ease});
        xs.push_back({s, r.x + r.w / 2, ks[i].ease});
        ys.push_back({s, r.y + r.h / 2, ks[i].ease});
    }
    z.z = "clip(" + eased_expr(zs, "it", false) + ",1,10)";
    // The inner clip keeps the window's centre half a window away from the source edges.
    // Subtracting crop_x and half the visible width turns it into a left edge within the pre-crop,
    // which the outer clip bounds. The commas stay plain whatever `escape` says, so the filter
    // argument must be quoted.
    z.x = "clip(clip(" + eased_expr(xs, "it", false) + "," + fixed(fw, 6) + "*iw/zoom/2," + fixed(src_w, 3) + "-" +
          fixed(fw, 6) + "*iw/zoom/2)-" + std::to_string(z.crop_x) + "-iw/zoom/2,0,iw-iw/zoom)";
    z.y = "clip(clip(" + eased_expr(ys, "it", false) + "," + fixed(fh, 6) + "*ih/zoom/2," + fixed(src_h, 3) + "-" +
          fixed(fh, 6) + "*ih/zoom/2)-" + std::to_string(z.crop_y) + "-ih/zoom/2,0,ih-ih/zoom)";
    if (fw < 0.9999 || fh < 0.9999) {
        const auto side = [](double v) {
            return static_cast<std::uint32_t>(std::max<std::int64_t>(
                2, expr::even(std::max<std::int64_t>(expr::trunc_i64(v), 2))));
        };
        z.post_w = side(fw * static_cast<double>(z.crop_w));
        z.post_h = side(fh * static_cast<double>(z.crop_h));
    }
    return z;
}

}  // namespace vorlane::pipeline::render::view
