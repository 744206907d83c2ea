/*
 * Turns an edit into a single ffmpeg run: the inputs are listed first, then one filter graph cuts,
 * joins, decorates and mixes them, and its end labels are mapped to an MP4. The graph refers to
 * inputs by their position on the command line, so the order in which inputs are appended and the
 * numbers used in the graph must change together. Main source times hold up to the cut; after the
 * join, times count from the start of the clip.
 */
#include "clients/ffmpeg/render_args.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <system_error>

#include "clients/ffmpeg/text.h"

namespace vorlane::clients::ffmpeg {
namespace {

std::string six_decimals(double value) {
    // Room for the longest finite double in fixed form: a sign, 309 digits, the point and 6
    // decimals. Fixed form keeps exponents out of the filter text.
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    if (ec != std::errc{}) return "0.000000";
    return std::string(buf, end);
}

// adelay takes no negative delay, so -250 becomes "0".
std::string delay_text(std::int64_t delay_ms) { return std::to_string(std::max<std::int64_t>(delay_ms, 0)); }

// Hands out the sound sources of the placements: an input used by two or
// more placements is split once, and each placement gets the next copy.
class SoundSources {
public:
    // Counts all uses up front, because a split must state its number of copies before the first
    // one is handed out.
    explicit SoundSources(const ExportAudio& audio) {
        for (const auto& e : audio.effects) ++uses_[e.input];
        for (const auto& m : audio.music) ++uses_[m.input];
        for (const auto& b : audio.broll) ++uses_[b.input];
    }

    // The asplit filters, inputs in ascending order.
    std::string splits() const {
        // Input 2 used twice gives ";[2:a]asplit=2[xa_i2_0][xa_i2_1]". ffmpeg rejects a graph with
        // a copy left unconnected, so next must be called once for each placement counted.
        std::string graph;
        for (const auto& [input, count] : uses_) {
            if (count < 2) continue;
            const std::string k = std::to_string(input);
            graph += ";[" + k + ":a]asplit=" + std::to_string(count);
            for (std::uint32_t n = 0; n < count; ++n) graph += "[xa_i" + k + "_" + std::to_string(n) + "]";
        }
        return graph;
    }

    // Returns "[2:a]" for an input used once, else "[xa_i2_0]", then "[xa_i2_1]" and so on. A call
    // beyond the counted uses would name a copy that splits never made.
    std::string next(std::uint32_t input) {
        const std::string k = std::to_string(input);
        if (uses_[input] < 2) return "[" + k + ":a]";
        return "[xa_i" + k + "_" + std::to_string(handed_out_[input]++) + "]";
    }

private:
    std::map<std::uint32_t, std::uint32_t> uses_;
    std::map<std::uint32_t, std::uint32_t> handed_out_;
};

// Returns the whole graph and sets `mixed` to tell the caller which label carries the final sound:
// "[aout]" when something was placed under the speech, "[xa_v]" otherwise. The picture ends in
// "[v]".
std::string filter_graph(const std::optional<ExportMaster>& master, std::uint32_t master_input,
                         const std::vector<ExportSegment>& segments, const std::optional<std::string>& video_chain,
                         const std::vector<ExportWatermark>& watermarks, const ExportAudio& audio,
                         bool& mixed) {
    std::string graph;

    // 1. Cut each segment; the picture from the master when there is one,
    //    the sound always from the main source.
    const std::string picture = master ? "[" + std::to_string(master_input) + ":v]" : "[0:v]";
    std::string master_prefix;
    if (master) {
        // Moves the master onto the main source's clock, so the same trim times fit both: with an
        // offset of 0.5 its frame at 10.5 s counts as 10 s. The fps filter follows the shift, so
        // its frame grid is laid in source time.
        master_prefix = "setpts=PTS-" + six_decimals(master->pts_offset) + "/TB,";
        if (master->fps) master_prefix += "fps=" + *master->fps + ",";
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const ExportSegment& seg = segments[i];
        const std::string start = seconds_text(seg.start);
        const std::string end = seconds_text(seg.end);
        const std::string n = std::to_string(i);
        // A segment from 12 s to 15 s is trimmed in source time, then shifted by 12 s so that its
        // own chain sees times from 0 to 3. The second setpts puts the first frame at exactly 0,
        // as concat expects of each piece.
        graph += picture + master_prefix + "trim=start=" + start + ":end=" + end + ",setpts=PTS-" + start + "/TB" +
                 (seg.chain ? "," + *seg.chain : std::string()) + ",setpts=PTS-STARTPTS[v" + n + "];[0:a]atrim=start=" +
                 start + ":end=" + end + ",asetpts=PTS-STARTPTS[a" + n + "];";
    }

    // 2. Join them.
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const std::string n = std::to_string(i);
        graph += "[v" + n + "][a" + n + "]";
    }
    // concat wants picture and sound of each segment side by side: two segments give
    // "[v0][a0][v1][a1]concat=n=2:v=1:a=1".
    graph += "concat=n=" + std::to_string(segments.size()) + ":v=1:a=1[vc][xa_c];";

    // 3. The clip's video chain, 4. the watermarks, bottom first.
    const std::string first_link = watermarks.empty() ? "v" : "vw0";
    graph += "[vc]" + (video_chain ? *video_chain : std::string("null")) + "[" + first_link + "]";
    for (std::size_t j = 0; j < watermarks.size(); ++j) {
        const ExportWatermark& wm = watermarks[j];
        const std::string n = std::to_string(j);
        // With two watermarks the picture runs vc, vw0, vw1, v. The last link must be "[v]", the
        // label the caller maps.
        const std::string out = j + 1 == watermarks.size() ? "[v]" : "[vw" + std::to_string(j + 1) + "]";
        // The movie filter opens the file inside the graph, so watermarks take up no input number.
        graph += ";movie=filename=" + escape_filter_path(wm.path) + "," + wm.chain + "[wm" + n + "];[vw" + n +
                 "][wm" + n + "]overlay=" + wm.position + out;
    }

    // 5. The speech: mutes first, then the voice filter.
    std::string speech;
    for (const auto& [start, end] : audio.censor) {
        if (!speech.empty()) speech += ",";
        // The filter sits after the join, so `t` is clip time, not source time. Outside its span
        // each volume filter passes the sound unchanged, which lets several be chained. The quotes
        // keep the commas in between() from ending the filter.
        speech += "volume=0:enable='between(t," + seconds_text(start) + "," + seconds_text(end) + ")'";
    }
    if (audio.voice) {
        if (!speech.empty()) speech += ",";
        speech += *audio.voice;
    }
    graph += ";[xa_c]" + (speech.empty() ? std::string("anull") : speech) + "[xa_v]";

    // 6.-9. Split shared inputs, then place effects, music and b-roll sound.
    SoundSources sources(audio);
    graph += sources.splits();
    std::vector<std::string> placed;
    for (std::size_t j = 0; j < audio.effects.size(); ++j) {
        const ExportEffect& e = audio.effects[j];
        const std::string link = "xa_s" + std::to_string(j);
        // Timestamps are reset before adelay so that the delay counts from the effect's own start.
        // "all=1" delays all channels; without it only the first would move.
        graph += ";" + sources.next(e.input) + "atrim=duration=" + seconds_text(e.duration) +
                 ",asetpts=PTS-STARTPTS,adelay=" + delay_text(e.delay_ms) + ":all=1[" + link + "]";
        placed.push_back(link);
    }
    const auto place = [&](const std::vector<ExportPlacement>& list, std::string_view letter) {
        for (std::size_t j = 0; j < list.size(); ++j) {
            const ExportPlacement& p = list[j];
            const std::string link = "xa_" + std::string(letter) + std::to_string(j);
            // Start 10 and length 4 take 10 s to 14 s of the input. `p.filter` runs before the
            // delay, so times in it count from the start of the piece, not of the clip.
            graph += ";" + sources.next(p.input) + "atrim=start=" + seconds_text(p.start) +
                     ":end=" + seconds_text(p.start + p.length) + ",asetpts=PTS-STARTPTS," + p.filter +
                     ",adelay=" + delay_text(p.delay_ms) + ":all=1[" + link + "]";
            placed.push_back(link);
        }
    };
    place(audio.music, "m");
    place(audio.broll, "b");

    // 10. Mix under the speech: as long as the speech, no level changed.
    mixed = !placed.empty();
    if (mixed) {
        // The speech must stay the first label: "duration=first" takes the length from it, so
        // longer music cannot stretch the export. It is also the 1 added to the count below.
        graph += ";[xa_v]";
        for (const auto& link : placed) graph += "[" + link + "]";
        graph += "amix=inputs=" + std::to_string(placed.size() + 1) +
                 ":duration=first:dropout_transition=0:normalize=0[aout]";
    }
    return graph;
}

}  // namespace

// ffmpeg's input 0 is the main source, so `inputs[0]` is input 1, and the `input` numbers in
// `audio` must count that way.
Args export_render_args_from(const std::string& source, const std::optional<ExportMaster>& master,
                             const std::string& output, Encoder encoder, const std::vector<ExportSegment>& segments,
                             std::uint32_t gop, std::uint32_t bitrate_kbps,
                             const std::optional<std::string>& video_chain,
                             const std::vector<ExportWatermark>& watermarks, const std::vector<ExportInput>& inputs,
                             const ExportAudio& audio) {
    // The first segment must have the earliest start: the seek skips what lies before it, so an
    // earlier segment would find its beginning gone.
    const double first_start = segments.empty() ? 0.0 : segments.front().start;
    Args args{"-hide_banner"};
    const auto append = [&args](const Args& more) { args.insert(args.end(), more.begin(), more.end()); };

    // The main source, read from the first segment on with its own
    // timestamps; with a master it gives only the sound.
    if (!master) append(decode_args(encoder, false));
    // "-copyts" keeps the source's own times after the seek. Without it they would restart near 0,
    // and a trim at 40 s would miss the frame it means.
    append({"-ss", seconds_text(first_start), "-copyts"});
    if (master) args.push_back("-vn");
    append({"-i", local_path(source)});

    for (const ExportInput& input : inputs) {
        // These options act on the next "-i" only, so they have to come directly before their own
        // file.
        switch (input.kind) {
        case ExportInputKind::Looped: append({"-stream_loop", "-1"}); break;
        case ExportInputKind::Still: append({"-loop", "1", "-framerate", seconds_text(input.framerate)}); break;
        case ExportInputKind::Plain: break;
        }
        append({"-i", local_path(input.path)});
    }

    // The master last, from two seconds before the needed point.
    const auto master_input = static_cast<std::uint32_t>(inputs.size() + 1);
    // With three extra inputs the master is number 4. Placing it after them leaves their numbers
    // the same with and without a master.
    if (master) {
        append(decode_args(encoder, false));
        // A first start of 10 and an offset of 0.5 seek to 8.5; a start of 1 would give -0.5 and
        // is held at 0. The trims drop the extra lead-in.
        append({"-ss", seconds_text(std::max(first_start + master->seek_offset - 2.0, 0.0)), "-i",
                local_path(master->path)});
    }

    bool mixed = false;
    append({"-filter_complex", filter_graph(master, master_input, segments, video_chain, watermarks, audio, mixed)});
    // `mixed` has its value only after filter_graph ran in the statement above, so the two must
    // keep this order.
    append({"-map", "[v]", "-map", mixed ? "[aout]" : "[xa_v]", "-c:v", std::string(encoder_name(encoder))});
    append(encode_quality_args(encoder));
    // Always MP4, whatever the output's name ends in: an export writes into
    // a temporary file named after the destination the user typed.
    append({"-pix_fmt", encoder == Encoder::H264Qsv ? "nv12" : "yuv420p", "-g", std::to_string(gop), "-b:v",
            std::to_string(bitrate_kbps) + "k", "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart",
            "-progress", "pipe:1", "-nostats", "-f", "mp4", "-y", local_path(output)});
    return args;
}

}  // namespace vorlane::clients::ffmpeg
