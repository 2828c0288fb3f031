// A process's real working directory, read from the system.
#include "platform/process_cwd.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

// A child that changes to `directory` and waits to be killed.
pid_t child_in(const std::string& directory) {
  // The pipe makes the parent wait until the child has tried `chdir`, so the working directory is
  // never read before the child has moved into it.
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child reports '1' only after `chdir` succeeded, then sleeps in `pause` until a signal
    // ends it; it never returns into the test.
    const char done = ::chdir(directory.c_str()) == 0 ? '1' : '0';
    (void)!::write(ready[1], &done, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char done = '0';
  (void)!::read(ready[0], &done, 1);
  ::close(ready[0]);
  // Gives -1 when the pipe cannot be made, when `chdir` failed, or when no byte arrives (for
  // example a failed fork leaves no writer, so `read` returns at once and `done` stays '0').
  return done == '1' ? pid : -1;
}

// Reaping after SIGKILL means a later lookup of the same pid finds no running process.
void end(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(ProcessWorkingDirectory, IsTheDirectoryTheProcessIsIn) {
  testing::TempDir temp;
  // Resolving links in the temporary path makes the expected strings match the resolved path the
  // system reports.
  const std::string root = fs::canonical(temp.path()).string();
  struct Case {
    const char* name;
    std::string directory;
  };
  // A space, a line feed or a trailing " (deleted)" in a name must come back byte for byte,
  // neither cut at the line feed nor taken for a removed directory.
  const Case kCases[] = {
      {"plain", root + "/plain"},
      {"with spaces and a line feed", root + "/a b\nc"},
      {"named like a removed one", root + "/old (deleted)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(c.directory);
    const pid_t pid = child_in(c.directory);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(process_working_directory(pid), c.directory);
    end(pid);
  }
  // Through a link: the directory itself.
  fs::create_directory_symlink(root + "/plain", root + "/link");
  const pid_t linked = child_in(root + "/link");
  ASSERT_GT(linked, 0);
  // A child that changed into the link reports the link's target, not the link.
  EXPECT_EQ(process_working_directory(linked), root + "/plain");
  end(linked);
}

TEST(ProcessWorkingDirectory, NothingForARemovedDirectoryOrAnEndedProcess) {
  testing::TempDir temp;
  const std::string gone = fs::canonical(temp.path()).string() + "/gone";
  fs::create_directories(gone);
  const pid_t pid = child_in(gone);
  ASSERT_GT(pid, 0);
  // The directory is removed while the child is still inside it.
  fs::remove(gone);
  EXPECT_EQ(process_working_directory(pid), std::nullopt);
  end(pid);
  EXPECT_EQ(process_working_directory(pid), std::nullopt);
  // Neither 0 nor -1 names a single process, so both must give nothing.
  EXPECT_EQ(process_working_directory(0), std::nullopt);
  EXPECT_EQ(process_working_directory(-1), std::nullopt);
}

}  // namespace
}  // namespace velmora::platform
