// Benchmark helper: an MCP server started as a child process speaking
// newline-delimited JSON-RPC on its standard input and output, and the
// figures the benchmarks print.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/spawn.hpp"

namespace velmora::bench {

using Clock = std::chrono::steady_clock;

// Returns a double, so sub-millisecond times are kept.
inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class StdioChild {
 public:
  // `argv` starts with the program path; `env` entries "NAME=value" replace inherited ones.
  StdioChild(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd = {})
      : m_child(testing::spawn_child(argv.at(0), {argv.begin() + 1, argv.end()}, env,
                                     {.err = testing::ChildStream::kDevNull, .cwd = cwd})) {}
  // Copying is deleted because the object owns the child and its streams, and the destructor waits
  // for the child.
  StdioChild(const StdioChild&) = delete;
  StdioChild& operator=(const StdioChild&) = delete;
  ~StdioChild() { finish(); }

  [[nodiscard]] bool started() const { return m_child.started(); }
  // CPU time (user + system) the child used in all, known after finish().
  [[nodiscard]] double cpu_ms() const { return m_cpu_ms; }

  // Loops over partial writes; a write returning 0 or an error makes it return false with the rest
  // unsent.
  bool send(std::string_view line) {
    while (!line.empty()) {
      const ssize_t n = ::write(m_child.in().get(), line.data(), line.size());
      if (n <= 0) return false;
      line.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // The next line of output (without its line feed), waiting up to 30 s.
  std::optional<std::string> read_line() {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
      // Searching from `m_scanned` skips bytes already known to hold no line feed; it goes back to
      // 0 once a line is taken, as erasing shifts the buffer.
      if (const auto feed = m_buffer.find('\n', m_scanned); feed != std::string::npos) {
        std::string line = m_buffer.substr(0, feed);
        m_buffer.erase(0, feed + 1);
        m_scanned = 0;
        return line;
      }
      m_scanned = m_buffer.size();
      // The 30 s deadline covers the whole line across many reads, so the time left shrinks with
      // each poll.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd ready{m_child.out().get(), POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      char chunk[65536];
      const ssize_t got = ::read(m_child.out().get(), chunk, sizeof chunk);
      // End of file or a read error gives none; bytes already buffered stay for a later call.
      if (got <= 0) return std::nullopt;
      m_buffer.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // Sends a request and waits for the line that answers `id` (other lines are skipped).
  std::optional<std::string> call(const std::string& request, int id) {
    if (!send(request)) return std::nullopt;
    // The id must be followed by ',' or '}', so asking for id 1 does not match a line carrying
    // "id":12 or "id":10.
    const std::string marker = "\"id\":" + std::to_string(id) + ",";
    const std::string marker_last = "\"id\":" + std::to_string(id) + "}";
    for (;;) {
      auto line = read_line();
      if (!line) return std::nullopt;
      // Lines for other ids and notifications are read and dropped, so later calls never see them.
      if (line->find(marker) != std::string::npos || line->find(marker_last) != std::string::npos) return line;
    }
  }

  // Ends input and waits for the child (killed after 10 s).
  void finish() {
    // Closing stdin first gives the child end of input; this runs on every call, also after the
    // child has been waited for.
    m_child.in().reset();
    // `m_finished` keeps the destructor from waiting again after an explicit finish().
    if (m_child.started() && !m_finished) {
      rusage usage{};
      // Waits up to 10 s, then kills and reaps; either way `usage` is then used for the CPU
      // figure.
      if (!m_child.wait_for(std::chrono::seconds(10), &usage)) {
        m_child.signal(SIGKILL);
        m_child.wait(&usage);
      }
      // User and system time summed in ms: 1 s 250000 us of user and 0 s 500000 us of system give
      // 1000 + 750 = 1750 ms.
      m_cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                 (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
      m_finished = true;
    }
    m_child.out().reset();
  }

 private:
  testing::Child m_child;
  bool m_finished = false;
  double m_cpu_ms = 0;
  std::string m_buffer;
  // Length of the buffer prefix already searched for a line feed.
  std::size_t m_scanned = 0;
};

// The reply carries the given id, so call(initialize_request(id), id) waits for it.
inline std::string initialize_request(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"bench","version":"1.0"}}})"
         "\n";
}

// A notification with no id: JSON-RPC sends no reply to it, so it is only passed to send().
inline const std::string kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                                        "\n";

// Takes a copy and sorts it; p is a percent from 0 to 100 rounded to the nearest rank: with 300
// samples p=99 gives 0.99 x 299 + 0.5 = 296.51, index 296, and p=50 gives index 150.
inline double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto index = static_cast<std::size_t>(p / 100.0 * static_cast<double>(samples.size() - 1) + 0.5);
  return samples[std::min(index, samples.size() - 1)];
}

// The reference filesystem server, installed with `npm ci` in bench/mcp_reference.
inline std::optional<std::vector<std::string>> reference_server(const std::string& allowed_dir) {
  const std::filesystem::path script = std::filesystem::path(VELMORA_SOURCE_DIR) / "bench" / "mcp_reference" /
                                       "node_modules" / "@modelcontextprotocol" / "server-filesystem" / "dist" /
                                       "index.js";
  if (!std::filesystem::exists(script)) {
    std::fprintf(stderr, "reference server missing: run `npm ci` in bench/mcp_reference (looked for %s)\n",
                 script.c_str());
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  // With PATH unset, a fixed list of common directories is searched instead.
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  // start may equal size, so a trailing colon still yields one last empty entry, and min turns a
  // missing colon into the string's end; for "/a:/b" it tries /a/node, then /b/node, and stops at
  // start 6.
  for (std::size_t start = 0; start <= dirs.size();) {
    const auto colon = std::min(dirs.find(':', start), dirs.size());
    const auto candidate = std::filesystem::path(dirs.substr(start, colon - start)) / "node";
    // The result is a full argv for StdioChild: node, the script, and the directory handed to the
    // server.
    if (::access(candidate.c_str(), X_OK) == 0) return std::vector<std::string>{candidate, script, allowed_dir};
    start = colon + 1;
  }
  std::fprintf(stderr, "node is not on PATH\n");
  return std::nullopt;
}

// True when something accepts connections on 127.0.0.1:47823 (then `velmora mcp` bridges).
inline bool mcp_port_taken() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(47823);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A successful connect means something is listening; a failed socket() leaves fd at -1, the
  // connect fails and the answer is false.
  const bool taken = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return taken;
}

}  // namespace velmora::bench
