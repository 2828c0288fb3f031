// This application's own files that hold secrets, so the path policy can keep
// them from AI sessions like any other secret file.
#pragma once

#include <string_view>

namespace velmora::control::internal {

// True for config.env in the application's data directory (it holds the
// sign-in client secret).
[[nodiscard]] bool is_app_credentials_file(std::string_view path);

}  // namespace velmora::control::internal
