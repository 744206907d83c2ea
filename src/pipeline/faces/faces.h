#pragma once
// Faces in sampled video frames: the settings of one face analysis, one
// detected face, the detector and embedder interfaces, and what the sampling
// hands to the track building.
//
//   auto detector = TRY(yunet::YuNetDetector::build_with(model, config, threads, provider_choice()));
//   auto faces = TRY(detector->detect(frame, config.side));   // highest score first
//
// Boxes and landmarks are fractions of the square frame's side. The frame is
// RGB, 3 bytes a pixel, row after row.

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/ort.h"
#include "domain/calibration.h"
#include "domain/faces.h"
#include "error/error.h"

namespace vorlane::pipeline::faces {

using domain::faces::FaceBox;

// The settings of one face analysis, copied by value.
struct FaceConfig {
    std::uint64_t max_faces = 8;       // detections per frame kept by nms
    std::uint64_t min_track_dets = 6;  // shorter tracks are dropped
    float fps = 8.0f;                  // sampled frames per second
    std::uint32_t side = 960;          // square frame side, also the detector's input size
    float score = 0.7f;                // lowest detection score kept
    float nms_iou = 0.3f;              // nms drops a box overlapping a kept one above this
    float link_iou = 0.3f;             // lowest overlap that continues a track
    std::uint32_t max_gap = 16;        // sampled frames a track may miss before it ends
    float min_area = 0.0008f;          // smallest normalised w x h kept
    float smooth_alpha = 0.4f;         // factor of the path smoothing
    std::uint32_t embed_every = 6;     // frames whose index is a multiple of this are embedded
    float reid = 0.4f;                 // similarity threshold of the person clustering
    float aspect = 1.0f;               // proxy width / height
    bool landmark_check = true;        // reject decoded faces whose landmarks do not look like one
};

// Five points: eye at the image's left, eye at the image's right, nose tip,
// mouth corner at the image's left, mouth corner at the image's right.
using Landmarks = std::array<std::array<float, 2>, 5>;

// One face in one frame.
struct Detection {
    FaceBox bbox;
    float score = 0;
    std::optional<Landmarks> landmarks;

    bool operator==(const Detection&) const = default;
};

// A face detector. One instance belongs to one thread at a time.
class FaceDetector {
public:
    virtual ~FaceDetector() = default;
    // The faces of one side x side RGB frame, highest score first.
    virtual Result<std::vector<Detection>> detect(std::span<const std::uint8_t> frame, std::uint32_t side) = 0;
};

// A face embedder (identity vector of one face of a frame). One instance
// belongs to one thread at a time.
class FaceEmbedder {
public:
    virtual ~FaceEmbedder() = default;
    virtual Result<std::vector<float>> embed(std::span<const std::uint8_t> frame, std::uint32_t side,
                                             const FaceBox& box, const std::optional<Landmarks>& landmarks,
                                             float aspect) = 0;
};

// Overlap (intersection over union) of two boxes; 0 when the union is not
// positive.
float iou(const FaceBox& a, const FaceBox& b);

// Where the face models run: with a calibration of the face stage and
// neither flag, its provider decides; VORLANE_FACES_DISABLE_GPU always
// keeps them on the CPU; VORLANE_FACES_FORCE_COREML overrides a CPU
// calibration.
config::ort::GpuPolicy provider_choice_for(const std::optional<domain::calibration::InferenceCalibration>& calibration,
                                           bool disable_gpu, bool force_gpu);
// The same from the environment and the active calibration, read now.
config::ort::GpuPolicy provider_choice();

// The key of one face's embedding: the frame time and the bit patterns of
// the face's box.
struct EmbKey {
    std::int64_t ts_ms = 0;
    std::array<std::uint32_t, 4> box{};

    static EmbKey of(std::int64_t ts_ms, const FaceBox& b);
    bool operator==(const EmbKey&) const = default;
};

struct EmbKeyHash {
    std::size_t operator()(const EmbKey& k) const;
};

using EmbeddingMap = std::unordered_map<EmbKey, std::vector<float>, EmbKeyHash>;

// One sampled frame: its time and its faces (highest score first).
struct SampledFrame {
    std::int64_t ts_ms = 0;
    std::vector<Detection> faces;

    bool operator==(const SampledFrame&) const = default;
};

// What the sampling gives the track building.
struct Sampling {
    std::vector<SampledFrame> frames;  // ascending time
    EmbeddingMap embeddings;
};

// A progress callback that may be called from several threads at once.
using SharedProgress = std::function<void(double)>;

// Labels of the two models, as "faces.json" names them.
inline constexpr const char* kDetectorModel = "face_detection_yunet_2023mar_dynamic.onnx";
inline constexpr const char* kEmbedderModel = "w600k_mbf.onnx";
inline constexpr const char* kModelLabel = "YuNet-2023mar-dynamic + ArcFace-w600k_mbf";

}  // namespace vorlane::pipeline::faces
