#pragma once
// The H.264 encoders the application knows, each named by its ffmpeg encoder
// name, with the GPU scale filter of the hardware ones.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorlane::clients::ffmpeg {

enum class Encoder : std::uint8_t {
    H264Nvenc,
    H264Qsv,
    H264Amf,
    H264Videotoolbox,
    Libx264,
};

// "h264_nvenc", "h264_qsv", "h264_amf", "h264_videotoolbox", "libx264".
constexpr std::string_view encoder_name(Encoder e) {
    switch (e) {
        case Encoder::H264Nvenc: return "h264_nvenc";
        case Encoder::H264Qsv: return "h264_qsv";
        case Encoder::H264Amf: return "h264_amf";
        case Encoder::H264Videotoolbox: return "h264_videotoolbox";
        case Encoder::Libx264: return "libx264";
    }
    return "libx264";
}

// The encoder's own scale filter; none for the software encoder.
constexpr std::optional<std::string_view> gpu_scale_filter(Encoder e) {
    switch (e) {
        case Encoder::H264Nvenc: return "scale_cuda";
        case Encoder::H264Qsv: return "scale_qsv";
        case Encoder::H264Amf: return "vpp_amf";
        case Encoder::H264Videotoolbox: return "scale_vt";
        case Encoder::Libx264: return std::nullopt;
    }
    return std::nullopt;
}

constexpr bool is_hardware(Encoder e) { return e != Encoder::Libx264; }

}  // namespace vorlane::clients::ffmpeg
