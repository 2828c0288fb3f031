// Finding whether a socket is held inside a terminal's process tree, against
// real processes: a "shell" in a session of its own and the processes it starts.
#include "platform/socket_holder.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace velmora::platform {
namespace {

std::uint64_t inode_of(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 ? info.st_ino : 0;
}

// A stand-in for a terminal's shell: a process in a session of its own that
// starts a child in yet another session (as `setsid -w` would) and waits. Each
// holds one socket and reports its inode.
struct ShellTree {
  pid_t shell = -1;
  pid_t child = -1;
  std::uint64_t shell_socket = 0;
  std::uint64_t child_socket = 0;

  ShellTree() {
    int report[2];
    if (::pipe(report) != 0) return;
    shell = ::fork();
    if (shell == 0) {
      ::setsid();
      int own[2];
      (void)::socketpair(AF_UNIX, SOCK_STREAM, 0, own);
      std::uint64_t inode = inode_of(own[0]);
      (void)!::write(report[1], &inode, sizeof inode);
      if (::fork() == 0) {
        ::setsid();
        int child_own[2];
        (void)::socketpair(AF_UNIX, SOCK_STREAM, 0, child_own);
        inode = inode_of(child_own[0]);
        const pid_t self = ::getpid();
        (void)!::write(report[1], &self, sizeof self);
        (void)!::write(report[1], &inode, sizeof inode);
        ::pause();
        ::_exit(0);
      }
      ::pause();
      ::_exit(0);
    }
    ::close(report[1]);
    (void)!::read(report[0], &shell_socket, sizeof shell_socket);
    (void)!::read(report[0], &child, sizeof child);
    (void)!::read(report[0], &child_socket, sizeof child_socket);
    ::close(report[0]);
  }
  ~ShellTree() {
    if (shell <= 0) return;
    // The child is in a session of its own and outlives its parent unless ended itself.
    if (child > 0) ::kill(child, SIGKILL);
    ::kill(shell, SIGKILL);
    ::waitpid(shell, nullptr, 0);
  }
};

TEST(SocketHolder, FindsHoldersInsideTheShellsTreeOnly) {
  ShellTree tree;
  ASSERT_GT(tree.shell, 0);
  ASSERT_NE(tree.shell_socket, 0u);
  ASSERT_NE(tree.child_socket, 0u);
  int ours[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ours), 0);
  struct Case {
    const char* name;
    std::uint64_t inode;
    std::vector<pid_t> shells;
    bool inside;
  };
  const Case kCases[] = {
      {"held by the shell", tree.shell_socket, {tree.shell}, true},
      {"held by a child in a session of its own", tree.child_socket, {tree.shell}, true},
      {"held by this process, outside the tree", inode_of(ours[0]), {tree.shell}, false},
      {"no terminals", tree.shell_socket, {}, false},
      {"a shell that is not running", tree.shell_socket, {0x3ffffff0}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(socket_held_inside(c.inode, c.shells), c.inside);
  }
  ::close(ours[0]);
  ::close(ours[1]);
}

}  // namespace
}  // namespace velmora::platform
