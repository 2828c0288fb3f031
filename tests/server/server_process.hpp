// Test helper: a server program running in the background with its standard error captured.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace velmora::testing {

// A server running in the background with its standard error captured.
class ServerProcess {
 public:
  ServerProcess(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}) {
    int err_pipe[2];
    EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
    std::vector<std::string> argv_store{program};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
    for (const auto& extra : env) {
      const auto name = extra.substr(0, extra.find('=') + 1);
      std::erase_if(env_store, [&](const std::string& s) { return s.starts_with(name); });
      env_store.push_back(extra);
    }
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    EXPECT_EQ(posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(err_pipe[1]);
    m_err = err_pipe[0];
  }
  ~ServerProcess() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    ::close(m_err);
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

  void signal(int number) { ::kill(m_pid, number); }

  // The exit status once the process ends (within 20 s), else -1.
  int wait_exit() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
      if (done == m_pid) {
        m_pid = -1;
        while (read_some(100)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      read_some(20);
    }
    return -1;
  }

  [[nodiscard]] const std::string& stderr_text() const { return m_stderr; }

 private:
  bool read_some(int timeout_ms) {
    pollfd ready{m_err, POLLIN, 0};
    if (::poll(&ready, 1, timeout_ms) <= 0) return false;
    char chunk[4096];
    const ssize_t got = ::read(m_err, chunk, sizeof chunk);
    if (got <= 0) return false;
    m_stderr.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  pid_t m_pid = -1;
  int m_err = -1;
  std::string m_stderr;
};

}  // namespace velmora::testing
