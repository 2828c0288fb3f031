// The desktop program: one window showing the embedded front end, the shared
// state built behind it, and the orderly end when the window goes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/commands.hpp"
#include "common/task_runner.hpp"

namespace velmora::lib {

struct DesktopOptions {
  // Lets a WebDriver session drive the window (end-to-end tests only).
  bool automation = false;
};

// Returns the exit status once the window has closed and everything it
// started has been stopped, joined and reaped.
[[nodiscard]] int run_desktop(const DesktopOptions& options);

// ---- The parts below hold no GTK and are tested without a display. ----

// An embedded page file, uncompressed.
struct PageFile {
  std::string content_type;
  std::string bytes;
};
[[nodiscard]] std::optional<PageFile> read_page_file(std::string_view path);
// The policy every served page carries, with the build's inline-script hashes.
[[nodiscard]] std::string content_security_policy();

// What the start-up does with the saved window geometry (logical pixels): a
// maximised window only maximises; otherwise the size, and the position only
// when both coordinates were saved.
struct WindowPlacement {
  bool maximize = false;
  std::optional<std::pair<int, int>> size;
  std::optional<std::pair<int, int>> position;

  bool operator==(const WindowPlacement&) const = default;
};
// Without a GPU (a virtual X server, a plain VM) WebKit's accelerated
// compositing falls back badly, so it is turned off for WebKit, which reads it
// in its own processes; shells and external servers never see it unless the
// user had set it.
void prepare_webkit_environment(bool has_gpu);
[[nodiscard]] bool has_gpu();

[[nodiscard]] WindowPlacement window_placement(const storage::WindowSettings& window);

// Builds the shared state of the desktop: configuration, settings, terminals,
// sign-in client, connectivity monitor, the registry of external MCP servers
// (none started), the two sinks (posting through `post`, terminal output
// through `post_output` when given), the AI control state and the MCP endpoint
// (a failure to start it is logged and the desktop carries on without it).
[[nodiscard]] std::shared_ptr<commands::DesktopState> setup_desktop(state::EventPoster post,
                                                                    state::OutputPoster post_output = {});
// The end: cancels a pending sign-in, kills and reaps every external MCP
// server, stops the MCP endpoint and shuts down every terminal (SIGHUP to each
// shell, then reaped). The command runner's tasks are joined after it.
void on_desktop_exit(commands::DesktopState& state);

// Runs the page's commands. Quick commands run one at a time, in arrival
// order, on the command thread; the rest run as tasks. `settle` is called
// exactly once per submitted call, from whichever thread finished it.
// Shutdown (destructor): stop flag -> wake -> join the command thread (it
// finishes the command in hand, drops the rest unanswered) -> join the tasks.
class CommandRunner {
 public:
  using Settle = std::function<void(std::uint64_t call, commands::CommandReply reply)>;

  CommandRunner(std::shared_ptr<commands::DesktopState> state, Settle settle);
  ~CommandRunner();
  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;

  // Unknown names are refused at once without reaching a command.
  void submit(std::uint64_t call, std::string name, common::json args);
  // Starts a background task on the same runtime (the connectivity monitor).
  void spawn(common::TaskRunner::Task task);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace velmora::lib
