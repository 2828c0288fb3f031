// The desktop mode of the program built with the window: the window lives in a
// module loaded only now, so the other modes start without GTK and WebKit.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/shared_library.hpp"
#include "main/modes.hpp"

namespace velmora::main {
namespace {

// Beside the program in a build tree; under lib/velmora once installed.
std::filesystem::path program_dir() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
}

}  // namespace

int enter_desktop(const std::vector<std::string>& args) {
  bool automation = false;
  for (const auto& arg : args) {
    if (arg == "--automation") automation = true;
  }
  const auto dir = program_dir();
  const std::string beside = (dir / "velmora-desktop.so").string();
  const std::string installed = (dir / VELMORA_DESKTOP_MODULE_INSTALLED).string();
  const common::SharedLibrary module({beside.c_str(), installed.c_str()});
  auto* run = module.symbol<int(int)>("velmora_run_desktop");
  if (run == nullptr) {
    std::fprintf(stderr, "failed to start Velmora: %s\n", module.error().c_str());
    return 1;
  }
  return run(automation ? 1 : 0);
}

}  // namespace velmora::main
