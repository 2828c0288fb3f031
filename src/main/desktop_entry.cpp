// The desktop mode of the program built with the window: the window lives in a
// module loaded only now, so the other modes start without GTK and WebKit.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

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
  const bool automation = wants_automation(args);
  const auto dir = program_dir();
  const std::string beside = (dir / "velmora-desktop.so").string();
  const std::string installed = (dir / VELMORA_DESKTOP_MODULE_INSTALLED).string();
  // Lazy binding: resolving every symbol of WebKit and GTK up front would cost
  // the window's first paint tens of milliseconds. Never closed: its threads
  // have ended when run returns, but its static objects end with the process.
  std::string why;
  for (const auto& path : {beside, installed}) {
    void* module = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (module == nullptr) {
      const char* error = ::dlerror();
      if (why.empty() && error != nullptr) why = error;
      continue;
    }
    using Run = int(int);
    auto* run = reinterpret_cast<Run*>(::dlsym(module, "velmora_run_desktop"));
    if (run == nullptr) {
      why = "the desktop module has no entry";
      continue;
    }
    return run(automation ? 1 : 0);
  }
  std::fprintf(stderr, "failed to start Velmora: %s\n", why.c_str());
  return 1;
}

}  // namespace velmora::main
