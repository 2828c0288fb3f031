// Reader threads end with their sessions however a terminal goes: a shell
// that exits by itself and is closed from the sink on its own reader, or a
// manager destroyed while that happens. None is left behind.
#include <signal.h>

#include <cerrno>
#include <set>
#include <thread>

#include "terminal_fixture.hpp"

namespace velmora::terminal {
namespace {

namespace fs = std::filesystem;
using testing::wait_until;

std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Neither running nor a zombie waiting to be collected.
bool gone(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

class ReaderLifetimeTest : public testing::TerminalTest {};

TEST_F(ReaderLifetimeTest, SessionsClosedFromTheirOwnSinkLeaveNoThread) {
  struct Case {
    const char* shell;
    bool wait_for_closes;  // else the manager goes while sinks are still closing
  };
  const Case kCases[] = {
      {"/bin/bash", true},     {"/bin/sh", true},    {"/bin/zsh", true},
      {"/usr/bin/fish", true}, {"/bin/bash", false}, {"/bin/sh", false},
  };
  constexpr int kTerminals = 4;
  // ThreadSanitizer's runtime starts a thread of its own with the first thread
  // made; make one before counting.
  std::thread([] {}).join();
  for (const auto& c : kCases) {
    if (!fs::exists(c.shell)) continue;
    SCOPED_TRACE(std::string(c.shell) + (c.wait_for_closes ? "" : ", manager destroyed at once"));
    const std::size_t threads_before = thread_count();
    std::mutex mutex;
    std::set<std::string> closed;
    auto manager = std::make_unique<TerminalManager>();
    TerminalManager* raw = manager.get();
    manager->install_sink([&, raw](const TerminalEvent& event) {
      const auto* exit = std::get_if<ExitEvent>(&event);
      if (exit == nullptr) return;
      // What a desktop does when a shell ends: the workspace goes with it.
      (void)close_terminal(*raw, exit->id, CloseMode::kForce);
      {
        std::lock_guard lock(mutex);
        closed.insert(exit->id);
      }
      // A slow sink: its reader is still busy after the close.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    std::vector<TerminalInfo> terminals;
    for (int i = 0; i < kTerminals; ++i) {
      auto info = create_terminal(*manager, {.cwd = home().string(), .shell = c.shell});
      ASSERT_TRUE(info.has_value()) << info.error().message;
      terminals.push_back(*info);
    }
    for (const auto& info : terminals) {
      // Typed once the shell shows its prompt, so that it reads the line.
      ASSERT_TRUE(wait_until([&] {
        auto snapshot = snapshot_terminal(*manager, info.id);
        return snapshot && !snapshot->output.empty();
      }));
      auto written = write_terminal(*manager, info.id, "exit\r");
      ASSERT_TRUE(written.has_value()) << written.error().message;
    }
    if (c.wait_for_closes) {
      ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(mutex);
        return closed.size() == static_cast<std::size_t>(kTerminals);
      }));
      EXPECT_TRUE(list_terminals(*manager).empty());
    }
    manager.reset();
    EXPECT_EQ(thread_count(), threads_before) << "a reader outlived its manager";
    for (const auto& info : terminals) {
      ASSERT_TRUE(info.pid.has_value());
      EXPECT_TRUE(gone(*info.pid)) << "shell " << *info.pid << " left behind";
    }
  }
}

}  // namespace
}  // namespace velmora::terminal
