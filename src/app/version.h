#pragma once
// The product version, "0.2.6".

#include <string_view>

namespace vorlane::app {

std::string_view version();

}  // namespace vorlane::app
