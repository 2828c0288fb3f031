// This application's own secret files.
#include "control/internal/app_files.hpp"

namespace velmora::control::internal {

bool is_app_credentials_file(std::string_view) { return false; }

}  // namespace velmora::control::internal
