// Pieces of the window shell kept apart from its GTK code.
#pragma once

#include <string>

namespace velmora::lib::internal {

// The page-side API script; the events a page may listen to are the window's.
[[nodiscard]] std::string bridge_script();

}  // namespace velmora::lib::internal
