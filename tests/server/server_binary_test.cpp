// velmora-server and `velmora serve` as real processes: arguments, environment,
// start-up messages, the fixed ports and the shutdown on SIGINT and SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "common/json.hpp"
#include "server/server.hpp"
#include "support/process.hpp"
#include "support/socket_client.hpp"
#include "support/temp_home.hpp"

extern char** environ;

namespace velmora::server {
namespace {

using common::json;
using testing::bin;
using testing::http_exchange;
using testing::http_request_text;
using testing::run_process;

const testing::TempHome kHome;

const std::string kUsageOut = std::string(SERVER_USAGE) + "\n";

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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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

bool process_alive(int pid) { return ::kill(pid, 0) == 0; }

TEST(ServerBinary, ArgumentsThatEndAtOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string out;
    std::string err;
  };
  const Case kCases[] = {
      {"help", {"--help"}, {}, 0, kUsageOut, ""},
      {"short help", {"-h"}, {}, 0, kUsageOut, ""},
      {"help before a bad argument", {"--help", "--nope"}, {}, 0, kUsageOut, ""},
      {"help after a good argument", {"--bind", "x", "-h"}, {}, 0, kUsageOut, ""},
      {"bad argument before help", {"--nope", "--help"}, {}, 2, "", "unknown argument --nope\nRun velmora-server --help\n"},
      {"mode word of the desktop program", {"status"}, {}, 2, "", "unknown argument status\nRun velmora-server --help\n"},
      {"missing bind value", {"--bind"}, {}, 2, "", "missing value for --bind\n"},
      {"missing token value", {"--token=x", "--token"}, {}, 2, "", "missing value for --token\n"},
      {"empty bind", {"--bind="}, {}, 1, "", "velmora server: invalid bind address \n"},
      {"host names are not resolved", {"--bind", "localhost:47822"}, {}, 1, "",
       "velmora server: invalid bind address localhost:47822\n"},
      {"bind from the environment, trimmed", {}, {"VELMORA_BIND= \t 127.0.0.1:x  "}, 1, "",
       "velmora server: invalid bind address 127.0.0.1:x\n"},
      {"argument bind is taken as given", {"--bind", " 127.0.0.1:0"}, {}, 1, "",
       "velmora server: invalid bind address  127.0.0.1:0\n"},
      {"later bind wins", {"--bind=127.0.0.1:0", "--bind", "bad"}, {}, 1, "",
       "velmora server: invalid bind address bad\n"},
      {"all interfaces without token", {"--bind", "0.0.0.0:0"}, {"VELMORA_SERVER_TOKEN="}, 1, "",
       "velmora server: refusing to listen outside the loopback interface without VELMORA_SERVER_TOKEN\n"},
      {"blank environment token is none", {"--bind", "0.0.0.0:0"}, {"VELMORA_SERVER_TOKEN=   "}, 1, "",
       "velmora server: refusing to listen outside the loopback interface without VELMORA_SERVER_TOKEN\n"},
      {"empty token argument is none", {"--bind", "0.0.0.0:0", "--token="}, {"VELMORA_SERVER_TOKEN="}, 1, "",
       "velmora server: refusing to listen outside the loopback interface without VELMORA_SERVER_TOKEN\n"},
      {"mapped loopback needs a token", {"--bind", "[::ffff:127.0.0.1]:0"}, {"VELMORA_SERVER_TOKEN="}, 1, "",
       "velmora server: refusing to listen outside the loopback interface without VELMORA_SERVER_TOKEN\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto result = run_process(bin("velmora-server"), c.args, c.env);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

TEST(ServerBinary, DesktopProgramModesReachTheServer) {
  for (const char* word : {"serve", "--headless"}) {
    SCOPED_TRACE(word);
    const auto help = run_process(bin("velmora"), {word, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, kUsageOut);
    const auto bad = run_process(bin("velmora"), {word, "mcp"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "unknown argument mcp\nRun velmora-server --help\n");
  }
}

struct StartCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::string address;  // the listening address without its port
};

TEST(ServerBinary, StartsAndReportsTheBoundAddress) {
  const StartCase kCases[] = {
      {"trimmed environment bind", {}, {"VELMORA_BIND=  127.0.0.1:0 "}, "127.0.0.1"},
      {"argument wins over environment", {"--bind", "127.0.0.1:0"}, {"VELMORA_BIND=bad"}, "127.0.0.1"},
      {"IPv6 loopback needs no token", {"--bind=[::1]:0"}, {}, "[::1]"},
      {"all interfaces with a token", {"--bind", "0.0.0.0:0"}, {"VELMORA_SERVER_TOKEN=t0k"}, "0.0.0.0"},
      {"mapped loopback with a token argument", {"--bind", "[::ffff:127.0.0.1]:0", "--token", "t"}, {},
       "[::ffff:127.0.0.1]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ServerProcess server(bin("velmora-server"), c.args, c.env);
    const auto line = server.wait_for(std::regex("Velmora server listening on http://(\\S+):\\d+ \\(mode server\\)\n"));
    ASSERT_TRUE(line) << server.stderr_text();
    EXPECT_EQ(*line, c.address);
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(), 0) << server.stderr_text();
  }
}

TEST(ServerBinary, TokenFromEnvironmentWins) {
  ServerProcess server(bin("velmora-server"), {"--bind", "127.0.0.1:0", "--token", "from-arg"},
                       {"VELMORA_SERVER_TOKEN= from-env "});
  const auto port = server.port();
  ASSERT_NE(port, 0) << server.stderr_text();
  const auto request = [&](std::string_view token) {
    return http_exchange(port, http_request_text("GET", "/api/v1/terminals", "",
                                                 "Authorization: Bearer " + std::string(token) + "\r\n"))
        .status;
  };
  EXPECT_EQ(request("from-env"), 200);
  EXPECT_EQ(request("from-arg"), 401);
  EXPECT_EQ(http_exchange(port, http_request_text("GET", "/health")).status, 200);
  server.signal(SIGINT);
  EXPECT_EQ(server.wait_exit(), 0);
}

TEST(ServerBinary, SecondServerOnTheSameAddressFails) {
  ServerProcess first(bin("velmora-server"), {"--bind", "127.0.0.1:0"});
  const auto port = first.port();
  ASSERT_NE(port, 0);
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const auto second = run_process(bin("velmora-server"), {"--bind", address});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "velmora server: could not bind " + address + ": Address already in use (os error 98)\n");
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(), 0);
}

// Creates a terminal over HTTP and returns its shell's process id.
int create_terminal(std::uint16_t port) {
  const auto created = http_exchange(port, http_request_text("POST", "/api/v1/terminals"));
  EXPECT_EQ(created.status, 201) << created.body;
  if (created.status != 201) return -1;
  const json info = json::parse(created.body);
  return info["pid"].is_number() ? info["pid"].get<int>() : -1;
}

TEST(ServerBinary, StopSignalsShutDownTerminalsAndExitZero) {
  for (const int number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(number));
    ServerProcess server(bin("velmora-server"), {"--bind", "127.0.0.1:0"});
    const auto port = server.port();
    ASSERT_NE(port, 0) << server.stderr_text();
    const int shell = create_terminal(port);
    ASSERT_GT(shell, 0);
    EXPECT_TRUE(process_alive(shell));
    server.signal(number);
    EXPECT_EQ(server.wait_exit(), 0) << server.stderr_text();
    // The shell was the server's child and has been reaped: its id is gone.
    EXPECT_FALSE(process_alive(shell));
  }
}

TEST(ServerBinary, ServeModeOfTheDesktopProgram) {
  ServerProcess server(bin("velmora"), {"serve", "--bind", "127.0.0.1:0"});
  const auto port = server.port();
  ASSERT_NE(port, 0) << server.stderr_text();
  EXPECT_EQ(http_exchange(port, http_request_text("GET", "/health")).body, R"({"status":"ok"})");
  server.signal(SIGINT);
  EXPECT_EQ(server.wait_exit(), 0);
}

TEST(ServerBinary, DeadAcceptLoopExitsOne) {
  // With few descriptors allowed, accept soon fails with EMFILE: the server must stop, not linger.
  ServerProcess server("/bin/sh", {"-c", "ulimit -n 24 && exec \"$0\" --bind 127.0.0.1:0", bin("velmora-server")});
  const auto port = server.port();
  ASSERT_NE(port, 0) << server.stderr_text();
  std::vector<std::unique_ptr<testing::SocketClient>> held;
  for (int i = 0; i < 40; ++i) held.push_back(std::make_unique<testing::SocketClient>(port));
  EXPECT_EQ(server.wait_exit(), 1) << server.stderr_text();
  EXPECT_NE(server.stderr_text().find("accept failed: Too many open files (os error 24)"), std::string::npos)
      << server.stderr_text();
}

}  // namespace
}  // namespace velmora::server
