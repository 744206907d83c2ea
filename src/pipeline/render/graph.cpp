/*
 * Turns a render plan into ffmpeg filter text from the outside in: build_video_plan cuts each
 * segment into spans, span_graph composes one span, and content_chain writes the filters of one
 * window. assign_broll_inputs has to run first, because its list and its numbering go into
 * build_video_plan together and must match. The running span number in the labels keeps the links
 * of different spans apart when their graphs share a command. No state is kept between calls.
 * check_links is a separate pass that parses the finished graph text anew.
 */
#include "pipeline/render/graph.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/text.h"
#include "pipeline/color/color.h"
#include "pipeline/expr/number.h"

namespace vorlane::pipeline::render {
namespace {

using domain::plan::PlanWindow;
using domain::plan::RenderPlan;
using expr::even;
using expr::fixed;
using expr::round_i64;

std::string f3(double v) { return fixed(v, 3); }

// Used for scaled window sizes, which have to be even because the chains may end in yuv420p, where
// colour is stored for blocks of 2x2 pixels.
std::int64_t at_least_2_even(std::int64_t v) { return std::max<std::int64_t>(2, even(std::max<std::int64_t>(v, 2))); }

// One window ready to be overlaid: its filter chain and its top-left corner in output pixels. The
// input number and the offset count only when broll is set; a source window leaves both at 0.
struct Piece {
    bool broll = false;
    std::uint32_t input = 0;
    std::int64_t offset_ms = 0;
    std::string chain;
    std::int64_t x = 0;
    std::int64_t y = 0;
};

// Works on fractions of the frame with a tolerance of 0.001, so a window at x 0.0005 with width
// 0.9995 still counts as full.
bool covers_frame(const domain::plan::NormRect& r) {
    return r.x <= 0.001 && r.y <= 0.001 && r.w >= 0.999 && r.h >= 0.999;
}

}  // namespace

// A fixed or panning motion becomes a crop and a scale; a zoom crops first, then lets zoompan move
// inside that crop, and scales last.
std::string content_chain(const view::Motion& motion, std::uint32_t target_w, std::uint32_t target_h, double src_w,
                          double src_h, double fps) {
    const std::int64_t sw = expr::trunc_i64(src_w);
    const std::int64_t sh = expr::trunc_i64(src_h);
    const std::string scale = "scale=" + std::to_string(target_w) + ":" + std::to_string(target_h);
    // Keeps the crop between 2 pixels and the source size. The inner max matters for a tiny
    // source: std::clamp is undefined when its upper bound lies below its lower one.
    const auto crop_size = [&](double w, double h) {
        return std::pair{std::clamp<std::int64_t>(round_i64(w), 2, std::max<std::int64_t>(sw, 2)),
                         std::clamp<std::int64_t>(round_i64(h), 2, std::max<std::int64_t>(sh, 2))};
    };
    if (const auto* f = std::get_if<view::Fixed>(&motion)) {
        const auto [cw, ch] = crop_size(f->rect.w, f->rect.h);
        // Pushes the crop back inside the source: with a source 1920 wide and a crop of 608, an x
        // of 1400 becomes 1312.
        const std::int64_t cx = std::clamp<std::int64_t>(round_i64(f->rect.x), 0, std::max<std::int64_t>(sw - cw, 0));
        const std::int64_t cy = std::clamp<std::int64_t>(round_i64(f->rect.y), 0, std::max<std::int64_t>(sh - ch, 0));
        // Nothing to do only when the crop is the whole source and already
        // at the window's size.
        if (cw == target_w && ch == target_h && cx == 0 && cy == 0 && cw == sw && ch == sh) return "null";
        return "crop=" + std::to_string(cw) + ":" + std::to_string(ch) + ":" + std::to_string(cx) + ":" +
               std::to_string(cy) + "," + scale;
    }
    if (const auto* p = std::get_if<view::Pan>(&motion)) {
        const auto [cw, ch] = crop_size(p->w, p->h);
        // Only the size is clamped here. The position is inserted unquoted, so a comma in it must
        // arrive escaped, or ffmpeg would end the filter there.
        return "crop=" + std::to_string(cw) + ":" + std::to_string(ch) + ":x=" + p->x + ":y=" + p->y + "," + scale;
    }
    const auto& z = std::get<view::Zoom>(motion);
    std::string post;
    if (z.post_w && z.post_h) post = ",crop=" + std::to_string(*z.post_w) + ":" + std::to_string(*z.post_h);
    // d=1 makes zoompan emit one frame per input frame. The rate is passed because zoompan
    // otherwise assumes 25 fps, and the last two filters put the timestamps back on a common time
    // base starting at 0.
    return "crop=" + std::to_string(z.crop_w) + ":" + std::to_string(z.crop_h) + ":" + std::to_string(z.crop_x) + ":" +
           std::to_string(z.crop_y) + ",zoompan=z='" + z.z + "':x='" + z.x + "':y='" + z.y +
           "':d=1:s=" + std::to_string(z.crop_w) + "x" + std::to_string(z.crop_h) + ":fps=" + f3(fps) + post + "," +
           scale + ",settb=AVTB,setpts=PTS-STARTPTS";
}

// Places the windows first and writes the text afterwards, because the split at the head of the
// graph needs the number of windows that show the source.
std::string span_graph(std::uint32_t index, std::int64_t start_ms, std::int64_t end_ms,
                       const std::vector<PlanWindow>& windows, std::uint32_t out_w, std::uint32_t out_h,
                       const BrollInputMap& input_map, double src_w, double src_h, double fps) {
    const std::string id = "exp" + std::to_string(index);
    // Decides for the whole span which b-roll is on screen. This works because build_video_plan
    // cuts at b-roll bounds; a bound too close to another cut stays inside a span, and the longer
    // part then wins.
    const std::int64_t mid = (start_ms + end_ms) / 2;
    const auto W = static_cast<std::int64_t>(out_w);
    const auto H = static_cast<std::int64_t>(out_h);

    // Facecam windows go last, so their overlays lie on top of the others; within each group the
    // plan's order holds.
    std::vector<const PlanWindow*> order;
    for (const auto& w : windows)
        if (!w.facecam) order.push_back(&w);
    for (const auto& w : windows)
        if (w.facecam) order.push_back(&w);

    std::vector<Piece> pieces;
    for (const PlanWindow* win : order) {
        std::int64_t x = even(round_i64(win->frame.x * static_cast<double>(W)));
        std::int64_t y = even(round_i64(win->frame.y * static_cast<double>(H)));
        // The size is limited to the room right of x. With an output 1080 wide, x 540 and a
        // requested width of 648, the window gets 540.
        const std::int64_t bw = std::max<std::int64_t>(
            2, std::min(even(std::max<std::int64_t>(W - x, 2)),
                        at_least_2_even(round_i64(win->frame.w * static_cast<double>(W)))));
        const std::int64_t bh = std::max<std::int64_t>(
            2, std::min(even(std::max<std::int64_t>(H - y, 2)),
                        at_least_2_even(round_i64(win->frame.h * static_cast<double>(H)))));

        const domain::plan::PlanBroll* broll = nullptr;
        std::uint32_t input = 0;
        // A b-roll without an input number is not an error: the window falls back to its view of
        // the main source.
        if (win->broll && win->broll->src_start_ms <= mid && mid <= win->broll->src_end_ms) {
            if (const auto it = input_map.find(win->broll->asset_id); it != input_map.end()) {
                broll = &*win->broll;
                input = it->second;
            }
        }
        // A facecam is cut to a square on the shorter side, which the round mask needs. It stays
        // at the box's top-left corner and is not centred.
        const std::int64_t side = std::min(bw, bh);
        const std::int64_t cw = win->facecam ? side : bw;
        const std::int64_t ch = win->facecam ? side : bh;
        const double sw = broll ? static_cast<double>(std::max<std::uint32_t>(broll->dims.w, 2)) : src_w;
        const double sh = broll ? static_cast<double>(std::max<std::uint32_t>(broll->dims.h, 2)) : src_h;
        const auto& view = broll ? broll->view : win->src;
        const auto& keys = broll ? broll->keys : win->keys;
        const bool fitting = win->contain && !win->facecam;
        const double target = static_cast<double>(cw) / static_cast<double>(ch);
        const view::Motion motion = view::plan_motion(view, keys, target, sw, sh, start_ms, true,
                                                      fitting ? view::Fit::Contain : view::Fit::Fill);
        std::int64_t width = cw;
        std::int64_t height = ch;
        // Shrinks the box to the content's shape and centres it. A 1620x1080 crop (1.5) in a
        // 1080x1920 box (0.5625) becomes 1080x720 and moves down by 600. A zoom leaves content
        // equal to target, so it fills the box.
        if (fitting) {
            double content = target;
            if (const auto* f = std::get_if<view::Fixed>(&motion))
                content = f->rect.w / std::max(f->rect.h, 0.000001);
            else if (const auto* p = std::get_if<view::Pan>(&motion))
                content = p->w / std::max(p->h, 0.000001);
            if (target > content) {
                width = round_i64(content * static_cast<double>(bh));
                height = bh;
            } else {
                width = bw;
                height = round_i64(static_cast<double>(bw) / content);
            }
            width = at_least_2_even(width);
            height = at_least_2_even(height);
            x += (bw - width) / 2;
            y += (bh - height) / 2;
        }
        Piece piece;
        piece.broll = broll != nullptr;
        piece.input = input;
        piece.chain = content_chain(motion, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), sw,
                                    sh, fps);
        // Draws the round mask in the alpha channel. For a side of 200 the radius is 100: alpha is
        // 255 up to distance 99 from the centre, about half at 99.5, and 0 from 100 on. The quotes
        // keep the commas from separating filters.
        if (win->facecam) {
            const std::string r = std::to_string(side / 2);
            piece.chain += ",format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='255*clip(" + r + "-hypot(X-" + r +
                           ",Y-" + r + "),0,1)'";
        } else if (broll) {
            piece.chain += ",format=yuv420p,setsar=1";
        }
        // Centring can produce an odd position, so it is made even once more.
        piece.x = even(x);
        piece.y = even(y);
        // The difference is negative when a skipped cut leaves the span starting shortly before
        // the b-roll; the file then plays from its beginning.
        if (broll) piece.offset_ms = std::max<std::int64_t>(start_ms - broll->src_start_ms, 0);
        pieces.push_back(std::move(piece));
    }

    // A single source window over the full frame needs neither background nor overlay, so its
    // chain is the whole graph.
    if (pieces.size() == 1 && !pieces.front().broll) {
        const PlanWindow& win = *order.front();
        if (covers_frame(win.frame) && !win.facecam && !win.contain) return pieces.front().chain + ",setsar=1";
    }

    const auto sources = static_cast<std::size_t>(std::count_if(pieces.begin(), pieces.end(), [](const Piece& p) { return !p.broll; }));
    std::string g;
    // One copy of the source feeds the background and one feeds each source window: two such
    // windows give split=3 with _s0 to _s2. Without source windows the unlabelled input runs
    // straight into the background.
    if (sources >= 1) {
        g += "split=" + std::to_string(sources + 1);
        for (std::size_t k = 0; k <= sources; ++k) g += "[" + id + "_s" + std::to_string(k) + "]";
        g += ";[" + id + "_s0]";
    }
    // The background is the source painted black rather than a generated colour, so it keeps the
    // source's frame times and length.
    g += "scale=" + std::to_string(W) + ":" + std::to_string(H) +
         ",drawbox=x=0:y=0:w=iw:h=ih:c=black:t=fill,setsar=1[" + id + "_b0]";
    // Counts source windows only, starting after the background's copy, while i numbers all the
    // pieces.
    std::size_t k = 1;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        const std::string n = std::to_string(i);
        std::string label;
        if (p.broll) {
            const double s = static_cast<double>(p.offset_ms) / 1000.0;
            // Takes one second more than the span needs, so that with shortest=1 the background
            // and not the b-roll ends the overlay. Offset 1500 and a span of 2000 ms give a trim
            // from 1.500 to 4.500.
            const double e = static_cast<double>(p.offset_ms + (end_ms - start_ms) + 1000) / 1000.0;
            label = "[" + std::to_string(p.input) + ":v]fps=" + f3(fps) + ",settb=AVTB,trim=start=" + f3(s) +
                    ":end=" + f3(e) + ",setpts=PTS-STARTPTS,";
        } else {
            label = "[" + id + "_s" + std::to_string(k++) + "]";
        }
        g += ";" + label + p.chain + "[" + id + "_w" + n + "]";
        // Overlay i draws window i on _b(i) and writes _b(i+1) for the next one; the last leaves
        // its output unlabelled.
        g += ";[" + id + "_b" + n + "][" + id + "_w" + n + "]overlay=x=" + std::to_string(p.x) +
             ":y=" + std::to_string(p.y) + (p.broll ? ":shortest=1" : "") +
             (i + 1 == pieces.size() ? std::string(",setsar=1") : "[" + id + "_b" + std::to_string(i + 1) + "]");
    }
    return g;
}

// The span counter and the timeline position run on across segments: the first keeps labels
// unique, the second tells where each b-roll sound belongs in the output.
EncodePlan build_video_plan(const RenderPlan& plan, std::uint32_t src_w, std::uint32_t src_h, std::uint32_t out_w,
                            std::uint32_t out_h, const BrollInputMap& input_map,
                            const std::vector<BrollInput>& broll_inputs, double fps) {
    EncodePlan out;
    std::uint32_t counter = 0;
    std::int64_t tl = 0;
    const double sw = static_cast<double>(std::max<std::uint32_t>(src_w, 2));
    const double sh = static_cast<double>(std::max<std::uint32_t>(src_h, 2));
    for (const auto& seg : plan.segments) {
        out.duration_s += static_cast<double>(std::max<std::int64_t>(seg.src_end_ms - seg.src_start_ms, 0)) / 1000.0;
        std::vector<std::int64_t> points;
        for (const auto& w : seg.windows) {
            if (!w.broll) continue;
            // Only bounds strictly inside the segment can cut it. Where one b-roll ends as another
            // starts, the same time is added twice, hence the unique below.
            for (const std::int64_t t : {w.broll->src_start_ms, w.broll->src_end_ms})
                if (t > seg.src_start_ms && t < seg.src_end_ms) points.push_back(t);
        }
        std::sort(points.begin(), points.end());
        points.erase(std::unique(points.begin(), points.end()), points.end());
        std::vector<std::pair<std::int64_t, std::int64_t>> spans;
        std::int64_t cur = seg.src_start_ms;
        for (const std::int64_t t : points) {
            // No cut may leave a piece shorter than 120 ms on either side. In a segment from 0 to
            // 5000 with points 1000, 1050 and 4950 only the first cuts, giving 0 to 1000 and 1000
            // to 5000.
            if (t - cur >= 120 && seg.src_end_ms - t >= 120) {
                spans.emplace_back(cur, t);
                cur = t;
            }
        }
        // Runs without any cut too, so a segment yields at least one span.
        spans.emplace_back(cur, seg.src_end_ms);
        for (const auto& [start, end] : spans) {
            out.spans.push_back(EncodeSpan{
                .graph = span_graph(counter++, start, end, seg.windows, out_w, out_h, input_map, sw, sh, fps),
                .start_s = static_cast<double>(start) / 1000.0,
                .end_s = static_cast<double>(end) / 1000.0,
            });
            if (!seg.windows.empty() && !input_map.empty()) {
                // Must stay the same midpoint test as in span_graph, or a b-roll would be heard in
                // a span that does not show it.
                const std::int64_t mid = (start + end) / 2;
                for (const auto& w : seg.windows) {
                    if (!w.broll || w.broll->src_start_ms > mid || mid > w.broll->src_end_ms) continue;
                    const auto it = input_map.find(w.broll->asset_id);
                    if (it == input_map.end()) continue;
                    const std::uint32_t p = it->second;
                    // Input numbers start at 1 and the list at 0. Testing for 0 first keeps p - 1
                    // from wrapping around.
                    if (w.broll->muted || p == 0 || p - 1 >= broll_inputs.size()) continue;
                    const BrollInput& in = broll_inputs[p - 1];
                    if (in.still || !in.has_audio) continue;
                    out.broll_audio.push_back(BrollAudio{
                        .asset_id = w.broll->asset_id,
                        .volume = w.broll->volume,
                        .input = p,
                        .offset_s = static_cast<double>(std::max<std::int64_t>(start - w.broll->src_start_ms, 0)) / 1000.0,
                        .duration_s = static_cast<double>(std::max<std::int64_t>(end - start, 0)) / 1000.0,
                        .tl_ms = tl,
                    });
                }
            }
            // Advanced only after the sounds are recorded, since tl_ms is the start of this span.
            tl += std::max<std::int64_t>(end - start, 0);
        }
    }
    return out;
}

std::pair<std::vector<BrollInput>, BrollInputMap> assign_broll_inputs(
    const RenderPlan& plan, const std::map<std::string, BrollInput>& resolved) {
    std::vector<BrollInput> inputs;
    BrollInputMap map;
    for (const auto& seg : plan.segments)
        for (const auto& w : seg.windows) {
            // An asset used by several windows gets a single input, which they share.
            if (!w.broll || map.contains(w.broll->asset_id)) continue;
            const auto it = resolved.find(w.broll->asset_id);
            if (it == resolved.end()) continue;
            inputs.push_back(it->second);
            // The size after the push is the number, so the first file is 1. This holds in the
            // command only while the b-roll files come before the other extra inputs.
            map.emplace(w.broll->asset_id, static_cast<std::uint32_t>(inputs.size()));
        }
    return {std::move(inputs), std::move(map)};
}

std::pair<std::uint32_t, std::uint32_t> output_dims(std::string_view ratio, std::uint32_t fallback_w,
                                                    std::uint32_t fallback_h) {
    const auto parse = [](std::string_view s) -> std::optional<std::uint64_t> {
        s = text::trim(s);
        if (!s.empty() && s.front() == '+') s.remove_prefix(1);
        if (s.empty()) return std::nullopt;
        std::uint64_t v = 0;
        for (const char c : s) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + static_cast<std::uint64_t>(c - '0');
            // Stopping at 32 bits keeps both this loop and the later multiplication by 1920 within
            // 64 bits.
            if (v > 0xFFFFFFFFull) return std::nullopt;
        }
        return v;
    };
    if (const auto colon = ratio.find(':'); colon != std::string_view::npos) {
        const auto w = parse(ratio.substr(0, colon));
        const auto h = parse(ratio.substr(colon + 1));
        // 16:9 gives 1920x1080, 9:16 gives 1080x1920, and a square takes the second return with
        // 1920x1920. The max covers extreme ratios: 10000:1 divides down to 0 and becomes 2.
        if (w && h && *w != 0 && *h != 0) {
            if (*h < *w)
                return {1920u, static_cast<std::uint32_t>(std::max<std::int64_t>(
                                   2, even(static_cast<std::int64_t>(*h * 1920 / *w))))};
            return {static_cast<std::uint32_t>(std::max<std::int64_t>(2, even(static_cast<std::int64_t>(*w * 1920 / *h)))),
                    1920u};
        }
    }
    return {static_cast<std::uint32_t>(std::max<std::int64_t>(2, even(fallback_w))),
            static_cast<std::uint32_t>(std::max<std::int64_t>(2, even(fallback_h)))};
}

std::optional<std::string> grade_chain(const std::vector<domain::plan::PlanFx>& effects) {
    std::vector<domain::plan::PlanFx> sorted = effects;
    // The order matters where grades overlap, as each works on the result of the one before; a
    // stable sort keeps the plan's order for equal starts.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.tl_start_ms < b.tl_start_ms; });
    std::string chain;
    for (const auto& fx : sorted) {
        const auto grade = color::grade_filter(fx.effect);
        if (!grade) continue;
        const double s = static_cast<double>(fx.tl_start_ms) / 1000.0;
        const double e = static_cast<double>(fx.tl_end_ms) / 1000.0;
        if (!(e > s)) continue;
        const std::string enable = ":enable='between(t," + f3(s) + "," + f3(e) + ")'";
        std::string_view rest = *grade;
        // A filter's enable option covers that filter alone, so a grade of several filters is
        // split at its commas and each part gets the option. This relies on each part already
        // having an argument and on no comma standing inside one.
        while (true) {
            const auto comma = rest.find(',');
            if (!chain.empty()) chain += ",";
            chain += std::string(rest.substr(0, comma)) + enable;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    if (chain.empty()) return std::nullopt;
    return chain;
}

// Tells outputs from inputs by position: a label before the filter's name is read, one after it is
// written. In "[a][b]overlay[c]" a and b are read and c is written.
Result<void> check_links(std::string_view graph, const std::vector<std::string>& mapped) {
    std::map<std::string, int> written;
    std::map<std::string, int> read;
    std::vector<std::string> order;
    bool named = false;  // a filter name or argument was seen since the last separator
    bool quoted = false;
    for (std::size_t i = 0; i < graph.size(); ++i) {
        const char c = graph[i];
        // Commas and brackets inside quotes belong to an expression and must not count as
        // separators or labels.
        if (quoted) {
            if (c == '\'') quoted = false;
            continue;
        }
        // The escaped character is skipped, so an escaped bracket or quote opens nothing.
        if (c == '\\') {
            ++i;
            named = true;
            continue;
        }
        if (c == '\'') {
            quoted = true;
            named = true;
            continue;
        }
        if (c == ',' || c == ';') {
            named = false;
            continue;
        }
        if (c == '[') {
            const auto close = graph.find(']', i);
            if (close == std::string_view::npos)
                return unexpected(Error::render("filter graph has an unclosed link label at " + std::to_string(i)));
            const std::string label(graph.substr(i + 1, close - i - 1));
            i = close;
            const bool stream = label.find(':') != std::string::npos ||
                                (!label.empty() && std::all_of(label.begin(), label.end(),
                                                               [](char d) { return d >= '0' && d <= '9'; }));
            if (stream) continue;
            // Remembers the first appearance, so the error names the earliest faulty label in the
            // graph and not the first by alphabet.
            if (!written.contains(label) && !read.contains(label)) order.push_back(label);
            if (named)
                ++written[label];
            else
                ++read[label];
            continue;
        }
        if (c != ' ' && c != '\n' && c != '\t') named = true;
    }
    for (const std::string& m : mapped) {
        if (!written.contains(m) && !read.contains(m)) order.push_back(m);
        ++read[m];
    }
    for (const std::string& label : order) {
        // Indexing adds a 0 for a label seen on one side only, which the tests below rely on. A
        // label written once and read twice reaches the last error: ffmpeg needs a split for that.
        const int w = written[label];
        const int r = read[label];
        if (w == 1 && r == 1) continue;
        if (w == 0) return unexpected(Error::render("filter graph reads link [" + label + "], which nothing writes"));
        if (r == 0) return unexpected(Error::render("filter graph leaves link [" + label + "] unconnected"));
        return unexpected(Error::render("filter graph uses link [" + label + "] " + std::to_string(w) +
                                        " times as output and " + std::to_string(r) + " times as input"));
    }
    return {};
}

}  // namespace vorlane::pipeline::render
