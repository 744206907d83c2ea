#include "clients/ffmpeg/args.h"

namespace vorlane::clients::ffmpeg {

std::vector<std::string> smoke_test_args(Encoder encoder) {
    return {"-hide_banner", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1",
            "-frames:v", "1", "-c:v", std::string(encoder_name(encoder)), "-f", "null", "-"};
}

}  // namespace vorlane::clients::ffmpeg
