/*
 * Checks job settings against fixed bounds and choices and answers with the first one that fails.
 * The check goes section by section; helpers build a dotted name such as
 * captions.style.base.outline.width on the way down, and the refusal carries it. Two settings are
 * judged from the JSON as sent, because the reader has already replaced a bad value in the typed
 * form. The range, a caption style and a font name can also be checked alone, and with_hex_colours
 * rewrites the colours of a style into the form that the colour check takes.
 */
#include "commands/job_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "base/css_colour.h"
#include "base/excerpt.h"
#include "base/text.h"
#include "config/model_catalogue.h"
#include "config/user_path.h"
#include "pipeline/color/color.h"
#include "pipeline/plan/layout.h"

namespace vorlane::commands::job_settings {

namespace {

using nlohmann::json;

// A number as a message shows it: a whole number in digits, any other the
// shortest text that reads back as it.
std::string number_text(double v) {
    // The bound keeps the cast within the range of int64 and sends NaN and infinity on to
    // to_chars. 30.0 gives "30" and 2.5 gives "2.5".
    if (std::abs(v) < 1e15 && v == std::trunc(v)) return std::to_string(static_cast<std::int64_t>(v));
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    if (ec != std::errc()) return "?";
    return std::string(buffer, end);
}

// Outside text as a message quotes it: control characters shown as U+FFFD,
// long texts cut.
bool control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }
// Control characters are replaced first and the result is cut afterwards. The limit is 80 unless
// the caller asks for another, as the logo check does for its longer paths.
std::string shown_text(std::string_view text, std::size_t limit = 80) {
    return excerpt(text::replace_chars(text, control, "\uFFFD"), limit);
}

Error refuse_choice(std::string_view setting, std::string_view value) {
    return Error::invalid_input(i18n::Msg("error.settings.choice").with("setting", setting).with("value", shown_text(value)));
}

// The refusal of a number outside its bounds. A member of a caption style
// has no control on the form (only the choice of a whole style does), and
// its refusal says so (kStyleOutside).
constexpr std::string_view kOutside = "error.settings.outside";
constexpr std::string_view kStyleOutside = "error.settings.styleOutside";

Error refuse_number(std::string_view setting, double value, double min, double max, std::string_view key) {
    return Error::invalid_input(i18n::Msg(std::string(key))
                                    .with("setting", setting)
                                    .with("value", number_text(value))
                                    .with("min", number_text(min))
                                    .with("max", number_text(max)));
}

Result<void> within(std::string_view setting, double value, double min, double max,
                    std::string_view key = kOutside) {
    // Written as a negated test so that NaN, for which both comparisons are false, is refused too.
    if (!(value >= min && value <= max)) return unexpected(refuse_number(setting, value, min, max, key));
    return {};
}

Result<void> within(std::string_view setting, const std::optional<double>& value, double min, double max,
                    std::string_view key = kOutside) {
    if (value) TRY(within(setting, *value, min, max, key));
    return {};
}

// A number of a caption style.
template <class V>
Result<void> style_within(std::string_view setting, const V& value, double min, double max) {
    return within(setting, value, min, max, kStyleOutside);
}

// "#RRGGBB", the "#" optional, either case: what the form sends and a saved
// caption style holds (with_hex_colours). The caption writer reads any CSS
// colour of a stored job, but a new job takes only this form.
bool is_colour(std::string_view text) {
    if (text.starts_with('#')) text.remove_prefix(1);
    // "#FFCC00" and "ffcc00" both leave six digits and pass; "#fc0" leaves three and "red" is no
    // hex, so both are refused.
    return text.size() == 6 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

Result<void> colour(const std::string& setting, std::string_view value) {
    if (!is_colour(value))
        return unexpected(
            Error::invalid_input(i18n::Msg("error.settings.colour").with("setting", setting).with("value", shown_text(value))));
    return {};
}

Result<void> font_name(const std::string& setting, std::string_view name) {
    // The limit counts bytes, not characters: in UTF-8 an accented letter takes two or more.
    if (name.size() > kMaxFontNameBytes)
        return unexpected(Error::invalid_input(
            i18n::Msg("error.settings.fontName").with("setting", setting).with("max", static_cast<std::int64_t>(kMaxFontNameBytes))));
    return {};
}

// Sizes of a style are fractions of the text's em.
constexpr double kMaxEms = 2;

// The parameter at is the dotted path so far: with "captions.style.base.outline" a bad width is
// reported as captions.style.base.outline.width.
Result<void> outline(const std::string& at, const domain::TextOutline& o) {
    TRY(style_within(at + ".width", o.width, 0, kMaxEms));
    return colour(at + ".color", o.color);
}

Result<void> box(const std::string& at, const domain::TextBox& b) {
    TRY(colour(at + ".color", b.color));
    TRY(style_within(at + ".opacity", b.opacity, 0, 1));
    TRY(style_within(at + ".padX", b.pad_x, 0, kMaxEms));
    TRY(style_within(at + ".padY", b.pad_y, 0, kMaxEms));
    return style_within(at + ".radius", b.radius, 0, kMaxEms);
}

Result<void> text_style(const std::string& at, const domain::TextStyle& s) {
    TRY(font_name(at + ".font", s.font));
    TRY(style_within(at + ".weight", s.weight, 1, 1000));
    TRY(colour(at + ".color", s.color));
    TRY(style_within(at + ".fillOpacity", s.fill_opacity, 0, 1));
    if (s.outline) TRY(outline(at + ".outline", *s.outline));
    TRY(style_within(at + ".blur", s.blur, 0, kMaxEms));
    if (s.shadow) {
        TRY(style_within(at + ".shadow.offset", s.shadow->offset, 0, kMaxEms));
        TRY(colour(at + ".shadow.color", s.shadow->color));
        TRY(style_within(at + ".shadow.opacity", s.shadow->opacity, 0, 1));
    }
    if (s.box) TRY(box(at + ".box", *s.box));
    TRY(style_within(at + ".tracking", s.tracking, -1, 1));
    return style_within(at + ".rotation", s.rotation, -360, 360);
}

Result<void> captions(const domain::CaptionConfig& c) {
    // Caption positions are fractions from 0 to 1, whereas the branding positions below run from 0
    // to 100.
    TRY(within("captions.x", c.x, 0, 1));
    TRY(within("captions.y", c.y, 0, 1));
    TRY(within("captions.size", c.size, 10, 100));
    return check_caption_style("captions.style", c.style);
}

bool is_logo_extension(const std::string& path) {
    const auto dot = path.rfind('.');
    const auto slash = path.rfind('/');
    // A dot before the last slash belongs to a folder: "/my.pictures/logo" has no extension, while
    // "/pictures/logo.PNG" passes once lower-cased.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    const std::string ext = text::ascii_lower(std::string_view(path).substr(dot + 1));
    return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "webp";
}

Result<void> logo(const std::optional<std::string>& path) {
    if (!path) return {};
    // The path must be absolute, name a picture type and hold no control characters. These tests
    // look at the text alone and come before the file itself is examined.
    if (!path->starts_with('/') || !is_logo_extension(*path) || config::user_path::has_control(*path))
        return unexpected(Error::invalid_input(i18n::Msg("error.settings.logo").with("path", shown_text(*path, 240))));
    // A pipe, a device or a folder named like a picture: the render would
    // wait on it or fail.
    TRY(config::user_path::read(*path));
    return {};
}

Result<void> branding(const domain::BrandingConfig& b) {
    TRY(within("branding.x", b.x, 0, 100));
    TRY(within("branding.y", b.y, 0, 100));
    TRY(within("branding.size", b.size, 4, 40));
    TRY(within("branding.opacity", b.opacity, 0, 100));
    return logo(b.watermark_path);
}

// A member of a record as sent: by its key in the object form, by its place
// in the positional form; null when absent.
const json& member(const json& record, std::string_view key, std::size_t index) {
    // The function returns a reference, so the null for an absent member is static; any other
    // result points into the record and lasts only as long as it does.
    static const json absent;
    if (record.is_object()) {
        const auto it = record.find(key);
        return it == record.end() ? absent : *it;
    }
    if (record.is_array() && index < record.size()) return record[index];
    return absent;
}

Result<void> detection(const domain::DetectionConfig& d, const json& raw) {
    const auto [shortest, longest] = d.clip_length;
    // The upper end is checked first; with the order test after it, the lower end is kept under
    // 120 as well. Equal ends are refused, so 30 to 30 fails and 30 to 31 passes.
    TRY(within("detection.clip_length", longest, 0, 120));
    if (shortest >= longest)
        return unexpected(Error::invalid_input(i18n::Msg("error.settings.order")
                                                   .with("setting", "detection.clip_length")
                                                   .with("start", static_cast<std::int64_t>(shortest))
                                                   .with("end", static_cast<std::int64_t>(longest))));
    // The reader takes anything but a positive whole number as "no limit".
    const json& max_clips = member(raw, "max_clips", 3);
    if (max_clips.is_null()) return {};
    // The JSON library keeps signed and unsigned integers apart, so a whole number that is not
    // negative can come as either. 2.5, "5" and -3 do not count.
    const bool counted = max_clips.is_number_unsigned() ||
                         (max_clips.is_number_integer() && max_clips.get<std::int64_t>() >= 0);
    // The counted test has to come first: get would throw on a string and turn -3 into a huge
    // unsigned number. Of the counted values, 0 and 101 are refused, 1 and 100 pass.
    if (!counted || max_clips.get<std::uint64_t>() < 1 || max_clips.get<std::uint64_t>() > 100)
        return unexpected(Error::invalid_input(i18n::Msg("error.settings.count")
                                                   .with("setting", "detection.max_clips")
                                                   .with("value", shown_text(max_clips.dump()))
                                                   .with("min", 1)
                                                   .with("max", 100)));
    return {};
}

Result<void> layout(const domain::LayoutConfig& l, const json& raw) {
    constexpr std::string_view kRatios[] = {"9:16", "1:1", "4:5", "16:9", "none"};
    if (std::find(std::begin(kRatios), std::end(kRatios), l.ratio) == std::end(kRatios))
        return unexpected(refuse_choice("layout.ratio", l.ratio));
    if (!pipeline::plan::layout::known_mode(l.mode)) return unexpected(refuse_choice("layout.mode", l.mode));
    // The reader takes every text but "full_hd" as hd.
    const json& quality = member(raw, "quality", 2);
    if (quality.is_string() && quality != "hd" && quality != "full_hd")
        return unexpected(refuse_choice("layout.quality", quality.get_ref<const std::string&>()));
    return {};
}

Result<void> editing_style(const domain::EditingStyleConfig& e) {
    // Case and outer spaces are ignored, so " Auto " passes, and empty text is accepted too. A
    // refusal quotes the text as it was sent.
    const std::string music = text::ascii_lower(text::trim(e.music));
    if (!music.empty() && music != "none" && music != "auto")
        return unexpected(refuse_choice("editing_style.music", e.music));
    if (e.color_effect != "original" && !pipeline::color::grade_filter(e.color_effect))
        return unexpected(refuse_choice("editing_style.color_effect", e.color_effect));
    return {};
}

Result<void> model(const domain::ModelConfig& m) {
    const std::string provider = text::ascii_lower(text::trim(m.provider));
    if (provider != "local" && provider != "openai") return unexpected(refuse_choice("model.provider", m.provider));
    if (m.model.empty()) return {};  // the provider's default model
    const bool openai = provider == "openai";
    // The model must belong to the chosen provider: a catalogue id marked for the other one is
    // refused. Unlike the provider, the id is compared exactly.
    for (const auto& entry : config::models::kCatalogue)
        if (entry.is_openai == openai && entry.id == m.model) return {};
    return unexpected(refuse_choice("model.model", m.model));
}

}  // namespace

Result<void> check(const domain::PipelineConfig& config, const json& raw) {
    // The numbers given to member are places in the positional form, counted from zero: layout is
    // at 4 and detection at 1. The first failure ends the check, so one call reports one problem.
    TRY(layout(config.layout, member(raw, "layout", 4)));
    TRY(model(config.model));
    TRY(editing_style(config.editing_style));
    TRY(detection(config.detection, member(raw, "detection", 1)));
    TRY(captions(config.captions));
    return branding(config.branding);
}

Result<void> check_range(const std::array<double, 2>& range, std::optional<double> source_secs) {
    const auto [start, end] = range;
    const auto refuse = [&](i18n::Msg msg) {
        return unexpected(Error::invalid_input(std::move(msg).with("start", number_text(start)).with("end", number_text(end))));
    };
    // Both tests are negated so that NaN at either end is refused. The range needs some length: 5
    // to 5 fails.
    if (!(start >= 0) || !(end > start)) return refuse(i18n::Msg("error.settings.range"));
    // The end may pass the source by up to one second, but the start may not reach its end. For 60
    // seconds of source, 10 to 61 passes, while 10 to 61.5 and 60 to 61 are refused. An unknown or
    // zero length skips this test.
    if (source_secs && *source_secs > 0 && (start >= *source_secs || end > *source_secs + 1))
        return refuse(i18n::Msg("error.settings.rangeOutside").with("length", number_text(*source_secs)));
    return {};
}

Result<void> check_caption_style(const std::string& at, const domain::CaptionStyle& style) {
    TRY(text_style(at + ".base", style.base));
    if (!style.active) return {};
    const domain::CaptionActive& a = *style.active;
    if (a.color) TRY(colour(at + ".active.color", *a.color));
    if (a.outline) TRY(outline(at + ".active.outline", *a.outline));
    if (a.box) TRY(box(at + ".active.box", *a.box));
    return style_within(at + ".active.sizeScale", a.size_scale, 0.25, 4);
}

json with_hex_colours(json style) {
    const auto fix = [](json& holder, std::string_view key) {
        if (!holder.is_object()) return;
        const auto it = holder.find(key);
        if (it == holder.end() || !it->is_string()) return;
        // A text that css_colour cannot read stays as it is, so a later colour check can still
        // refuse it and quote it.
        if (auto hex = css_colour::normalised(it->get_ref<const std::string&>())) *it = std::move(*hex);
    };
    for (const char* part : {"base", "active"}) {
        // The contains test comes before style[part], since operator[] would add a missing key to
        // the object.
        if (!style.is_object() || !style.contains(part)) continue;
        json& p = style[part];
        fix(p, "color");
        for (const char* member : {"outline", "shadow", "box"})
            if (p.is_object() && p.contains(member)) fix(p[member], "color");
    }
    return style;
}

Result<void> check_font_name(const json& style) {
    const auto one = [](const json& text_style, const std::string& setting) -> Result<void> {
        if (!text_style.is_object()) return {};
        const auto it = text_style.find("font");
        if (it == text_style.end()) return {};
        // This works on raw JSON, so the type has to be tested too: a font that is a number or
        // null is refused, while one that is left out passes.
        if (!it->is_string() || it->get_ref<const std::string&>().size() > kMaxFontNameBytes)
            return unexpected(Error::invalid_input(i18n::Msg("error.settings.fontName")
                                                       .with("setting", setting)
                                                       .with("max", static_cast<std::int64_t>(kMaxFontNameBytes))));
        return {};
    };
    // The font is looked for both at the top of the style and in its base, so either shape is
    // covered.
    TRY(one(style, "style.font"));
    if (!style.is_object()) return {};
    const auto base = style.find("base");
    if (base == style.end()) return {};
    return one(*base, "style.base.font");
}

}  // namespace vorlane::commands::job_settings
