// Login shell lookup.
#include "platform/login_shell.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace velmora::platform {

std::string login_shell() {
  // sysconf returns -1 when the system sets no limit; 16384 bytes is then assumed for the strings
  // getpwuid_r stores in the buffer.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return "/bin/sh";
  }
  std::string shell = found->pw_shell != nullptr ? found->pw_shell : "";
  // access checks with the real uid, the same user whose entry was looked up above.
  if (shell.empty() || ::access(shell.c_str(), X_OK) != 0) return "/bin/sh";
  return shell;
}

}  // namespace velmora::platform
