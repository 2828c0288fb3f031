// Default-browser launcher: one child process, no shell, streams discarded.
#include "platform/open_browser.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "common/unique_fd.hpp"
#include "platform/child_exit.hpp"

// Passed to posix_spawnp so the child inherits this process's whole environment.
extern char** environ;

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;

// Desktop launchers return at once; the generic xdg-open fallback runs the
// browser itself and only returns when it closes.
constexpr auto kLauncherWait = 5s;
// How often the launcher is polled while waiting up to kLauncherWait.
constexpr auto kLauncherPoll = 10ms;

common::Result<void> launch_failed(std::string message) {
  return std::unexpected(common::app_error_with_message(common::codes::kCommandFailed, std::move(message)));
}

// Owns a posix_spawn_file_actions_t: it is destroyed only if init succeeded, and the class cannot
// be copied, so it is destroyed at most once.
class SpawnActions {
 public:
  SpawnActions() { m_ok = ::posix_spawn_file_actions_init(&m_actions) == 0; }
  ~SpawnActions() {
    if (m_ok) ::posix_spawn_file_actions_destroy(&m_actions);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  [[nodiscard]] bool ok() const { return m_ok; }
  posix_spawn_file_actions_t* get() { return &m_actions; }

 private:
  posix_spawn_file_actions_t m_actions{};
  bool m_ok = false;
};

}  // namespace

common::Result<void> open_url_with(const std::vector<std::string>& launcher, const std::string& url) {
  if (launcher.empty()) return launch_failed("no launcher");
  // One /dev/null descriptor, opened close-on-exec, is duplicated onto the child's stdin, stdout
  // and stderr; the original itself does not reach the child.
  common::UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd) return launch_failed(common::last_system_error_text());

  SpawnActions actions;
  if (!actions.ok()) return launch_failed("posix_spawn_file_actions_init failed");
  for (int target = 0; target <= 2; ++target) {
    // dup2 clears close-on-exec on the copies only.
    if (::posix_spawn_file_actions_adddup2(actions.get(), null_fd.get(), target) != 0) {
      return launch_failed("posix_spawn_file_actions_adddup2 failed");
    }
  }

  // argv points into args, which must stay alive and unchanged until posix_spawnp returns;
  // {"xdg-open"} with a URL gives argv xdg-open, URL, null.
  std::vector<std::string> args = launcher;
  args.push_back(url);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawnp searches PATH for a bare name such as xdg-open; the URL is one argument and never
  // passes through a shell, so its characters are not interpreted.
  const int rc = ::posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), environ);
  if (rc != 0) return launch_failed(common::system_error_text(rc));

  const auto deadline = std::chrono::steady_clock::now() + kLauncherWait;
  while (true) {
    int status = 0;
    // WNOHANG polls without blocking and returns 0 while the child runs; exit code 0 is success,
    // any other exit or a signal is failure.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      return launch_failed("the browser launcher reported failure");
    }
    // EINTR simply polls again; any other waitpid error fails the launch.
    if (done < 0 && errno != EINTR) return launch_failed(common::last_system_error_text());
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kLauncherPoll);
  }
  // The launcher may run as long as the browser does: collected whenever it ends.
  collect_when_exited(pid);
  return {};
}

common::Result<void> open_in_default_browser(const std::string& url) {
#ifdef __APPLE__
  // "--" stops open from reading a URL that begins with '-' as an option.
  return open_url_with({"/usr/bin/open", "--"}, url);
#else
  return open_url_with({"xdg-open"}, url);
#endif
}

}  // namespace velmora::platform
