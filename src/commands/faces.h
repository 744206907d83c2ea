#pragma once
// The page command of the face analysis:
//
//   get_faces_range  "videoId", "startMs", "endMs"  -> [PersonPath]
//
// The work is pipeline::faces::get_faces_range (pipeline/faces/stage.h).

namespace vorlane::router {
class Router;
}  // namespace vorlane::router

namespace vorlane::commands {

void register_faces_commands(router::Router& router);

}  // namespace vorlane::commands
