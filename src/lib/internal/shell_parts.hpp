// Pieces of the window shell kept apart from its GTK code.
#pragma once

namespace velmora::lib::internal {

// The page-side API script.
extern const char kBridgeScript[];

}  // namespace velmora::lib::internal
