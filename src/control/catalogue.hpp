// The tool catalogue: the row type that holds all of a tool's facts, and the
// "tools/list" items built from the advertised rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/error.hpp"
#include "common/json.hpp"
#include "control/risk.hpp"

namespace velmora::control {

struct ToolCall;

// Returns the tool's payload, or the failure the caller sees; the executor builds
// the result from it (results.hpp).
using ToolHandler = common::Result<common::json> (*)(const ToolCall& call);

// What the gate, the executor and shared handlers need to know of a tool, as bits
// of ToolSpec::flags.
inline constexpr std::uint16_t kAdvertised = 1U << 0;         // listed by "tools/list"
inline constexpr std::uint16_t kTypesIntoTerminal = 1U << 1;  // refused during an emergency stop, whatever its class
inline constexpr std::uint16_t kPassesLocks = 1U << 2;        // only looks, so another session's lock does not hold it
inline constexpr std::uint16_t kPassesMcpSwitch = 1U << 3;    // runs while MCP control is off (turns it back on)
inline constexpr std::uint16_t kPassesPause = 1U << 4;        // runs for a paused session
// Without a workspace id, held by the lock of the workspace whose directory
// holds its root or the file it names.
inline constexpr std::uint16_t kWorksOnFiles = 1U << 5;
inline constexpr std::uint16_t kWritesRawInput =
    1U << 6;  // its data reaches the shell as keys: the terminal's state adds to its class
inline constexpr std::uint16_t kWholeResult = 1U << 7;     // its payload is the result as it is, with no "success"
inline constexpr std::uint16_t kReadsClipboard = 1U << 8;  // a capture held by the clipboard switch, not the screen's

// The detected command a project tool runs.
enum class ProjectMode : std::uint8_t { kBuild, kTest, kLint, kDev };

// What a call's one-line summary shows.
enum class ToolSummary : std::uint8_t {
  kPath,           // the "path" member when given
  kCommand,        // the "command" member it runs
  kWrittenData,    // the "data" it writes, else "command"
  kFixedCommand,   // the row's own command line; the AI's "command" is ignored
  kCommitMessage,  // the git commit line built from "message"
  kDirectory,      // cd to the "directory" (or "cwd") member
  kMessage,        // the "message" member it shows
  kWorkspace,      // the "name" and "directory" (or "cwd") a workspace is given
};

// A member of a call's arguments, and the one read in its place when the
// arguments lack it: the first present decides, and counts only as a text.
struct ArgumentMember {
  std::string_view member;       // empty: the call has no such argument
  std::string_view alternative;  // read when the arguments lack `member`

  [[nodiscard]] constexpr bool empty() const { return member.empty(); }
};

// Every call may name the workspace it concerns: its lock holds the call, and
// the logs show it. The text is trimmed; a blank one names none.
inline constexpr ArgumentMember kWorkspaceIdArgument{.member = "workspace_id", .alternative = "id"};

// How a file tool resolves its file against the root.
enum class FileAccess : std::uint8_t {
  kRead,    // may leave the root under full control
  kWrite,   // stays inside the root
  kRemove,  // stays inside the root; a link there is itself the file, not what it points to
};

// The argument naming the file inside the root that a file tool works on.
struct FileArgument {
  std::string_view member;  // empty: the call names no file
  FileAccess access = FileAccess::kRead;
  std::string_view when_absent = {};  // the file meant when `member` is not given as a text; empty: none

  [[nodiscard]] constexpr bool empty() const { return member.empty(); }
};

// The argument whose text a call sends to the shell: the class of that text
// replaces the row's own.
struct ShellTextArgument {
  std::string_view member;       // empty: the row's class holds
  std::string_view alternative;  // read when the arguments lack `member`
  bool only_when_given = false;  // without `member`, the row's class holds

  [[nodiscard]] constexpr bool empty() const { return member.empty(); }
};

// One row: a name the executor accepts and everything about it.
struct ToolSpec {
  std::string_view name;
  std::string_view description;
  std::string_view input_schema;  // JSON Schema text
  RiskClass risk;
  ToolHandler handler = nullptr;
  std::uint16_t flags = 0;
  ToolSummary summary = ToolSummary::kPath;
  std::string_view command_line = {};            // the line a FixedCommand tool types
  std::optional<ProjectMode> project_mode = {};  // the detected command a project tool runs

  // The arguments the gate reads for the handler, once per call.
  ArgumentMember workspace_id = kWorkspaceIdArgument;
  ArgumentMember root = {};           // the root directory, when no workspace names one
  FileArgument file = {};             // the file inside the root a file tool works on
  ArgumentMember directory = {};      // the directory a workspace opens in or moves to
  ShellTextArgument shell_text = {};  // where a command tool's shell text is
  // The session a call closes (the caller's when absent): closing another is destructive.
  std::string_view closed_session = {};

  [[nodiscard]] constexpr bool has(std::uint16_t flag) const { return (flags & flag) != 0; }
};

inline constexpr std::size_t kToolCount = 83;

// The advertised rows, in catalogue order.
[[nodiscard]] std::span<const ToolSpec> tool_catalogue();

// Exact, case-sensitive lookup; nullptr when the name is not in the catalogue.
[[nodiscard]] const ToolSpec* find_tool(std::string_view name);

// The catalogue class of a tool, or Confirm for a name the catalogue lacks.
[[nodiscard]] RiskClass tool_risk_class(std::string_view name);

// "read", "safe" or "confirm" (class 3 shares the label of class 2).
[[nodiscard]] std::string_view permission_label(RiskClass risk);

// One "tools/list" item: confirmation, description, inputSchema, name, permission, sideEffects.
[[nodiscard]] common::json tool_list_item(const ToolSpec& spec);

// The items of every entry, in catalogue order, as a JSON array.
[[nodiscard]] common::json list_tools();

}  // namespace velmora::control
