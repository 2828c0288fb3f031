// Test helper: a server program running in the background with its standard error captured.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/spawn.hpp"

namespace velmora::testing {

// A server running in the background with its standard error captured.
class ServerProcess {
 public:
  ServerProcess(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {})
      : m_child(spawn_child(program, args, env,
                            {.in = ChildStream::kDevNull, .out = ChildStream::kDevNull, .err = ChildStream::kPipe})) {
    EXPECT_TRUE(m_child.started()) << program << ": " << std::strerror(m_child.spawn_error());
  }

  // Reads standard error until `pattern` matches (or 20 s pass); returns the match's first group.
  std::optional<std::string> wait_for(const std::regex& pattern) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      std::smatch match;
      if (std::regex_search(m_stderr, match, pattern)) return match.size() > 1 ? match[1].str() : match[0].str();
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0 || !read_some(static_cast<int>(left))) return std::nullopt;
    }
  }

  // The port of the listening line.
  std::uint16_t port() {
    const auto port = wait_for(std::regex("listening on http://\\S+:(\\d+) \\(mode server\\)"));
    return port ? static_cast<std::uint16_t>(std::stoi(*port)) : 0;
  }

  void signal(int number) { m_child.signal(number); }

  // The exit status once the process ends (within 20 s), else -1.
  int wait_exit() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (m_child.started() && std::chrono::steady_clock::now() < deadline) {
      if (const auto status = m_child.try_wait()) {
        while (read_some(100)) {
        }
        return *status;
      }
      read_some(20);
    }
    return -1;
  }

  [[nodiscard]] const std::string& stderr_text() const { return m_stderr; }

 private:
  bool read_some(int timeout_ms) {
    pollfd ready{m_child.err().get(), POLLIN, 0};
    if (::poll(&ready, 1, timeout_ms) <= 0) return false;
    char chunk[4096];
    const ssize_t got = ::read(m_child.err().get(), chunk, sizeof chunk);
    if (got <= 0) return false;
    m_stderr.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  Child m_child;
  std::string m_stderr;
};

}  // namespace velmora::testing
