#pragma once
// Argument lists handed to the ffmpeg program (without the program name).
// Each builder is pure: it neither reads files nor starts processes.

#include <string>
#include <vector>

#include "clients/ffmpeg/encoder.h"

namespace vorlane::clients::ffmpeg {

// A one-frame test encode of a 320x240 test picture with `encoder` into the
// null muxer: tells whether a listed encoder actually works on this machine.
std::vector<std::string> smoke_test_args(Encoder encoder);

}  // namespace vorlane::clients::ffmpeg
