// The desktop mode of a program built without the window.
#include <cstdio>

#include "main/modes.hpp"

namespace velmora::main {

int enter_desktop(const std::vector<std::string>&) {
  std::fprintf(stderr, "velmora: desktop is not available in this build\n");
  return 1;
}

}  // namespace velmora::main
