// Child-process check through pgrep.
#include "platform/shell_children.hpp"

#include <unistd.h>

#include <string>

#include "platform/child_process.hpp"

namespace velmora::platform {

bool has_child_processes(pid_t pid) {
  // The bare name falls back to a PATH search only when /usr/bin/pgrep is missing or not
  // executable.
  const char* pgrep = ::access("/usr/bin/pgrep", X_OK) == 0 ? "/usr/bin/pgrep" : "pgrep";
  auto result = run_child({pgrep, "-P", std::to_string(pid)});
  // pgrep exits 1 when nothing matches, so only a zero exit with output counts.
  return result && !result->timed_out && result->exit_code == 0 && !result->out.empty();
}

}  // namespace velmora::platform
