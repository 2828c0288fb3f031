// The bounded wait for a child's exit: it ends with the exit, not the bound,
// and leaves the child for its owner to collect.
#include "platform/child_exit.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>

extern char** environ;

namespace velmora::platform {
namespace {

pid_t start(const char* program, const char* argument) {
  pid_t pid = -1;
  char* argv[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
  EXPECT_EQ(::posix_spawn(&pid, program, nullptr, nullptr, argv, environ), 0);
  return pid;
}

TEST(ChildExit, ReturnsWhenTheChildExitsAndLeavesItUncollected) {
  const pid_t pid = start("/bin/sh", "-c");  // "sh -c" with no command fails at once
  ASSERT_GT(pid, 0);
  const auto began = std::chrono::steady_clock::now();
  wait_for_child_exit(pid, std::chrono::minutes(2));
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::minutes(1));
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), pid) << "the exited child is still there to collect";
}

TEST(ChildExit, GivesUpAfterTheBoundWhileTheChildRuns) {
  const pid_t pid = start("/bin/sleep", "60");
  ASSERT_GT(pid, 0);
  wait_for_child_exit(pid, std::chrono::milliseconds(20));
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "still running";
  ::kill(pid, SIGKILL);
  EXPECT_EQ(::waitpid(pid, nullptr, 0), pid);
}

}  // namespace
}  // namespace velmora::platform
