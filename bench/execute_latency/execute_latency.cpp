// Latency of velmora_execute in one bash workspace, next to the shell's own cost
// (bash -c true spawned directly) and to a printf round trip through the bare
// terminal; then a command printing 1 MiB. Run by hand:
//   build/bin/bench_execute_latency [calls]
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "control/app_state.hpp"
#include "control/internal/executor.hpp"
#include "storage/storage.hpp"
#include "terminal/terminal.hpp"

#ifdef VELMORA_BENCH_MCP
#include "mcp_host/mcp_host.hpp"
#include "support/socket_client.hpp"
#endif

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using velmora::common::json;
namespace control = velmora::control;
namespace terminal = velmora::terminal;

// Converts steady-clock time elapsed since `start` into fractional milliseconds, so
// sub-millisecond costs stay visible.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes `values` by copy so the caller's order survives the sort; index is floor(p * n), clamped
// to the last element. For n = 200, p = 0.99 gives index 198 and p = 0.5 gives index 100. An empty
// vector reports 0.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

void report(const char* name, const std::vector<double>& ms) {
  std::printf("%-40s n=%-4zu p50=%7.3f ms  p99=%7.3f ms\n", name, ms.size(), percentile(ms, 0.50),
              percentile(ms, 0.99));
}

// One tool call, over MCP when the server is built, else through the executor.
class Caller {
 public:
  // Under VELMORA_BENCH_MCP it starts an MCP endpoint on an ephemeral loopback port, connects one
  // socket client and sends the initialize handshake before any tool call. Failing to start the
  // endpoint ends the process.
  explicit Caller(std::shared_ptr<control::AppState> state) : m_state(std::move(state)) {
#ifdef VELMORA_BENCH_MCP
    auto endpoint = velmora::mcp_host::start_mcp_endpoint(m_state, "127.0.0.1:0");
    if (!endpoint) {
      std::fprintf(stderr, "MCP endpoint: %s\n", endpoint.error().message.c_str());
      std::exit(1);
    }
    m_endpoint = std::move(*endpoint);
    m_client = std::make_unique<velmora::testing::SocketClient>(m_endpoint.local_address.port());
    call("initialize", json{{"protocolVersion", "2024-11-05"},
                            {"capabilities", json::object()},
                            {"clientInfo", {{"name", "bench"}, {"version", "1"}}}});
#endif
  }

  [[nodiscard]] static const char* path() {
#ifdef VELMORA_BENCH_MCP
    return "MCP over loopback TCP";
#else
    return "execute_tool (MCP server not built)";
#endif
  }

  // Over MCP the tool's reply is the JSON text inside result.content[0]; if that path is absent or
  // not JSON, the raw JSON-RPC reply is returned instead, so callers' lookups fall to their
  // defaults.
  json tool(const std::string& name, const json& args) {
#ifdef VELMORA_BENCH_MCP
    const json reply = call("tools/call", json{{"name", name}, {"arguments", args}});
    try {
      return json::parse(reply.at("result").at("content").at(0).at("text").get<std::string>());
    } catch (const json::exception&) {
      return reply;
    }
#else
    return control::execute_tool(m_state, "session_bench", "bench", name, args);
#endif
  }

 private:
#ifdef VELMORA_BENCH_MCP
  // Each request gets the next id from m_id and is sent as one newline-terminated line; a failed
  // send, no reply line within the 180000 read bound, or unparsable text all yield a null json.
  json call(const std::string& method, const json& params) {
    const json request{{"jsonrpc", "2.0"}, {"id", ++m_id}, {"method", method}, {"params", params}};
    if (!m_client->send(request.dump() + "\n")) return json();
    const auto line = m_client->read_line(180000);
    if (!line) return json();
    try {
      return json::parse(*line);
    } catch (const json::exception&) {
      return json();
    }
  }
  velmora::mcp_host::McpEndpoint m_endpoint;
  std::unique_ptr<velmora::testing::SocketClient> m_client;
  int m_id = 0;
#endif
  std::shared_ptr<control::AppState> m_state;
};

// The per-spawn time covers both posix_spawn and waitpid, so it is the whole start-to-exit cost of
// bash. A spawn failure stops the loop early, so the result may hold fewer than `count` samples.
std::vector<double> spawn_bash_true(int count) {
  std::vector<double> ms;
  // Writable arrays because posix_spawn takes argv as char* const[], not pointers to string
  // literals.
  char bash[] = "/bin/bash";
  char dash_c[] = "-c";
  char word[] = "true";
  char* argv[] = {bash, dash_c, word, nullptr};
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, bash, nullptr, nullptr, argv, environ) != 0) break;
    int status = 0;
    ::waitpid(pid, &status, 0);
    ms.push_back(ms_since(start));
  }
  return ms;
}

// Types `before` and a printf line into the terminal and waits for the printed
// line; milliseconds, or a negative number when the terminal fails.
double terminal_round_trip(control::AppState& state, const std::string& id, const std::string& before, int tag) {
  // The session is looked up once and its output is then read directly, bypassing the tool layer.
  auto session = terminal::find_terminal(*state.terminals, id);
  if (!session) return -1;
  // \132 is "Z": the echoed line never holds the printed text.
  const std::string wanted = "Z" + std::to_string(tag) + "\r\n";
  // Only output produced after this point is searched, so an earlier identical marker cannot end
  // the wait.
  const std::uint64_t from = (*session)->output_since(~0ull).end;
  const auto start = Clock::now();
  if (!terminal::write_terminal(*state.terminals, id, before + "printf '\\132%s\\n' " + std::to_string(tag) + "\n")) {
    return -1;
  }
  std::uint64_t seen = from;
  std::string tail;
  for (;;) {
    auto fresh = (*session)->output_since(seen);
    tail += fresh.text;
    seen = fresh.end;
    if (tail.find(wanted) != std::string::npos) break;
    // Keeping the last 64 bytes when the buffer passes 4096 bounds memory during large output
    // while still catching a marker split across two reads.
    if (tail.size() > 4096) tail.erase(0, tail.size() - 64);
    (void)(*session)->wait_for_output(seen, std::chrono::milliseconds(1000));
  }
  return ms_since(start);
}

// Uses tags 100000 + i so each round trip waits for its own line. The first failure stops the
// loop.
std::vector<double> terminal_round_trips(control::AppState& state, const std::string& id, int count) {
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    const double one = terminal_round_trip(state, id, "", 100000 + i);
    if (one < 0) break;
    ms.push_back(one);
  }
  return ms;
}

// True when the output ends with the numbers up to `last`, one per line, with no gap.
bool contiguous_tail(const std::string& output, long last, long* lines) {
  // Walks the output backwards one line at a time, expecting `last`, then `last` - 1, and so on.
  // For "...0131071\r\n0131072\r\n$ " the trailing "$ " is skipped, then 0131072 and 0131071
  // match.
  long expected = last;
  *lines = 0;
  std::size_t end = output.size();
  while (end > 0) {
    std::size_t begin = output.rfind('\n', end - 1);
    begin = begin == std::string::npos ? 0 : begin + 1;
    std::string line = output.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Steps past the newline just found so the next rfind looks at the preceding line.
    end = begin == 0 ? 0 : begin - 1;
    // Only seven-digit lines count as numbers. Once at least one has matched, the first other line
    // ends the walk, which allows a returned tail that starts mid-output.
    if (line.size() != 7 || line.find_first_not_of("0123456789") != std::string::npos) {
      if (*lines == 0) continue;  // the prompt after the numbers
      break;
    }
    if (std::stol(line) != expected) return false;
    --expected;
    ++*lines;
  }
  return *lines > 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument gives 0 calls, and the timed loops then record nothing.
  const int calls = argc > 1 ? std::atoi(argv[1]) : 200;
  std::string root = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place inside root's buffer, giving a unique directory that also
  // serves as HOME.
  if (::mkdtemp(root.data()) == nullptr) return 1;
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);

  auto state = control::make_serving_state();
  control::set_permission(*state, velmora::storage::PermissionLevel::kFullControl);
  Caller caller(state);
  std::printf("path: %s\n", Caller::path());

  // Two bash workspaces: `id` is driven through velmora_execute, `bare_id` only by typing into its
  // terminal, so the two paths never share a shell.
  const json created = caller.tool("velmora_workspace_create", {{"shell", "/bin/bash"}, {"directory", root}});
  const std::string id = created.value(json::json_pointer("/workspace/id"), std::string());
  const json bare = caller.tool("velmora_workspace_create", {{"shell", "/bin/bash"}, {"directory", root}});
  const std::string bare_id = bare.value(json::json_pointer("/workspace/id"), std::string());
  if (id.empty() || bare_id.empty()) {
    std::fprintf(stderr, "workspace create failed: %s\n", created.dump().c_str());
    return 1;
  }
  const json run_true{{"workspace_id", id}, {"command", "true"}, {"timeout", 60000}};
  // Ten untimed calls on each path before measuring.
  for (int i = 0; i < 10; ++i) (void)caller.tool("velmora_execute", run_true);  // warm-up
  (void)terminal_round_trips(*state, bare_id, 10);

  // Interleaved so that every kind sees the same machine load.
  std::vector<double> execute_ms;
  std::vector<double> spawn_ms;
  std::vector<double> terminal_ms;
  int failures = 0;
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    const json result = caller.tool("velmora_execute", run_true);
    execute_ms.push_back(ms_since(start));
    // A missing exit_code reads as -1 and also counts as a failure.
    if (result.value("exit_code", -1) != 0) ++failures;
    for (double ms : spawn_bash_true(1)) spawn_ms.push_back(ms);
    for (double ms : terminal_round_trips(*state, bare_id, 1)) terminal_ms.push_back(ms);
  }
  report("velmora_execute true", execute_ms);
  report("bash -c true (spawned directly)", spawn_ms);
  report("printf round trip, bare terminal", terminal_ms);
  std::printf("%-40s %d\n", "failed execute calls", failures);
  std::printf("%-40s %.3f ms\n", "p50 execute minus p50 terminal",
              percentile(execute_ms, 0.5) - percentile(terminal_ms, 0.5));

  // 1 MiB of output per command: eight-byte lines 0000001 .. 0131072.
  const json big{{"workspace_id", id}, {"command", "seq -f '%07g' 1 131072"}, {"timeout", 120000}};
  std::vector<double> big_ms;
  int correct = 0;
  long min_lines = -1;
  std::size_t min_bytes = 0;
  for (int i = 0; i < 20; ++i) {
    const auto start = Clock::now();
    const json result = caller.tool("velmora_execute", big);
    big_ms.push_back(ms_since(start));
    const std::string output = result.value("output", std::string());
    long lines = 0;
    if (result.value("exit_code", -1) == 0 && contiguous_tail(output, 131072, &lines)) ++correct;
    // Keeps the run that returned the fewest contiguous lines, together with its byte count, as
    // the worst case.
    if (min_lines < 0 || lines < min_lines) {
      min_lines = lines;
      min_bytes = output.size();
    }
  }
  report("velmora_execute printing 1 MiB", big_ms);
  std::vector<double> bare_big_ms;
  for (int i = 0; i < 20; ++i) {
    // The seq runs first and the marker printf only after it, so the time spans the whole 1 MiB.
    bare_big_ms.push_back(terminal_round_trip(*state, bare_id, "seq -f '%07g' 1 131072; ", 200000 + i));
  }
  report("the same typed into the bare terminal", bare_big_ms);
  std::printf("%-40s %d of 20 (fewest lines %ld, %zu bytes returned)\n", "returned tail contiguous to the end", correct,
              min_lines, min_bytes);

  terminal::shutdown_all_terminals(*state->terminals);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  // Succeeds only when every short call exited 0 and all 20 large runs returned a contiguous tail
  // ending at 0131072.
  return failures == 0 && correct == 20 ? 0 : 1;
}
