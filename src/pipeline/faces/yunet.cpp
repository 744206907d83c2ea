/*
 * Finds faces in square RGB frames with a YuNet model run through ONNX Runtime. Building a
 * detector opens the session and matches the model's output names to stride heads once; detect
 * then reorders the pixels, runs the session for those outputs, decodes each head's grid into
 * boxes scaled by the frame side, and suppresses overlaps across all heads. The input buffer and
 * session are shared by calls on the same detector, so detect holds a lock while using them.
 */
#include "pipeline/faces/yunet.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "pipeline/faces/track.h"

namespace vorlane::pipeline::faces::yunet {

namespace {

Error ort_error(std::string_view text) { return Error::faces("onnxruntime: " + std::string(text)); }

constexpr std::uint32_t kStrides[] = {8, 16, 32};
// These words are looked for anywhere in a lower-cased output name, so they must be lower case
// themselves.
constexpr std::string_view kClsWords[] = {"cls", "score", "conf"};
constexpr std::string_view kBoxWords[] = {"bbox", "box", "loc"};
constexpr std::string_view kObjWords[] = {"obj"};
constexpr std::string_view kKpsWords[] = {"kps", "landmark", "kpt"};

bool all_finite(const FaceBox& b) {
    return std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.w) && std::isfinite(b.h);
}

// Copies a float output; anything else is refused.
Result<std::vector<float>> float_values(const Ort::Value& value, std::string_view name) {
    // The data pointer belongs to the tensor, so the values are copied out. The element type is
    // checked first because reading another type as float would give meaningless numbers;
    // exceptions of the runtime become error results here.
    try {
        const auto info = value.GetTensorTypeAndShapeInfo();
        if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
            return unexpected(ort_error("output " + std::string(name) + " does not hold 32-bit floats"));
        const std::size_t count = info.GetElementCount();
        const float* data = value.GetTensorData<float>();
        return std::vector<float>(data, data + count);
    } catch (const Ort::Exception& e) {
        return unexpected(ort_error(e.what()));
    }
}

}  // namespace

// Returns the first output, in model order, whose trailing number equals the stride and whose name
// holds one of the keywords. The name is returned in its own spelling, not lower-cased, because
// the session is later asked for it by that name.
std::optional<std::string> classify_heads(std::span<const std::string> outputs,
                                          std::span<const std::string_view> keywords, std::uint32_t stride) {
    for (const std::string& name : outputs) {
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t digits = lower.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(lower[digits - 1]))) --digits;
        if (digits == lower.size()) continue;
        std::uint64_t number = 0;
        const char* first = lower.data() + digits;
        const char* last = lower.data() + lower.size();
        const auto [end, ec] = std::from_chars(first, last, number);
        // The whole trailing number must match: for stride 8, "cls_8" fits but "cls_128" does not.
        // A number too large for 64 bits is passed over as well.
        if (ec != std::errc() || end != last || number != stride) continue;
        for (std::string_view word : keywords)
            if (lower.find(word) != std::string::npos) return name;
    }
    return std::nullopt;
}

Result<std::vector<Head>> map_heads(std::span<const std::string> outputs) {
    std::vector<Head> heads;
    for (std::uint32_t stride : kStrides) {
        auto cls = classify_heads(outputs, kClsWords, stride);
        auto bbox = classify_heads(outputs, kBoxWords, stride);
        // A head needs scores and boxes; objectness and landmarks are optional. A stride lacking
        // either required output is left out, and it is an error only when no stride remains.
        if (!cls || !bbox) continue;
        heads.push_back(Head{stride, std::move(*cls), std::move(*bbox), classify_heads(outputs, kObjWords, stride),
                             classify_heads(outputs, kKpsWords, stride)});
    }
    if (heads.empty()) {
        std::string listed = "[";
        for (std::size_t i = 0; i < outputs.size(); ++i) listed += (i ? ", \"" : "\"") + outputs[i] + "\"";
        listed += "]";
        return unexpected(Error::faces("could not map YuNet outputs to stride heads; outputs were: " + listed));
    }
    return heads;
}

// Tests the five points against the box and each other: 0 and 1 as eyes, 3 and 4 as mouth corners,
// 2 between them. The box is widened by 40% of its size on each side, so x = 0.2 and w = 0.5 allow
// points from 0 to 0.9.
bool landmarks_plausible(const FaceBox& box, const Landmarks& p) {
    const float left = box.x - 0.4f * box.w, right = box.x + 1.4f * box.w;
    const float top = box.y - 0.4f * box.h, bottom = box.y + 1.4f * box.h;
    // Written so that a value that is not a number fails every test.
    for (const auto& [px, py] : p)
        if (!(px >= left && px <= right && py >= top && py <= bottom)) return false;
    const float eyes = (p[0][1] + p[1][1]) / 2.0f;
    const float mouth = (p[3][1] + p[4][1]) / 2.0f;
    // y grows downwards, so the eyes must have the smaller value. This also makes d positive for
    // the tests below.
    if (!(eyes < mouth)) return false;
    const float d = mouth - eyes;
    // With eyes at 0.4 and mouth at 0.6, d is 0.2 and the middle point may lie between 0.33 and
    // 0.67.
    if (!(p[2][1] >= eyes - 0.35f * d && p[2][1] <= mouth + 0.35f * d)) return false;
    // Points squeezed together are refused. The absolute value lets the eyes come in either
    // horizontal order.
    return std::fabs(p[1][0] - p[0][0]) >= 0.05f * box.w && d >= 0.1f * box.h;
}

// Grid cells are read row by row. With side 640 and stride 32, n is 20 and cell 25 is column 5,
// row 1; box values of 0 put its centre at (160, 32) pixels with a size of 32, giving x 0.225, y
// 0.025, w and h 0.05.
std::vector<Detection> decode_head(std::uint32_t stride, const HeadValues& values, std::uint32_t side,
                                   const FaceConfig& config) {
    std::vector<Detection> out;
    // Keeps the division below from dividing by zero; a side smaller than the stride has no cell.
    if (stride == 0 || side < stride) return out;
    const std::uint64_t n = side / stride;
    const float s = static_cast<float>(stride);
    const float S = static_cast<float>(side);
    for (std::uint64_t i = 0; i < n * n; ++i) {
        // Every index is checked against the length of the list it reads.
        if (i >= values.cls.size() || 4 * i + 3 >= values.bbox.size()) break;
        if (values.obj && i >= values.obj->size()) break;
        const float o = values.obj ? (*values.obj)[i] : 1.0f;
        // The score is the geometric mean of class and objectness, or the root of the class score
        // alone when there is no objectness. A negative product is raised to 0 before the root.
        const float score = std::sqrt(std::max(values.cls[i] * o, 0.0f));
        // A score that is not a finite number is no face.
        if (!(score >= config.score) || !std::isfinite(score)) continue;

        const float c = static_cast<float>(i % n), r = static_cast<float>(i / n);
        const float* b = values.bbox.data() + 4 * i;
        // Sizes are stored as logarithms in units of the stride, so the exponential gives a
        // positive size and 0 means one stride.
        const float w = std::exp(b[2]) * s, h = std::exp(b[3]) * s;
        const FaceBox box{((c + b[0]) * s - w / 2.0f) / S, ((r + b[1]) * s - h / 2.0f) / S, w / S, h / S};
        // An output that overflows (exp of a large value) or is not a number
        // gives no box: such a cell is no face, and a box that is not finite
        // could not be stored.
        if (!all_finite(box)) continue;

        std::optional<Landmarks> landmarks;
        // A landmark list that is missing or too short costs the cell its landmarks, not its box.
        if (values.kps && 10 * i + 9 < values.kps->size()) {
            const float* k = values.kps->data() + 10 * i;
            Landmarks points;
            bool finite = true;
            for (std::size_t p = 0; p < 5; ++p) {
                points[p] = {(c + k[2 * p]) * s / S, (r + k[2 * p + 1]) * s / S};
                finite = finite && std::isfinite(points[p][0]) && std::isfinite(points[p][1]);
            }
            // With the check on, implausible points discard the whole cell, including points that
            // are not finite. The finite test below therefore matters when the check is off.
            if (config.landmark_check && !landmarks_plausible(box, points)) continue;
            if (finite) landmarks = points;  // unusable points: the face is aligned by its box
        }
        out.push_back(Detection{box, score, landmarks});
    }
    return out;
}

Result<std::unique_ptr<YuNetDetector>> YuNetDetector::build_with(const fs::path& model, const FaceConfig& config,
                                                                 std::optional<std::size_t> intra_threads,
                                                                 config::ort::GpuPolicy policy) {
    const std::int64_t side = config.side;
    // The session is built for one frame side, the same that detect's frames are to have.
    const config::ort::PinnedDim pins[] = {{"H", side}, {"W", side}};
    auto built = config::ort::build_session_on(model, intra_threads, policy, pins);
    if (!built) return unexpected(ort_error(built.error()));
    auto detector = std::unique_ptr<YuNetDetector>(new YuNetDetector());
    detector->config_ = config;
    detector->session_ = std::move(built->session);
    std::vector<std::string> outputs;
    try {
        Ort::AllocatorWithDefaultOptions allocator;
        if (detector->session_.GetInputCount() == 0) return unexpected(Error::faces("YuNet model has no input"));
        // The runtime returns the name in a temporary that frees it at the end of the statement,
        // so it is copied into a string.
        detector->input_name_ = detector->session_.GetInputNameAllocated(0, allocator).get();
        for (std::size_t i = 0; i < detector->session_.GetOutputCount(); ++i)
            outputs.emplace_back(detector->session_.GetOutputNameAllocated(i, allocator).get());
    } catch (const Ort::Exception& e) {
        return unexpected(ort_error(e.what()));
    }
    detector->heads_ = TRY(map_heads(outputs));
    return detector;
}

Result<std::unique_ptr<YuNetDetector>> YuNetDetector::with_intra_threads(const fs::path& model,
                                                                         const FaceConfig& config,
                                                                         std::optional<std::size_t> intra_threads) {
    return build_with(model, config, intra_threads, provider_choice());
}

Result<std::vector<Detection>> YuNetDetector::detect(std::span<const std::uint8_t> frame, std::uint32_t side) {
    const std::uint64_t pixels = std::uint64_t{side} * side;
    // Checked before the buffer is touched, since the loop below reads three bytes for each pixel.
    // The count is kept in 64 bits so a large side does not overflow.
    if (frame.size() != 3 * pixels)
        return unexpected(Error::faces("frame is " + std::to_string(frame.size()) + " bytes, expected " +
                                       std::to_string(3 * pixels) + " for " + std::to_string(side) + "x" +
                                       std::to_string(side) + " rgb24"));
    // Held until return, because the input tensor points into input_ and another call would
    // overwrite it during the run.
    std::lock_guard lock(session_lock_);
    input_.resize(3 * pixels);
    // Interleaved RGB becomes three planes in blue, green, red order, with values left at 0 to
    // 255. For a 2x2 frame the planes start at 0, 4 and 8.
    float* blue = input_.data();
    float* green = blue + pixels;
    float* red = green + pixels;
    const std::uint8_t* px = frame.data();
    for (std::uint64_t i = 0; i < pixels; ++i, px += 3) {
        red[i] = px[0];
        green[i] = px[1];
        blue[i] = px[2];
    }

    // The request order is class, box, then objectness and landmarks where present, head by head.
    // The decoding loop below must read in the same order, since results come back by position.
    std::vector<std::string> names;
    for (const Head& head : heads_) {
        names.push_back(head.cls);
        names.push_back(head.bbox);
        if (head.obj) names.push_back(*head.obj);
        if (head.kps) names.push_back(*head.kps);
    }
    std::vector<const char*> name_ptrs;
    // Pointers are taken once the list is complete; growing it could move the strings and leave
    // them dangling.
    for (const std::string& n : names) name_ptrs.push_back(n.c_str());

    std::vector<Ort::Value> outputs;
    try {
        const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        const std::int64_t shape[] = {1, 3, side, side};
        // The tensor wraps input_ without copying it, so the buffer must stay unchanged until the
        // run ends.
        Ort::Value input = Ort::Value::CreateTensor<float>(memory, input_.data(), input_.size(), shape, 4);
        const char* in_name = input_name_.c_str();
        outputs = session_.Run(Ort::RunOptions{nullptr}, &in_name, &input, 1, name_ptrs.data(), name_ptrs.size());
    } catch (const Ort::Exception& e) {
        return unexpected(ort_error(e.what()));
    } catch (const std::exception& e) {
        return unexpected(ort_error(e.what()));
    }
    // Guards the indexing below, which takes one output for each name.
    if (outputs.size() != names.size()) return unexpected(ort_error("the model gave fewer outputs than asked for"));

    std::vector<Detection> candidates;
    std::size_t at = 0;
    for (const Head& head : heads_) {
        HeadValues values;
        values.cls = TRY(float_values(outputs[at], names[at]));
        ++at;
        values.bbox = TRY(float_values(outputs[at], names[at]));
        ++at;
        if (head.obj) {
            values.obj = TRY(float_values(outputs[at], names[at]));
            ++at;
        }
        if (head.kps) {
            values.kps = TRY(float_values(outputs[at], names[at]));
            ++at;
        }
        std::vector<Detection> found = decode_head(head.stride, values, side, config_);
        candidates.insert(candidates.end(), found.begin(), found.end());
    }
    // Suppression runs over all heads together, since neighbouring cells and different strides can
    // report the same face.
    return track::nms(std::move(candidates), config_.max_faces, config_.nms_iou);
}

}  // namespace vorlane::pipeline::faces::yunet
