// The private parts of a terminal session, shared by the module's source files.
#pragma once

#include <string>

namespace velmora::terminal::internal {

struct SessionCore {
  std::string id;
  std::string title;
  std::string shell;
  std::string integration_dir;
};

}  // namespace velmora::terminal::internal
