// The helper-program runner: capture, /dev/null input, time limit, reaping,
// and no descriptors leaked into the child.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/child_process.hpp"
#include "support/temp_dir.hpp"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// On failure it records a test failure and returns an empty ChildOutput, so the caller's checks
// fail instead of dereferencing an error.
ChildOutput run_ok(const std::vector<std::string>& argv, const ChildOptions& options = {}) {
  auto result = run_child(argv, options);
  EXPECT_TRUE(result) << result.error().message;
  return result ? *result : ChildOutput{};
}

// Takes one integer per non-empty line; std::stoi throws on a line that is not a number.
std::set<int> numbers_in(const std::string& lines) {
  std::set<int> numbers;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) numbers.insert(std::stoi(line));
  }
  return numbers;
}

// Descriptors of this process that a child would inherit.
std::set<int> inheritable_fds() {
  std::set<int> fds;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    // A negative result means the descriptor closed between listing and checking; it is skipped.
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) fds.insert(fd);
  }
  return fds;
}

// True once the process is gone or only a zombie left for its new parent.
bool process_ended(pid_t pid) {
  // If the stat file cannot be opened, the pid is treated as already gone.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name sits in parentheses and may itself hold ')' or spaces, so the last ')' is
  // found. The state letter is two bytes after it.
  const auto close_paren = content.rfind(')');
  return close_paren != std::string::npos && content.size() > close_paren + 2 && content[close_paren + 2] == 'Z';
}

TEST(RunChild, CapturesStreamsAndStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    int exit_code;
    int term_signal;
    std::string out;
    std::string err;
  };
  // exit_code is -1 when a signal ended the child. The printf case shows the argv reaches the
  // program as is: no splitting on spaces, no $HOME expansion, no ';' command.
  const Case kCases[] = {
      {"exit status and both streams", {"sh", "-c", "printf 'out\\n'; printf err >&2; exit 3"}, 3, 0, "out\n", "err"},
      {"stdin is /dev/null", {"cat"}, 0, 0, "", ""},
      {"stdin names /dev/null", {"readlink", "/proc/self/fd/0"}, 0, 0, "/dev/null\n", ""},
      {"arguments are not shell words", {"printf", "%s|", "a b", "$HOME", ";ls"}, 0, 0, "a b|$HOME|;ls|", ""},
      {"ended by a signal", {"sh", "-c", "kill -TERM $$"}, -1, SIGTERM, "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ChildOutput output = run_ok(c.argv);
    EXPECT_EQ(output.exit_code, c.exit_code);
    EXPECT_EQ(output.term_signal, c.term_signal);
    EXPECT_FALSE(output.timed_out);
    EXPECT_EQ(output.out, c.out);
    EXPECT_EQ(output.err, c.err);
  }
}

TEST(RunChild, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // stderr gets 300000 bytes on each side of 1000000 bytes of stdout. Draining only one pipe would
  // leave the child blocked on the other, and 600000 is the two stderr writes together.
  const ChildOutput output =
      run_ok({"sh", "-c", "head -c 300000 /dev/zero >&2; head -c 1000000 /dev/zero; head -c 300000 /dev/zero >&2"},
             {.time_limit = 60s});
  EXPECT_EQ(output.exit_code, 0);
  EXPECT_EQ(output.out.size(), 1000000u);
  EXPECT_EQ(output.err.size(), 600000u);
}

TEST(RunChild, OutputBeyondTheCapIsDropped) {
  // Output past the 1000-byte cap is read and thrown away, so head still finishes normally.
  const ChildOutput output = run_ok({"head", "-c", "100000", "/dev/zero"}, {.max_output_bytes = 1000});
  EXPECT_EQ(output.exit_code, 0) << "the child is not cut off by a full pipe";
  EXPECT_EQ(output.out.size(), 1000u);
}

TEST(RunChild, WorkingDirectoryAndEnvironment) {
  velmora::testing::TempDir tmp;
  // Compared in canonical form, so a temp root reached through a symlink still matches what pwd
  // prints.
  const std::string dir = fs::canonical(tmp.path()).string();
  const ChildOutput output = run_ok({"sh", "-c", "pwd; printf '%s' \"$VELMORA_CHILD_TEST\""},
                                    {.cwd = tmp.path(), .env = {{"VELMORA_CHILD_TEST", "value"}}});
  EXPECT_EQ(output.out, dir + "\nvalue");
}

TEST(RunChild, ProgramThatCannotStart) {
  // A name not on PATH, a path into a missing directory, and an empty argv all give
  // COMMAND_FAILED.
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"velmora-no-such-program"}, std::vector<std::string>{"/nonexistent/dir/prog", "x"},
        std::vector<std::string>{}}) {
    auto result = run_child(argv);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "COMMAND_FAILED");
  }
  auto missing = run_child({"velmora-no-such-program"});
  // The message carries the system error text with its errno number.
  EXPECT_NE(missing.error().message.find("No such file or directory (os error 2)"), std::string::npos)
      << missing.error().message;
}

TEST(RunChild, TimeLimitKillsTheChildAndWhatItStarted) {
  const auto started = std::chrono::steady_clock::now();
  // sh prints the pid of its background sleep, then waits. After 300 ms the runner must kill the
  // shell and the sleep it started.
  const ChildOutput output = run_ok({"sh", "-c", "sleep 120 & echo $!; wait"}, {.time_limit = 300ms});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s) << "did not wait for the sleep";
  EXPECT_TRUE(output.timed_out);
  EXPECT_EQ(output.term_signal, SIGKILL);
  EXPECT_EQ(output.exit_code, -1);
  // std::stol stops at the trailing line feed of the echoed pid.
  const pid_t grandchild = static_cast<pid_t>(std::stol(output.out));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Polls up to 10 s, since the killed grandchild may linger briefly before it ends or is left a
  // zombie.
  while (!process_ended(grandchild) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(process_ended(grandchild));
}

TEST(RunChild, ChildThatClosesItsOutputIsStillTimeLimited) {
  // Closing both streams gives end of file on the pipes at once; the time limit must still apply
  // after that.
  const ChildOutput output = run_ok({"sh", "-c", "exec >&- 2>&-; sleep 120"}, {.time_limit = 300ms});
  EXPECT_TRUE(output.timed_out);
}

TEST(RunChild, LeavesNoZombieAndLeaksNoDescriptor) {
  // Taken before the run, so descriptors this process already lets children inherit are not blamed
  // on the runner.
  const std::set<int> inherited = inheritable_fds();
  const ChildOutput output = run_ok({"ls", "-1", "/proc/self/fd"});
  std::set<int> extra = numbers_in(output.out);
  // Each of 0, 1 and 2 must be open in the child.
  for (int fd : {0, 1, 2}) EXPECT_EQ(extra.erase(fd), 1u);
  for (int fd : inherited) extra.erase(fd);
  // What remains is the directory that ls itself opened.
  EXPECT_LE(extra.size(), 1u) << output.out;

  int status = 0;
  // ECHILD means this process has no child at all, so the runner reaped its own and no earlier
  // test left one behind.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(RunChild, ChildGetsDefaultSigpipe) {
  ::signal(SIGPIPE, SIG_IGN);
  const ChildOutput output = run_ok({"grep", "^SigIgn:", "/proc/self/status"});
  ::signal(SIGPIPE, SIG_DFL);
  // SigIgn is a hex mask in which signal n is bit n-1.
  const auto mask = std::stoull(output.out.substr(output.out.find(':') + 1), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << output.out;
}

}  // namespace
}  // namespace velmora::platform
