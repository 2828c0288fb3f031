// This application's own files that hold secrets, so the path policy can keep
// them from AI sessions like any other secret file.
#pragma once

#include <string_view>

namespace velmora::control::internal {

// True for the application's data directory and everything beneath it
// (settings.json, session.bin, the env files), as named or through the link the
// directory may be. `normalized` is absolute and lexically normalised.
[[nodiscard]] bool is_in_app_data_dir(std::string_view normalized);

}  // namespace velmora::control::internal
