// The private parts of a terminal session, shared by the module's source files.
// Each part has its own lock; the reader thread never holds two at once.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "common/mutex.hpp"
#include "common/unique_fd.hpp"
#include "terminal/internal/output_buffer.hpp"
#include "terminal/terminal.hpp"

namespace velmora::terminal::internal {

// Passes bytes to the pseudo-terminal unchanged.
[[nodiscard]] common::Result<void> write_pty(const TerminalSession& session, std::string_view bytes);

// The shell process; `reaped` once its exit status was collected, after which
// its pid may belong to someone else and is never signalled.
struct ChildState {
  pid_t pid = -1;
  bool reaped = false;
};

// Input tracking of the line being typed.
struct LineState {
  std::string line;
  std::optional<std::string> pending;  // a dangerous command whose Enter is held
  bool in_escape = false;
  // Every character of `line` was typed while a full-screen program held the
  // terminal, so none of it sits in the shell's line.
  bool went_to_program = false;
  // A prompt report from the shell integration came after the last line end
  // went to the terminal: the shell's own prompt reads what comes next.
  bool at_prompt = false;
  bool prompt_ever = false;     // the shell has shown its prompt at least once
  std::uint64_t prompt_at = 0;  // the output position just past the latest prompt report
};

// Who holds the terminal's input at one moment.
struct Foreground {
  bool shell = false;      // the shell's process group is the foreground
  bool line_mode = false;  // canonical mode
  [[nodiscard]] bool full_screen_program() const { return !shell && !line_mode; }
};

// The window's flow control, counted in UTF-16 code units (the length of the
// page's strings): what the reader sent the window and what the window
// reported drawn. Only a window that has reported is waited for.
struct OutputFlow {
  std::uint64_t sent = 0;
  std::uint64_t drawn = 0;
  bool watched = false;
  std::chrono::steady_clock::time_point last_report{};
};

struct SessionCore;
// Called by the reader when the shell has printed a prompt report, ending at
// output position `at`, after the chunk holding it was appended.
void note_prompt_report(SessionCore& core, std::uint64_t at);
// Asks the terminal driver; a failed question counts as "not the shell".
[[nodiscard]] Foreground foreground_of(const SessionCore& core);

struct SessionCore {
  // Fixed for the session's life.
  std::string id;
  std::string shell;
  std::string integration_dir;
  std::uint64_t created_at = 0;
  std::string start_directory;  // absolute; where the shell was started

  // The name the window shows; an AI may rename a running workspace.
  mutable common::Mutex title_mutex;
  std::string title GUARDED_BY(title_mutex);

  mutable common::Mutex cwd_mutex;
  std::string cwd GUARDED_BY(cwd_mutex);

  mutable common::Mutex master_mutex;
  common::UniqueFd master GUARDED_BY(master_mutex);  // used for resizing

  mutable common::Mutex writer_mutex;
  common::UniqueFd writer GUARDED_BY(writer_mutex);

  mutable common::Mutex child_mutex;
  ChildState child GUARDED_BY(child_mutex);

  mutable common::Mutex line_mutex;
  LineState line GUARDED_BY(line_mutex);

  mutable common::Mutex output_mutex;
  mutable common::CondVar output_changed;  // notified by the reader after each append and at the end
  OutputBuffer output GUARDED_BY(output_mutex);
  bool output_ended GUARDED_BY(output_mutex) = false;
  mutable std::uint64_t snapshots_taken GUARDED_BY(output_mutex) = 0;

  mutable common::Mutex flow_mutex;
  common::CondVar flow_changed;  // notified when the window reports drawn output
  OutputFlow flow GUARDED_BY(flow_mutex);

  mutable common::Mutex exit_mutex;
  std::optional<std::int32_t> exit_code GUARDED_BY(exit_mutex);

  common::Mutex reader_mutex;
  std::thread reader GUARDED_BY(reader_mutex);  // taken and joined at shutdown

  // Written by shutdown to wake a reader whose stream does not end by itself
  // (a grandchild may keep the terminal open after the shell is gone).
  common::UniqueFd reader_stop;

  mutable common::Mutex claim_mutex;
  std::optional<CommandClaim> claim GUARDED_BY(claim_mutex);
  std::uint64_t last_claim_serial GUARDED_BY(claim_mutex) = 0;

  std::atomic<bool> running{true};
};

}  // namespace velmora::terminal::internal
