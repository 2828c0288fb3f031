// The client of external MCP servers: a child process that speaks
// newline-delimited JSON-RPC 2.0 on its standard streams, its handshake, its
// tool list and the first line it writes to standard error.
//
// Threads: each connection owns two threads, started by start() and joined by
// stop(). The output reader parses the server's standard output and hands each
// response to the request waiting for its id; the error reader keeps the first
// line of standard error and reads and discards the rest until the end, so a
// chatty server never blocks on a full pipe. Requests are written by the
// calling thread under the connection's write lock, with a deadline. stop()
// kills the server's process group, reaps the server, wakes both readers and
// joins them: a grandchild that keeps the pipes open cannot hold it up.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/mutex.hpp"
#include "common/unique_fd.hpp"
#include "platform/listener.hpp"
#include "storage/storage.hpp"

namespace velmora::mcp {

inline constexpr std::string_view kStatusConnecting = "connecting";
inline constexpr std::string_view kStatusConnected = "connected";
inline constexpr std::string_view kStatusDisconnected = "disconnected";

inline constexpr std::size_t kMaxMessageChars = 240;
inline constexpr std::size_t kMaxDescriptionChars = 400;

struct McpTool {
  std::string name;
  std::string description;

  bool operator==(const McpTool&) const = default;
};

// What the desktop shows of a live server.
struct McpServerState {
  std::string status;
  std::vector<McpTool> tools;
  std::string message;
};

struct McpClientOptions {
  std::chrono::milliseconds initialize_timeout{std::chrono::seconds(12)};
  std::chrono::milliseconds tools_list_timeout{std::chrono::seconds(8)};
};

// The environment of a server: `inherited` ("NAME=value" entries) without the
// withheld variables, with each saved entry replacing or adding its name, and
// VELMORA_MCP=1 last, over a saved entry of that name.
[[nodiscard]] std::vector<std::string> mcp_child_environment(const std::vector<std::string>& inherited,
                                                             const std::map<std::string, std::string>& saved);

// The tools of a tools/list result: elements with a string "name", in order,
// descriptions cut to 400 characters.
[[nodiscard]] std::vector<McpTool> parse_mcp_tools(const common::ordered_json& tools);

// The first `count` characters (Unicode scalar values) of UTF-8 text.
[[nodiscard]] std::string truncate_chars(std::string_view text, std::size_t count);

// One message as the line written to a server, line feed included, or COMMAND_FAILED.
[[nodiscard]] common::Result<std::string> mcp_message_line(const common::ordered_json& message);

// The request a client sends: {"id","jsonrpc","method","params"}, keys ascending.
[[nodiscard]] common::ordered_json mcp_request(std::uint64_t id, std::string_view method, common::ordered_json params);

namespace internal {
class PendingRequests;
class ServerProcess;
}  // namespace internal

// One live external server. Shared: the registry keeps it, and a tool call in
// progress holds it while it waits. Any thread may call any member.
class McpServerConnection {
 public:
  // Starts the server and its two readers; nothing is exchanged yet. Fails
  // with COMMAND_FAILED "Could not start the MCP server: {}".
  [[nodiscard]] static common::Result<std::shared_ptr<McpServerConnection>> start(const storage::SavedMcp& saved);

  // Starts the server and runs the handshake: start() then handshake().
  [[nodiscard]] static common::Result<std::shared_ptr<McpServerConnection>> connect(
      const storage::SavedMcp& saved, const McpClientOptions& options = {});

  McpServerConnection(const McpServerConnection&) = delete;
  McpServerConnection& operator=(const McpServerConnection&) = delete;
  ~McpServerConnection();

  // initialize, notifications/initialized, tools/list; then "connected". Any
  // failure stops the server before it is returned.
  [[nodiscard]] common::Result<void> handshake(const McpClientOptions& options);

  // Sends a request with the next id and waits up to `timeout` (writing included)
  // for its response, the whole message. Fails with the COMMAND_FAILED error of
  // the write, or with codes::kTimedOut when no response came in time and
  // codes::kDisconnected when none can come (the server's output ended or the
  // connection was stopped).
  [[nodiscard]] common::Result<common::ordered_json> request(std::string_view method, common::ordered_json params,
                                                             std::chrono::milliseconds timeout);

  [[nodiscard]] McpServerState state() const;
  [[nodiscard]] pid_t pid() const;

  // Kills the process group, reaps the server, wakes and joins the readers and
  // closes every pipe. Idempotent; concurrent callers wait for the first.
  void stop();

 private:
  McpServerConnection();

  [[nodiscard]] common::Result<void> send(std::string_view line, std::chrono::steady_clock::time_point deadline);
  void read_output();
  void read_errors();
  void route(common::ordered_json message);
  void set_status(std::string_view status);

  std::unique_ptr<internal::ServerProcess> m_process;
  std::unique_ptr<internal::PendingRequests> m_pending;
  std::atomic<std::uint64_t> m_next_id{0};

  common::Mutex m_write_mutex;
  common::UniqueFd m_stdin GUARDED_BY(m_write_mutex);  // non-blocking
  common::UniqueFd m_stdout;                           // used by the output reader alone
  common::UniqueFd m_stderr;                           // used by the error reader alone
  // Raised once stop() began: wakes the readers and any writer.
  std::optional<platform::StopSignal> m_wake;

  mutable common::Mutex m_state_mutex;
  McpServerState m_state GUARDED_BY(m_state_mutex);

  std::once_flag m_stop_once;
  std::thread m_output_reader;
  std::thread m_error_reader;
};

}  // namespace velmora::mcp
