// Short-lived helper programs: spawn without a shell, capture, time-limit, reap.
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "common/unique_fd.hpp"
#include "platform/spawn_setup.hpp"

// The inherited environment, passed to posix_spawnp as is or read by merged_environment.
extern char** environ;

namespace velmora::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  common::UniqueFd read_end;
  common::UniqueFd write_end;
};

// Both ends are close-on-exec so no child inherits them; the spawn's dup2 clears that flag only on
// descriptors 1 and 2.
std::optional<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{common::UniqueFd(fds[0]), common::UniqueFd(fds[1])};
}

common::AppError start_error(const std::string& program, int error_number) {
  return common::app_error_with_message(
      common::codes::kCommandFailed,
      fmt::format("could not start {}: {}", program, common::system_error_text(error_number)));
}

// The environment with `overrides` replacing entries of the same name.
std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  // For example, with PATH=/bin and HOME=/h inherited and override HOME=/x, the result is
  // PATH=/bin then HOME=/x. An entry without '=' is compared as a whole name.
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const auto name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [override_name, value] : overrides) replaced = replaced || override_name == name;
    if (!replaced) entries.emplace_back(entry);
  }
  for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
  return entries;
}

// A status matching neither case leaves exit_code -1 and term_signal 0.
void decode_status(int status, ChildOutput& output) {
  if (WIFEXITED(status)) output.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) output.term_signal = WTERMSIG(status);
}

// Returns true only once this pid is reaped; with WNOHANG a still-running child gives 0, which
// returns false.
bool reap(pid_t pid, int options, int& status) {
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, options);
    if (got == pid) return true;
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
}

void pause_briefly() {
  // A 2 ms wait between non-blocking reap attempts.
  const timespec delay{0, 2'000'000};
  ::nanosleep(&delay, nullptr);
}

}  // namespace

common::Result<ChildOutput> run_child(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty() || argv.front().empty()) {
    return common::fail(common::codes::kCommandFailed, "could not start a program: no program given");
  }
  auto out_pipe = make_pipe();
  if (!out_pipe) return std::unexpected(start_error(argv.front(), errno));
  auto err_pipe = make_pipe();
  if (!err_pipe) return std::unexpected(start_error(argv.front(), errno));

  SpawnSetup setup;
  // Standard input is /dev/null, so a child that reads input gets end of file at once rather than
  // waiting.
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out_pipe->write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err_pipe->write_end.get(), 2);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&setup.actions, options.cwd->c_str());
  // A group of its own, so a time-out also ends anything the child started.
  setup.own_group_default_signals();

  std::vector<std::string> args = argv;
  const std::vector<char*> arg_pointers = c_string_array(args);

  std::vector<std::string> env_entries;
  std::vector<char*> env_pointers;
  char** envp = environ;
  // With only_given_env and an empty env, the child starts with no environment at all. Without
  // only_given_env and with no overrides, environ is passed through unchanged.
  if (options.only_given_env) {
    for (const auto& [name, value] : options.env) env_entries.push_back(name + "=" + value);
    env_pointers = c_string_array(env_entries);
    envp = env_pointers.data();
  } else if (!options.env.empty()) {
    env_entries = merged_environment(options.env);
    env_pointers = c_string_array(env_entries);
    envp = env_pointers.data();
  }

  pid_t pid = -1;
  const int rc =
      ::posix_spawnp(&pid, args.front().c_str(), &setup.actions, &setup.attributes, arg_pointers.data(), envp);
  // The parent's write ends are closed on both paths; otherwise the reads would never see end of
  // file and would wait for the deadline.
  out_pipe->write_end.reset();
  err_pipe->write_end.reset();
  // posix_spawnp returns its error number rather than setting errno.
  if (rc != 0) return std::unexpected(start_error(argv.front(), rc));

  const auto deadline = Clock::now() + options.time_limit;
  ChildOutput output;
  common::UniqueFd* streams[2] = {&out_pipe->read_end, &err_pipe->read_end};
  std::string* sinks[2] = {&output.out, &output.err};
  while (streams[0]->valid() || streams[1]->valid()) {
    // Rounding up keeps, say, 0.4 ms left as 1 ms instead of ending the loop early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd fds[2];
    int which[2];
    nfds_t count = 0;
    for (int i = 0; i < 2; ++i) {
      if (!streams[i]->valid()) continue;
      fds[count] = {streams[i]->get(), POLLIN, 0};
      which[count++] = i;
    }
    // The wait is capped at 60 s to fit poll's int timeout; the loop recomputes what is left.
    const int ready = ::poll(fds, count, static_cast<int>(std::min<long long>(left, 60'000)));
    // An interrupted poll just loops; any other failure stops reading and goes on to reaping.
    if (ready < 0 && errno != EINTR) break;
    for (nfds_t k = 0; ready > 0 && k < count; ++k) {
      if (fds[k].revents == 0) continue;
      const int i = which[k];
      char buffer[8192];
      const ssize_t got = ::read(streams[i]->get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      // End of file or a read error closes that stream, dropping it from later polls.
      if (got <= 0) {
        streams[i]->reset();
        continue;
      }
      std::string& sink = *sinks[i];
      // For example, with a 4 MiB cap, a sink at 4,194,000 bytes and 8192 bytes read, room is 304
      // and only 304 are kept. Reading goes on, so the child never blocks on a full pipe.
      const std::size_t room = options.max_output_bytes - std::min(options.max_output_bytes, sink.size());
      sink.append(buffer, std::min(room, static_cast<std::size_t>(got)));
    }
  }

  int status = 0;
  bool exited = false;
  while (!(exited = reap(pid, WNOHANG, status)) && Clock::now() < deadline) pause_briefly();
  // The negative pid signals the child's whole process group, then the child itself; the blocking
  // reap that follows leaves no zombie.
  if (!exited) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    reap(pid, 0, status);
    output.timed_out = true;
  }
  // A child killed for its time limit reports term_signal SIGKILL and exit_code -1.
  decode_status(status, output);
  return output;
}

}  // namespace velmora::platform
