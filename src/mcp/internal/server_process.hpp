// The process of one external server: spawned in a process group of its own
// with its three standard streams on close-on-exec pipes, killed by group and
// reaped exactly once.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/mutex.hpp"
#include "common/unique_fd.hpp"

namespace velmora::mcp::internal {

class ServerProcess {
 public:
  explicit ServerProcess(pid_t pid) : m_pid(pid) {}
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  // Kills and reaps a server that was never stopped.
  ~ServerProcess();

  [[nodiscard]] pid_t pid() const { return m_pid; }

  // SIGKILL to the server and its whole group; nothing once reaped, when
  // the numbers may already belong to someone else.
  void kill_group();
  // Waits for the server to end and reaps it; nothing once reaped.
  void reap();

 private:
  const pid_t m_pid;
  common::Mutex m_mutex;  // serialises kill and reap, so a reaped pid is never signalled
  bool m_reaped GUARDED_BY(m_mutex) = false;
};

// A started server and the parent's ends of its pipes (close-on-exec).
struct SpawnedServer {
  std::unique_ptr<ServerProcess> process;
  common::UniqueFd in;
  common::UniqueFd out;
  common::UniqueFd err;
};

// Starts `argv` (PATH lookup when argv[0] has no "/") with `environment`, no
// shell, the working directory inherited. The error is COMMAND_FAILED with the
// system error text.
[[nodiscard]] common::Result<SpawnedServer> spawn_server(const std::vector<std::string>& argv,
                                                         const std::vector<std::string>& environment);

}  // namespace velmora::mcp::internal
