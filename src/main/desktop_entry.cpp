// The desktop mode of the program built with the window.
#include "lib/lib.hpp"
#include "main/modes.hpp"

namespace velmora::main {

int enter_desktop(const std::vector<std::string>& args) {
  return lib::run_desktop(lib::desktop_options_from_args(args));
}

}  // namespace velmora::main
