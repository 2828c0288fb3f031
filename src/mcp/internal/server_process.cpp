// Spawning, killing and reaping an external server.
#include "mcp/internal/server_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "platform/spawn_setup.hpp"

namespace velmora::mcp::internal {
namespace {

struct Pipe {
  common::UniqueFd read_end;
  common::UniqueFd write_end;
};

// The caller shows only the message.
std::unexpected<common::AppError> spawn_failure(int error_number) {
  return std::unexpected(common::from_errno(common::codes::kCommandFailed, error_number));
}

common::Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return spawn_failure(errno);
  return Pipe{common::UniqueFd(fds[0]), common::UniqueFd(fds[1])};
}

bool contains_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// A command that cannot be run is named, so the user sees which one:
// "`nosuchserver`: no such file or directory".
std::unexpected<common::AppError> command_failure(std::string_view command, int error_number) {
  std::string reason = std::error_code(error_number, std::generic_category()).message();
  if (!reason.empty()) reason.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(reason.front())));
  return std::unexpected(
      common::app_error_with_message(common::codes::kCommandFailed, fmt::format("`{}`: {}", command, reason)));
}

}  // namespace

ServerProcess::~ServerProcess() {
  kill_group();
  reap();
}

void ServerProcess::kill_group() {
  common::MutexLock lock(m_mutex);
  // An unreaped server keeps its pid, and with it its group id, from reuse.
  if (m_reaped || m_pid <= 1) return;
  ::kill(-m_pid, SIGKILL);
  ::kill(m_pid, SIGKILL);
}

void ServerProcess::reap() {
  common::MutexLock lock(m_mutex);
  if (m_reaped) return;
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(m_pid, &status, 0);
    if (got == m_pid || (got < 0 && errno != EINTR)) break;
  }
  m_reaped = true;
}

common::Result<SpawnedServer> spawn_server(const std::vector<std::string>& argv,
                                           const std::vector<std::string>& environment) {
  if (argv.empty() || argv.front().empty()) return command_failure("", ENOENT);
  for (const auto& text : argv) {
    if (contains_nul(text)) return spawn_failure(EINVAL);
  }
  for (const auto& entry : environment) {
    if (contains_nul(entry)) return spawn_failure(EINVAL);
  }

  // Every end is close-on-exec; the child's copies on 0, 1 and 2 are made by
  // dup2 in the spawn and so lose the flag there only.
  VELMORA_TRY_ASSIGN(in, make_pipe());
  VELMORA_TRY_ASSIGN(out, make_pipe());
  VELMORA_TRY_ASSIGN(err, make_pipe());

  platform::SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, in.read_end.get(), 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out.write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err.write_end.get(), 2);
  // Descriptors this process inherited without the flag (from whatever started
  // the desktop) are not passed on either: the server gets its three streams only.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
#endif
  // A group of its own, so a stop also ends what the server started.
#ifdef POSIX_SPAWN_CLOEXEC_DEFAULT
  setup.own_group_default_signals(POSIX_SPAWN_CLOEXEC_DEFAULT);
#else
  setup.own_group_default_signals();
#endif

  std::vector<std::string> args = argv;
  const std::vector<char*> arg_pointers = platform::c_string_array(args);
  std::vector<std::string> env = environment;
  const std::vector<char*> env_pointers = platform::c_string_array(env);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args.front().c_str(), &setup.actions, &setup.attributes, arg_pointers.data(),
                                env_pointers.data());
  if (rc != 0) return command_failure(argv.front(), rc);

  SpawnedServer spawned;
  spawned.process = std::make_unique<ServerProcess>(pid);
  spawned.in = std::move(in.write_end);
  spawned.out = std::move(out.read_end);
  spawned.err = std::move(err.read_end);
  return spawned;
}

}  // namespace velmora::mcp::internal
