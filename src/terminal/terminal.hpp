// The terminal manager: workspace terminals (a pseudo-terminal running the user's
// shell), their registry and events, the input path that holds dangerous commands
// for confirmation, and the dangerous-command classifier.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/mutex.hpp"
#include "common/shell_words.hpp"

namespace velmora::terminal {

namespace internal {
struct SessionCore;
class ReaderJoiner;
}  // namespace internal

// The public view of a terminal session.
struct TerminalInfo {
  std::string id;
  std::string title;
  std::string cwd;
  std::string shell;
  std::optional<std::uint32_t> pid;
  bool running = false;
  std::uint64_t created_at = 0;
  std::optional<std::int32_t> exit_code;

  bool operator==(const TerminalInfo&) const = default;
};

// {"id","title","cwd","shell","pid","running","createdAt","exitCode"} in that order.
void to_json(common::ordered_json& out, const TerminalInfo& info);
[[nodiscard]] common::ordered_json terminal_info_to_json(const TerminalInfo& info);
[[nodiscard]] common::ordered_json terminal_list_to_json(const std::vector<TerminalInfo>& list);

// A request for a new terminal; every field optional.
struct CreateTerminalRequest {
  std::optional<std::string> id;
  std::optional<std::string> title;
  std::optional<std::string> cwd;
  std::optional<std::string> shell;
};

// A terminal with its retained output.
struct TerminalSnapshot {
  TerminalInfo info;
  std::string output;     // the retained output text (at most 262,144 bytes, valid UTF-8)
  std::uint64_t seq = 0;  // number of the last chunk contained in output
  // Absolute byte positions in the stream of all output the terminal ever
  // produced: output holds exactly the bytes [output_start, output_end).
  // Not part of the JSON form.
  std::uint64_t output_start = 0;  // bytes trimmed away so far
  std::uint64_t output_end = 0;    // bytes ever appended
};

// {"info","output","seq"} in that order.
void to_json(common::ordered_json& out, const TerminalSnapshot& snapshot);
[[nodiscard]] common::ordered_json terminal_snapshot_to_json(const TerminalSnapshot& snapshot);

// The answer to a write: whether the input was passed on, and the command that
// awaits confirmation, if any.
struct WriteResult {
  bool written = false;
  std::optional<std::string> confirmation;

  bool operator==(const WriteResult&) const = default;
};

// {"written","confirmation"} in that order.
void to_json(common::ordered_json& out, const WriteResult& result);
[[nodiscard]] common::ordered_json write_result_to_json(const WriteResult& result);

// Events raised by a terminal. Output, Cwd and Exit come from its reader thread;
// Confirm from the input path.
struct OutputEvent {
  std::string id;
  std::string data;
  std::uint64_t seq = 0;
  // How many snapshots of the terminal were taken before this chunk was
  // appended. A snapshot's seq falls between chunks of different counts, so
  // whoever merges chunks keeps those apart. Not part of the JSON form.
  std::uint64_t snapshots_before = 0;
  bool operator==(const OutputEvent&) const = default;
};
struct CwdEvent {
  std::string id;
  std::string cwd;
  bool operator==(const CwdEvent&) const = default;
};
struct ExitEvent {
  std::string id;
  std::optional<std::int32_t> code;
  bool operator==(const ExitEvent&) const = default;
};
struct ConfirmEvent {
  std::string id;
  std::string command;
  bool operator==(const ConfirmEvent&) const = default;
};
using TerminalEvent = std::variant<OutputEvent, CwdEvent, ExitEvent, ConfirmEvent>;

// Called from any thread (reader threads and writers), possibly several at once.
using TerminalEventSink = std::function<void(const TerminalEvent&)>;

// Output read from an absolute position (see TerminalSnapshot).
struct OutputSince {
  std::string text;         // retained output from `start` to `end`
  std::uint64_t start = 0;  // absolute position of text's first byte
  std::uint64_t end = 0;    // absolute position just past text
  std::uint64_t seq = 0;
  bool lost = false;  // some output after the asked position was trimmed before it was read
};

enum class OutputWait { kNewOutput, kEnded, kTimedOut };

// Where a terminal's input goes right now, as the input path sees it.
struct InputState {
  // The shell's own process group is the terminal's foreground: keys reach the
  // shell (its line editor, or a builtin it runs), not a program it started.
  bool shell_in_foreground = false;
  // The terminal driver collects whole lines (canonical mode). Off while a
  // line editor or a full-screen program reads key by key.
  bool line_mode = false;
  std::string line;  // the line the input path tracks
  // Every character of `line` went to a full-screen program, which took them
  // as keys: none of it waits in a line.
  bool line_went_to_program = false;
  bool in_escape = false;
  std::optional<std::string> pending;  // a command held for confirmation
  // The shell printed its prompt since the last line end went to the terminal,
  // so a line typed now reaches its own prompt (not a `read`, a continuation
  // or a here-document).
  bool at_prompt = false;
  // The shell has printed its prompt at least once: false while it starts.
  bool prompt_ever = false;
  // The output position just past the latest prompt report.
  std::uint64_t prompt_at = 0;

  // A program other than the shell reads the keys one by one (an editor, a pager).
  [[nodiscard]] bool full_screen_program() const { return !shell_in_foreground && !line_mode; }
  // Typed text that a shell or program holds as an unfinished line.
  [[nodiscard]] bool has_typed_line() const { return !line.empty() && !line_went_to_program; }
};

// A command typed into a terminal whose end has not been seen yet: the text its
// end prints, and the output position from which that text may appear. Kept by
// whoever types commands and waits for them (the AI command runner), so that a
// later command is not typed into this one; cleared by Ctrl+C.
struct CommandClaim {
  std::uint64_t serial = 0;
  std::string end_mark;  // empty while the command is still being typed
  std::uint64_t from = 0;
};

// How commands are written for a shell.
enum class ShellSyntax { kPosix, kFish };

// One workspace terminal. Shared between the registry, its reader thread and
// callers that looked it up. The accessors may be called from any thread.
// Threads: one reader thread per session reads the pseudo-terminal, keeps the
// output and cwd, and raises Output, Cwd and Exit; it ends by itself when the
// stream ends and then hands the session to its manager, whose joiner joins it
// (no reader is ever detached). shutdown_terminal stops it in this order:
// running = false, SIGHUP and SIGKILL to an unreaped shell, a wake-up for a
// reader whose terminal a leftover process still holds open, join (left to the
// joiner when called on the reader itself), reap, remove the integration
// directory.
class TerminalSession {
 public:
  explicit TerminalSession(std::unique_ptr<internal::SessionCore> core);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  [[nodiscard]] const std::string& id() const;
  [[nodiscard]] std::string title() const;
  // Renames the running workspace (what the window shows).
  void set_title(std::string title);
  [[nodiscard]] const std::string& shell() const;
  [[nodiscard]] const std::string& integration_dir() const;
  [[nodiscard]] std::uint64_t created_at() const;
  [[nodiscard]] bool running() const;
  // The directory the window shows: the start directory, then what the shell
  // (or any program in it) last reported, or what the desktop set. Printed text
  // moves it, so it never decides what an AI may reach.
  [[nodiscard]] std::string cwd() const;
  // Replaces the known working directory (the desktop's terminal_set_cwd).
  void set_cwd(std::string cwd);
  // The directory the shell process really is in, read from the system now;
  // the directory it was started in once it has ended or cannot be looked at.
  // Absolute. What roots and directory checks of AI calls use.
  [[nodiscard]] std::string real_cwd() const;
  [[nodiscard]] std::optional<std::int32_t> exit_code() const;
  [[nodiscard]] std::optional<std::uint32_t> pid() const;

  // Retained output from absolute position `from` (clamped to what is retained).
  [[nodiscard]] OutputSince output_since(std::uint64_t from) const;
  // Blocks until output past absolute position `from` exists, the output stream
  // has ended, or `timeout` has passed. Woken by the reader; never polls.
  [[nodiscard]] OutputWait wait_for_output(std::uint64_t from, std::chrono::milliseconds timeout) const;
  // True once the reader has seen the end of the stream and noted the exit code.
  [[nodiscard]] bool output_ended() const;

  [[nodiscard]] ShellSyntax shell_syntax() const;
  // Foreground, terminal mode and tracked line, looked at now.
  [[nodiscard]] InputState input_state() const;

  [[nodiscard]] std::optional<CommandClaim> command_claim() const;
  // Installs a new claim when the present one is still `expected` (its serial,
  // or none); returns the new claim's serial, nothing when someone else's came first.
  [[nodiscard]] std::optional<std::uint64_t> take_command_claim(std::optional<std::uint64_t> expected,
                                                                std::string end_mark, std::uint64_t from);
  // Clears the claim if it is still `serial`.
  void release_command_claim(std::uint64_t serial);

  // The private parts, for this module's own source files.
  [[nodiscard]] internal::SessionCore& core() const { return *m_core; }

 private:
  std::unique_ptr<internal::SessionCore> m_core;
};

// The registry of one process's terminals, with its event sink. Shared by
// reference counting; when the last reference goes, every session is shut down.
class TerminalManager {
 public:
  TerminalManager();
  ~TerminalManager();
  TerminalManager(const TerminalManager&) = delete;
  TerminalManager& operator=(const TerminalManager&) = delete;

  // Replaces the sink. Sessions created earlier keep the copy they took.
  void install_sink(TerminalEventSink sink);
  // A copy of the current sink (empty when none is installed).
  [[nodiscard]] TerminalEventSink sink_copy() const;
  // Delivers an event to the current sink while holding the sink lock.
  void raise_event(const TerminalEvent& event) const;

  // Registry operations used by the functions below.
  [[nodiscard]] std::shared_ptr<TerminalSession> lookup(std::string_view id) const;
  [[nodiscard]] bool contains(std::string_view id) const;
  // False when the id is already registered (the session is not inserted).
  [[nodiscard]] bool insert(std::shared_ptr<TerminalSession> session);
  // Removes the entry for session->id() if it still is that session.
  void remove(const std::shared_ptr<TerminalSession>& session);
  [[nodiscard]] std::vector<TerminalInfo> describe_all() const;
  [[nodiscard]] std::vector<std::shared_ptr<TerminalSession>> take_all();
  // Joins the readers of this manager's sessions; for this module's own files.
  [[nodiscard]] internal::ReaderJoiner& reader_joiner() const { return *m_joiner; }

 private:
  mutable common::Mutex m_registry_mutex;
  std::map<std::string, std::shared_ptr<TerminalSession>, std::less<>> m_sessions GUARDED_BY(m_registry_mutex);
  mutable common::Mutex m_sink_mutex;
  TerminalEventSink m_sink GUARDED_BY(m_sink_mutex);
  std::unique_ptr<internal::ReaderJoiner> m_joiner;
};

enum class CloseMode { kRefuseIfBusy, kForce };
enum class ConfirmAnswer { kApprove, kDeny };

// The first usable shell: the preferred one, SHELL, COMSPEC, /bin/zsh, /bin/bash, /bin/sh.
[[nodiscard]] common::Result<std::string> resolve_shell(std::optional<std::string_view> preferred);

// The directory create_terminal starts a shell in for the requested one: that
// directory with "~" expanded when it exists, else the home directory.
[[nodiscard]] common::Result<std::string> start_directory_for(const std::optional<std::string>& requested);

[[nodiscard]] common::Result<TerminalInfo> create_terminal(TerminalManager& manager,
                                                           const CreateTerminalRequest& request);
[[nodiscard]] common::Result<std::shared_ptr<TerminalSession>> find_terminal(const TerminalManager& manager,
                                                                             std::string_view id);
[[nodiscard]] std::vector<TerminalInfo> list_terminals(const TerminalManager& manager);
[[nodiscard]] TerminalInfo describe_terminal(const TerminalSession& session);
[[nodiscard]] common::Result<TerminalSnapshot> snapshot_terminal(const TerminalManager& manager, std::string_view id);
// Output of a terminal from an absolute position (see TerminalSnapshot).
[[nodiscard]] common::Result<OutputSince> read_terminal_output(const TerminalManager& manager, std::string_view id,
                                                               std::uint64_t from);
[[nodiscard]] common::Result<void> resize_terminal(const TerminalManager& manager, std::string_view id,
                                                   std::uint16_t cols, std::uint16_t rows);
// Renames a running terminal and returns its new view.
[[nodiscard]] common::Result<TerminalInfo> rename_terminal(const TerminalManager& manager, std::string_view id,
                                                           std::string title);
[[nodiscard]] common::Result<void> close_terminal(TerminalManager& manager, std::string_view id, CloseMode mode);
[[nodiscard]] common::Result<TerminalInfo> restart_terminal(TerminalManager& manager, std::string_view id);
void shutdown_terminal(TerminalSession& session);
void shutdown_all_terminals(TerminalManager& manager);

[[nodiscard]] common::Result<WriteResult> write_terminal(const TerminalManager& manager, std::string_view id,
                                                         std::string_view data);
// What became of lines offered to the shell's own prompt.
enum class PromptWrite { kWritten, kHeld, kUserTyping, kNotAtPrompt };
// Writes `lines` (already allowed by the caller, so nothing of them is held for
// confirmation) in one write, only while the shell is at its own prompt with an
// empty line and nothing held; otherwise writes nothing and says why. The
// caller has seen the shell hold the terminal.
[[nodiscard]] common::Result<PromptWrite> write_at_prompt(const TerminalSession& session, std::string_view lines);
[[nodiscard]] common::Result<void> confirm_terminal_command(const TerminalManager& manager, std::string_view id,
                                                            ConfirmAnswer answer);
// The window's flow control. While the window has been sent more than
// kOutputHighWater code units of a terminal's output that it has not reported
// drawn, the terminal's reader stops reading (the program waits on its full
// terminal, as in any terminal emulator) until that falls to kOutputLowWater.
// Only a window that has reported is waited for, and one silent for
// kOutputReportSilence is no longer waited for until it reports again.
// Snapshots and the AI's reads see the same output, only later.
// Small enough that a tile flooding the page leaves it free to echo another
// tile's keys soon, large enough that a long cat is not slowed much.
inline constexpr std::uint64_t kOutputHighWater = 256 * 1024;
inline constexpr std::uint64_t kOutputLowWater = 64 * 1024;
inline constexpr std::chrono::seconds kOutputReportSilence{3};
// The window has drawn `units` more code units of the terminal's output.
[[nodiscard]] common::Result<void> report_output_drawn(const TerminalManager& manager, std::string_view id,
                                                       std::uint64_t units);
// True when the command line could destroy data or stop the machine, however it
// is spelled (quotes, path prefixes, wrappers, inline code of a shell or eval,
// other spellings of the root or a home), or when it runs code that cannot be
// read here (an interpreter's inline code, text piped into a shell, a variable
// as the command word).
[[nodiscard]] bool is_dangerous_command(std::string_view line);
// The same, with relative targets, "..", links and globs read against the
// context's directory as the shell there would, and "~" as its home.
[[nodiscard]] bool is_dangerous_command(std::string_view line, const common::CommandContext& context);

// Whether a write onto `target` (read against the context's directory, "~" as
// its home) lands on a file the system or the user depends on: inside a system
// directory or the home, outside the workspace. /dev and /proc are not judged here.
[[nodiscard]] bool write_target_protected(const common::ShellWord& target, const common::CommandContext& context);

}  // namespace velmora::terminal
