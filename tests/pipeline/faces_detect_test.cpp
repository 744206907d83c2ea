// Face detection, alignment and embedding: the YuNet decoding rules on
// hand-made head outputs, and the detector and embedder on generated tiny
// models with the production names and symbolic dimensions (structure only:
// the weights find bright blocks, not faces).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pipeline/faces/align.h"
#include "pipeline/faces/arcface.h"
#include "pipeline/faces/track.h"
#include "pipeline/faces/yunet.h"
#include "support/testkit.h"

namespace vorlane::pipeline::faces {
namespace {

namespace fs = std::filesystem;
using config::ort::GpuPolicy;
using Frame = std::vector<std::uint8_t>;

// The variant is part of the file name as well as a script argument, so the variants do not
// overwrite each other in the fixture cache.
fs::path yunet_model(const std::string& variant = "full") {
    return test::generated_fixture("face_models.py", std::string("yunet_") + variant + ".onnx", {"yunet", variant});
}

// The 16 is the embedding length, which the ArcFace test checks.
fs::path arcface_model() { return test::generated_fixture("face_models.py", "arcface_16.onnx", {"arcface", "16"}); }

// Three bytes per pixel. The side is widened to size_t first, so the product is not formed in 32
// bits.
Frame black(std::uint32_t side) { return Frame(3 * std::size_t{side} * side, 0); }

void paint(Frame& frame, std::uint32_t side, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
           std::array<std::uint8_t, 3> rgb) {
    // The rectangle is cut off at the right and bottom edges, so a block reaching over them does
    // not write outside the frame.
    for (std::uint32_t r = y; r < y + h && r < side; ++r)
        for (std::uint32_t c = x; c < x + w && c < side; ++c)
            for (std::uint32_t ch = 0; ch < 3; ++ch) frame[(std::size_t{r} * side + c) * 3 + ch] = rgb[ch];
}

// Only the side is changed; every other setting, such as the score threshold, stays at the
// production default.
FaceConfig small(std::uint32_t side) {
    FaceConfig config;
    config.side = side;
    return config;
}

// Landmarks that pass the check, in cell units (x, y pairs).
const std::vector<float> kGoodKps = {0.3f, 0.4f, 0.7f, 0.4f, 0.5f, 0.6f, 0.35f, 0.8f, 0.65f, 0.8f};

TEST(FaceHeads, NamesByKeywordAndTrailingStride) {
    const std::vector<std::string> outputs = {"Score_8", "bbox16", "conf_32x", "loc_32", "cls_32"};
    const std::string_view cls[] = {"cls", "score", "conf"};
    const std::string_view box[] = {"bbox", "box", "loc"};
    // Keywords match in any case, and the stride may follow with or without an underscore, as in
    // "bbox16".
    EXPECT_EQ(yunet::classify_heads(outputs, cls, 8), "Score_8");
    EXPECT_EQ(yunet::classify_heads(outputs, box, 16), "bbox16");
    EXPECT_EQ(yunet::classify_heads(outputs, cls, 32), "cls_32");  // "conf_32x" has no number at its end
    EXPECT_EQ(yunet::classify_heads(outputs, box, 8), std::nullopt);

    // Strides with no outputs give no head, here 16. Class and box outputs are enough for one:
    // objectness and landmarks may be missing, as they are for stride 32, and stay empty.
    auto heads = yunet::map_heads(std::vector<std::string>{"cls_8", "obj_8", "bbox_8", "kps_8", "cls_32", "bbox_32"});
    ASSERT_TRUE(heads);
    ASSERT_EQ(heads->size(), 2u);
    EXPECT_EQ((*heads)[0], (yunet::Head{8, "cls_8", "bbox_8", "obj_8", "kps_8"}));
    EXPECT_EQ((*heads)[1], (yunet::Head{32, "cls_32", "bbox_32", std::nullopt, std::nullopt}));

    auto none = yunet::map_heads(std::vector<std::string>{"scores", "boxes"});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(),
              "could not map YuNet outputs to stride heads; outputs were: [\"scores\", \"boxes\"]");
}

TEST(FaceDecode, ScoresBoxesAndLandmarks) {
    FaceConfig config = small(64);  // stride 32: 2 x 2 cells
    yunet::HeadValues v;
    // Without objectness the score is the root of the class score: 0.9 for cell 0 and 0.8 for cell
    // 3. The negative and the zero score fall under the threshold.
    v.cls = {0.81f, -0.5f, 0.0f, 0.64f};
    // Four values per cell: the centre's offset from the cell's corner, in cells, then the
    // logarithms of width and height. Cell 0 has its centre at 16 px and a size of e^0 x 32 = 32
    // px, so it runs from 0 to 32 of 64 px, or 0 to 0.5.
    v.bbox = {0.5f, 0.5f, 0.0f, 0.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0.25f, 0.5f, std::log(2.0f), 0.0f};
    auto found = yunet::decode_head(32, v, 64, config);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_FLOAT_EQ(found[0].score, 0.9f);  // no objectness: sqrt of the class score
    EXPECT_EQ(found[0].bbox, (FaceBox{0.0f, 0.0f, 0.5f, 0.5f}));
    EXPECT_FALSE(found[0].landmarks);
    // Cell 3 is column 1, row 1; width e^ln2 x 32 = 64 px.
    EXPECT_FLOAT_EQ(found[1].bbox.x, ((1 + 0.25f) * 32 - 32) / 64);
    EXPECT_FLOAT_EQ(found[1].bbox.w, 1.0f);
    EXPECT_FLOAT_EQ(found[1].bbox.h, 0.5f);

    // Objectness multiplies; landmarks in the cell's frame.
    v.obj = {1.0f, 1.0f, 1.0f, 0.25f};
    // Ten values per cell, so 40 for the four cells. Only cell 0 gets usable points, which is
    // enough because it is the only one left above the threshold.
    v.kps = std::vector<float>(40, 0.0f);
    std::copy(kGoodKps.begin(), kGoodKps.end(), v.kps->begin());
    found = yunet::decode_head(32, v, 64, config);
    ASSERT_EQ(found.size(), 1u);  // cell 3 scores sqrt(0.16) = 0.4
    ASSERT_TRUE(found[0].landmarks);
    // The third point's y: 0.6 of a cell is 19.2 px, and 19.2 / 64 = 0.3 of the frame.
    EXPECT_FLOAT_EQ((*found[0].landmarks)[2][1], 0.6f * 32 / 64);

    // Eyes below the mouth: rejected with the check, kept without it.
    std::swap((*v.kps)[1], (*v.kps)[7]);
    // The odd places hold the y values. With both swaps the eyes move down to 0.8 and the mouth
    // corners up to 0.4.
    std::swap((*v.kps)[3], (*v.kps)[9]);
    EXPECT_TRUE(yunet::decode_head(32, v, 64, config).empty());
    config.landmark_check = false;
    EXPECT_EQ(yunet::decode_head(32, v, 64, config).size(), 1u);

    EXPECT_TRUE(yunet::decode_head(32, v, 16, config).empty());  // frame smaller than the stride
}

TEST(FaceDecode, ShortAndBrokenOutputsAreNeverReadPastOrStored) {
    const FaceConfig config = small(64);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        yunet::HeadValues values;
        std::size_t expected;
    };
    // Zeros are valid boxes: each is 32 px wide and high, centred on its cell's corner.
    const std::vector<float> four_boxes(16, 0.0f);
    // Of four cells, expected counts the ones that survive. Seven box values cover cell 0 only, as
    // cell 1 would need eight. Fifteen landmark values cover cell 0; cell 1 has just five of its
    // ten and counts as having none, so cells 1 to 3 are kept without landmarks. A size of 100
    // overflows because e^100 is larger than any float.
    const Case cases[] = {
        {"box list ends inside cell 1", {{1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0}, std::nullopt, std::nullopt}, 1},
        {"objectness shorter than class", {{1, 1, 1, 1}, four_boxes, std::vector<float>{1, 1}, std::nullopt}, 2},
        // Cell 0's five points coincide (rejected); the others have none.
        {"landmarks end inside a cell", {{1, 1, 1, 1}, four_boxes, std::nullopt, std::vector<float>(15, 0.5f)}, 3},
        {"score not finite", {{nan, 1, inf, 1}, four_boxes, std::nullopt, std::nullopt}, 2},
        {"box size overflows", {{1, 1, 1, 1}, {0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 1e30f, 0, 0, 0, 0}, std::nullopt,
                                std::nullopt}, 2},
        {"box offset not a number", {{1, 1, 1, 1}, {nan, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, inf, 0, 0}, std::nullopt,
                                     std::nullopt}, 2},
    };
    for (const Case& c : cases) {
        const auto found = yunet::decode_head(32, c.values, 64, config);
        EXPECT_EQ(found.size(), c.expected) << c.name;
        for (const Detection& d : found) {
            // The right count is not enough: a kept box could still carry an infinite or NaN
            // value, which would spoil the overlap arithmetic later on.
            EXPECT_TRUE(std::isfinite(d.bbox.x) && std::isfinite(d.bbox.y) && std::isfinite(d.bbox.w) &&
                        std::isfinite(d.bbox.h))
                << c.name;
            EXPECT_TRUE(std::isfinite(d.score)) << c.name;
        }
    }
}

TEST(FaceDecode, LandmarkCheckBorders) {
    const FaceBox box{0.2f, 0.2f, 0.1f, 0.1f};
    // The points come as two eyes, one between eyes and mouth, and two mouth corners, all as
    // fractions of the frame like the box.
    Landmarks p = {{{0.23f, 0.24f}, {0.27f, 0.24f}, {0.25f, 0.26f}, {0.235f, 0.28f}, {0.265f, 0.28f}}};
    EXPECT_TRUE(yunet::landmarks_plausible(box, p));
    // Points may lie outside the box, up to 0.4 of its width to the right: 0.2 + 0.14 = 0.34. The
    // border itself passes, and the next larger float does not. It is computed rather than written
    // as 0.34, since the last bit decides here.
    const float edge = box.x + 1.4f * box.w;
    p[1][0] = edge;
    EXPECT_TRUE(yunet::landmarks_plausible(box, p));
    p[1][0] = std::nextafter(edge, 1.0f);
    EXPECT_FALSE(yunet::landmarks_plausible(box, p));
    // Every ordered comparison with NaN is false, so a check that only asked whether a point is
    // outside would let this one through.
    p[1][0] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(yunet::landmarks_plausible(box, p));
    p[1][0] = 0.2301f;  // eyes 0.0001 apart: under 0.05 of the width
    EXPECT_FALSE(yunet::landmarks_plausible(box, p));
}

TEST(FaceNms, OrderOverlapAndCount) {
    // Squares of 0.1 in one row, so that the overlap depends on the distance in x alone.
    auto det = [](float x, float score) { return Detection{FaceBox{x, 0.0f, 0.1f, 0.1f}, score, std::nullopt}; };
    // Equal scores overlapping above the threshold: the first decoded stays.
    auto kept = track::nms({det(0.0f, 0.8f), det(0.01f, 0.8f)}, 8, 0.3f);
    // Shifted by 0.01 the squares share 0.09 of a union of 0.11, an overlap of about 0.82 and far
    // above 0.3.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].bbox.x, 0.0f);
    // An overlap exactly at the threshold does not suppress.
    const Detection a = det(0.0f, 0.9f), b = det(0.04f, 0.8f);
    // The better detection is passed second, so the input order must not matter. The threshold
    // comes from iou() itself, about 0.43, to hit the border to the last bit; one float lower, b
    // is suppressed.
    EXPECT_EQ(track::nms({b, a}, 8, iou(a.bbox, b.bbox)).size(), 2u);
    EXPECT_EQ(track::nms({b, a}, 8, std::nextafter(iou(a.bbox, b.bbox), 0.0f)).size(), 1u);
    // Ten apart: the eight best, best first.
    std::vector<Detection> ten;
    // Scores rise from 0.70 to 0.79, so the list arrives worst first. Neighbours only touch, and
    // the limit of eight alone drops the two weakest, 0.70 and 0.71.
    for (int i = 0; i < 10; ++i) ten.push_back(det(0.1f * static_cast<float>(i), 0.7f + 0.01f * static_cast<float>(i)));
    kept = track::nms(ten, 8, 0.3f);
    ASSERT_EQ(kept.size(), 8u);
    EXPECT_FLOAT_EQ(kept.front().score, 0.79f);
    EXPECT_FLOAT_EQ(kept.back().score, 0.72f);
}

TEST(FaceProvider, FlagsAndCalibration) {
    using domain::calibration::InferenceCalibration;
    using domain::calibration::Provider;
    const std::optional<InferenceCalibration> none, cpu = InferenceCalibration{Provider::Cpu, std::nullopt},
                                                    gpu = InferenceCalibration{Provider::Gpu, 2};
    struct Case {
        std::optional<InferenceCalibration> calibration;
        bool disable, force;
        GpuPolicy expected;
    };
    // Disable wins over everything. Force lifts a CPU calibration back to Auto, and without any
    // calibration the choice is Auto as well.
    const Case cases[] = {{none, false, false, GpuPolicy::Auto},   {none, true, true, GpuPolicy::Disabled},
                          {cpu, true, false, GpuPolicy::Disabled}, {cpu, false, true, GpuPolicy::Auto},
                          {cpu, false, false, GpuPolicy::Disabled}, {gpu, false, false, GpuPolicy::Auto},
                          {gpu, true, false, GpuPolicy::Disabled}};
    for (const Case& c : cases)
        EXPECT_EQ(provider_choice_for(c.calibration, c.disable, c.force), c.expected)
            << c.disable << c.force << (c.calibration ? static_cast<int>(c.calibration->provider) : -1);
    // Force alone would give Auto even after a CPU calibration, so Disabled below shows both that
    // "yes" counts as set and that disable wins.
    test::ScopedEnv off("VORLANE_FACES_DISABLE_GPU", "yes");
    test::ScopedEnv force("VORLANE_FACES_FORCE_COREML", "1");
    EXPECT_EQ(provider_choice(), GpuPolicy::Disabled);
}

TEST(YuNet, BrightBlockIsOneFaceInItsCell) {
    const std::uint32_t side = 160;  // stride 32: 5 x 5 cells
    auto detector = yunet::YuNetDetector::build_with(yunet_model(), small(side), 1, GpuPolicy::Disabled);
    ASSERT_TRUE(detector) << detector.error().technical_text();
    EXPECT_EQ((*detector)->input_name(), "input");
    // One head for each stride in rising order, so index 2 is stride 32, whose cells are as large
    // as the painted blocks.
    ASSERT_EQ((*detector)->heads().size(), 3u);
    EXPECT_EQ((*detector)->heads()[2], (yunet::Head{32, "cls_32", "bbox_32", "obj_32", "kps_32"}));

    // Column and row differ in each pair, so swapped axes would be noticed, and two of the blocks
    // lie in corners. A cell is 32 / 160 = 0.2 of the frame.
    for (auto [col, row] : {std::pair{2u, 1u}, std::pair{0u, 4u}, std::pair{4u, 0u}}) {
        Frame frame = black(side);
        paint(frame, side, col * 32, row * 32, 32, 32, {255, 255, 255});
        auto faces = (*detector)->detect(frame, side);
        ASSERT_TRUE(faces) << faces.error().technical_text();
        ASSERT_EQ(faces->size(), 1u) << col << "," << row;
        const Detection& d = faces->front();
        EXPECT_FLOAT_EQ(d.score, 1.0f);
        EXPECT_FLOAT_EQ(d.bbox.x, static_cast<float>(col) * 0.2f);
        EXPECT_FLOAT_EQ(d.bbox.y, static_cast<float>(row) * 0.2f);
        EXPECT_FLOAT_EQ(d.bbox.w, 0.2f);
        ASSERT_TRUE(d.landmarks);
    }
    // A dim block scores below 0.7; nothing at all in a black frame.
    Frame dim = black(side);
    paint(dim, side, 32, 32, 32, 32, {100, 100, 100});
    EXPECT_TRUE((*detector)->detect(dim, side)->empty());

    // The expected size follows from the side passed with the frame: 960 x 960 x 3 = 2764800. The
    // buffer is measured before anything is read from it.
    auto wrong = (*detector)->detect(Frame(100), 960);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().text(), "frame is 100 bytes, expected 2764800 for 960x960 rgb24");
    EXPECT_TRUE((*detector)->detect(black(side), side));  // still usable
}

TEST(YuNet, VariantsOfTheModel) {
    const std::uint32_t side = 64;
    Frame frame = black(side);
    // The block fills the first of the 2 x 2 cells of stride 32.
    paint(frame, side, 0, 0, 32, 32, {255, 255, 255});

    auto noobj = yunet::YuNetDetector::build_with(yunet_model("noobj"), small(side), 1, GpuPolicy::Disabled);
    ASSERT_TRUE(noobj) << noobj.error().technical_text();
    // The missing output leaves the head's field empty, and the score then rests on the class
    // output alone, which is enough to find the block.
    EXPECT_FALSE((*noobj)->heads()[0].obj);
    EXPECT_EQ((*noobj)->detect(frame, side)->size(), 1u);

    // Box sizes that overflow give no face rather than an endless box.
    auto overflow = yunet::YuNetDetector::build_with(yunet_model("overflow"), small(side), 1, GpuPolicy::Disabled);
    ASSERT_TRUE(overflow);
    auto faces = (*overflow)->detect(frame, side);
    ASSERT_TRUE(faces);
    EXPECT_TRUE(faces->empty());

    // These output names do not end in a stride, so no head can be formed. Building fails, rather
    // than the first detection.
    auto plain = yunet::YuNetDetector::build_with(yunet_model("plain"), small(side), 1, GpuPolicy::Disabled);
    ASSERT_FALSE(plain);
    EXPECT_TRUE(plain.error().text().starts_with(
        "could not map YuNet outputs to stride heads; outputs were: [\"cls_outa\", \"cls_outb\""))
        << plain.error().text();

    auto missing = yunet::YuNetDetector::build_with("/nonexistent/face_detection_yunet_2023mar_dynamic.onnx",
                                                    small(side), 1, GpuPolicy::Disabled);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text().starts_with("onnxruntime: ")) << missing.error().text();
    EXPECT_NE(missing.error().text().find("face_detection_yunet_2023mar_dynamic.onnx"), std::string::npos);
}

// A frame whose red channel is x / 4 and green channel y / 4, so that an
// aligned value tells where it was sampled.
Frame ramp(std::uint32_t side) {
    Frame f(3 * std::size_t{side} * side);
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) {
            // Dividing by 4 keeps the ramp inside a byte: x = 959 gives 239. Blue stays 0.
            f[(std::size_t{y} * side + x) * 3] = static_cast<std::uint8_t>(x / 4);
            f[(std::size_t{y} * side + x) * 3 + 1] = static_cast<std::uint8_t>(y / 4);
        }
    return f;
}

constexpr std::size_t kPlane = 112 * 112;

// The aligned face is stored plane by plane, first all of red, then all of green, while a frame
// has its three channels side by side in each pixel.
float red_at(const align::AlignedFace& a, int c, int r) { return a[static_cast<std::size_t>(r) * 112 + c]; }
float green_at(const align::AlignedFace& a, int c, int r) { return a[kPlane + static_cast<std::size_t>(r) * 112 + c]; }

TEST(FaceAlign, SquareCropAroundTheBox) {
    const std::uint32_t side = 960;
    const Frame frame = ramp(side);
    // Height 0.1: a 115.2-pixel square centred on (480, 480).
    auto crop = align::aligned_rgb(frame, side, {0.45f, 0.45f, 0.1f, 0.1f}, std::nullopt, 1.0f);
    ASSERT_EQ(crop.size(), 3 * kPlane);
    // Output pixel i samples the middle of its share of the crop, (i + 0.5) / 112 of 115.2 pixels;
    // the final 0.5 turns a position into a pixel index. From first, about 422.4, to last, about
    // 536.6, the ramp rises by some 28.5.
    const float first = 480 - 57.6f + 0.5f / 112 * 115.2f - 0.5f;
    const float last = 480 - 57.6f + 111.5f / 112 * 115.2f - 0.5f;
    EXPECT_NEAR(red_at(crop, 0, 0), first / 4, 1.0f);  // the ramp steps every 4 pixels
    EXPECT_NEAR(red_at(crop, 111, 0) - red_at(crop, 0, 0), (last - first) / 4, 1.0f);
    EXPECT_NEAR(green_at(crop, 0, 111) - green_at(crop, 0, 0), (last - first) / 4, 1.0f);

    // 16:9: the same height, 1.7778 times narrower in frame pixels.
    auto wide = align::aligned_rgb(frame, side, {0.45f, 0.45f, 0.1f, 0.1f}, std::nullopt, 16.0f / 9.0f);
    // The frame is a wide picture squeezed into a square, so a square in the picture is narrower
    // here: 28.5 / 1.7778 is about 16. The vertical span must not change.
    EXPECT_NEAR(red_at(wide, 111, 0) - red_at(wide, 0, 0), (last - first) / 4 / (16.0f / 9.0f), 1.0f);
    EXPECT_NEAR(green_at(wide, 0, 111) - green_at(wide, 0, 0), (last - first) / 4, 1.0f);

    // Height 0.9: the whole height of the frame.
    auto tall = align::aligned_rgb(frame, side, {0.05f, 0.05f, 0.9f, 0.9f}, std::nullopt, 1.0f);
    EXPECT_NEAR(green_at(tall, 0, 0), 0.0f, 1.0f);
    // The crop is 1.2 times the box height, which would be 1.08 of the frame, so it is limited to
    // the frame. The last row is then 959, and 959 / 4 gives 239.
    EXPECT_NEAR(green_at(tall, 0, 111), 239.0f, 1.0f);

    // At the frame's corner the edge pixels repeat.
    auto corner = align::aligned_rgb(frame, side, {-0.05f, -0.05f, 0.1f, 0.1f}, std::nullopt, 1.0f);
    EXPECT_EQ(red_at(corner, 0, 0), 0.0f);
    // The crop is centred on (0, 0), so nearly half of it lies outside. Column 10 would sample at
    // about -47 and takes pixel 0 instead.
    EXPECT_EQ(red_at(corner, 10, 10), 0.0f);
}

TEST(FaceAlign, SimilarityFromLandmarks) {
    // Fitting the reference points to themselves must give a map that changes nothing.
    const align::Similarity identity = align::fit_similarity(align::kReference);
    EXPECT_NEAR(identity.a, 1.0f, 1e-4f);
    EXPECT_NEAR(identity.b, 0.0f, 1e-4f);
    EXPECT_NEAR(identity.tx, 0.0f, 1e-3f);
    EXPECT_NEAR(identity.ty, 0.0f, 1e-3f);

    // The reference points themselves in a 112-pixel frame: the aligned face
    // is the frame.
    const std::uint32_t side = 112;
    Frame frame(3 * side * side);
    // Neighbouring pixels differ by 21 in a channel, apart from wrap-around, so sampling even one
    // pixel off would exceed the tolerance of 1.
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7 % 251);
    Landmarks at_reference;
    // Landmarks are fractions of the frame, while the reference points are in pixels of the
    // 112-pixel face.
    for (std::size_t k = 0; k < 5; ++k) at_reference[k] = {align::kReference[k][0] / 112, align::kReference[k][1] / 112};
    auto same = align::aligned_rgb(frame, side, {0, 0, 1, 1}, at_reference, 1.0f);
    EXPECT_NEAR(red_at(same, 40, 60), frame[(60 * 112 + 40) * 3], 1.0f);
    EXPECT_NEAR(green_at(same, 90, 20), frame[(20 * 112 + 90) * 3 + 1], 1.0f);
}

TEST(FaceAlign, DegenerateInputFallsBackAndStaysFinite) {
    const std::uint32_t side = 960;
    const Frame frame = ramp(side);
    const FaceBox box{0.45f, 0.45f, 0.1f, 0.1f};
    // The crop made without landmarks, which the fallbacks below must reproduce exactly.
    const auto crop = align::aligned_rgb(frame, side, box, std::nullopt, 1.0f);
    Landmarks one_point;
    // Five points in one place have neither size nor direction, so no similarity can be fitted to
    // them.
    one_point.fill({0.5f, 0.5f});
    EXPECT_EQ(align::aligned_rgb(frame, side, box, one_point, 1.0f), crop);  // a = b = 0

    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    Landmarks broken = one_point;
    // One broken point is enough to give up the whole set; the other four are not used by
    // themselves.
    broken[0] = {nan, inf};
    EXPECT_EQ(align::aligned_rgb(frame, side, box, broken, 1.0f), crop);
    for (const FaceBox& bad : {FaceBox{nan, 0, 0.1f, 0.1f}, FaceBox{0, 0, inf, inf}, FaceBox{-inf, nan, nan, -inf}})
        for (float aspect : {1.0f, nan, 0.0f, inf}) {
            // With such boxes no particular picture is expected, only a full-sized one without NaN
            // or infinity, since a single such value would spread through the embedding.
            const auto out = align::aligned_rgb(frame, side, bad, std::nullopt, aspect);
            ASSERT_EQ(out.size(), 3 * kPlane);
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); }));
        }
}

TEST(ArcFace, ColouredPatchesGiveDistinctUnitEmbeddings) {
    auto embedder = arcface::ArcFaceEmbedder::build(arcface_model(), 1);
    ASSERT_TRUE(embedder) << embedder.error().technical_text();
    const std::uint32_t side = 128;
    const FaceBox box{0.25f, 0.25f, 0.5f, 0.5f};
    std::vector<std::vector<float>> seen;
    for (std::array<std::uint8_t, 3> rgb : {std::array<std::uint8_t, 3>{230, 20, 20}, {20, 230, 20}, {20, 20, 230}}) {
        Frame frame = black(side);
        // The whole frame has one colour, so the embedding depends on the colour alone and not on
        // where the crop falls.
        paint(frame, side, 0, 0, side, side, rgb);
        auto e = (*embedder)->embed(frame, side, box, std::nullopt, 1.0f);
        ASSERT_TRUE(e) << e.error().technical_text();
        ASSERT_EQ(e->size(), 16u);
        double norm = 0;
        for (float v : *e) norm += double{v} * v;
        EXPECT_NEAR(norm, 1.0, 1e-5);
        for (const auto& other : seen) {
            double dot = 0;
            for (std::size_t i = 0; i < 16; ++i) dot += double{(*e)[i]} * other[i];
            // Both vectors have length 1, so the dot product is their cosine, and 1 would mean the
            // same face.
            EXPECT_LT(dot, 0.9);
        }
        // The same patch gives the same embedding.
        EXPECT_EQ(*(*embedder)->embed(frame, side, box, std::nullopt, 1.0f), *e);
        // Stored after the comparison, so an embedding is not measured against itself; the three
        // colours give three pairs.
        seen.push_back(*e);
    }
    auto missing = arcface::ArcFaceEmbedder::build("/nonexistent/w600k_mbf.onnx", 1);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().text().find("w600k_mbf.onnx"), std::string::npos) << missing.error().text();
}

}  // namespace
}  // namespace vorlane::pipeline::faces
