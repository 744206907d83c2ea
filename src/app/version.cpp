/*
 * Hands out the version fixed at compile time by VORLANE_VERSION.
 */
#include "app/version.h"

namespace vorlane::app {

std::string_view version() { return VORLANE_VERSION; }

}  // namespace vorlane::app
