// velmora-server and `velmora serve` as real processes: arguments, environment,
// start-up messages, the fixed ports and the shutdown on SIGINT and SIGTERM.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "common/json.hpp"
#include "server/server.hpp"
#include "support/process.hpp"
#include "support/socket_client.hpp"
#include "support/temp_home.hpp"
#include "server/server_process.hpp"

namespace velmora::server {
namespace {

using common::json;
using testing::bin;
using testing::http_exchange;
using testing::http_request_text;
using testing::run_process;
using testing::ServerProcess;

// One TempHome serves the whole binary; DescriptorExhaustionIsSurvived points the server's HOME at
// its root.
const testing::TempHome kHome;

// The usage text as printed on standard output, with the newline the program adds after
// kServerUsage.
const std::string kUsageOut = std::string(kServerUsage) + "\n";
// Sanitizer builds on a busy machine start slowly; only a hang should hit this.
constexpr int kProcessTimeoutMs = 120000;

TEST(ServerBinary, ArgumentsThatEndAtOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string out;
    std::string err;
  };
  // Exit status 0 means help, 2 an argument the parser rejects, and 1 a value that passes parsing
  // but fails at start. Help wins only when it comes before an unknown argument, and --bind x is
  // not checked before -h. The environment bind is trimmed but an argument bind is taken as given,
  // the later --bind wins, a blank token counts as none, and an IPv4-mapped loopback address is
  // treated as outside the loopback interface.
  const Case kCases[] = {
      {"help", {"--help"}, {}, 0, kUsageOut, ""},
      {"short help", {"-h"}, {}, 0, kUsageOut, ""},
      {"help before a bad argument", {"--help", "--nope"}, {}, 0, kUsageOut, ""},
      {"help after a good argument", {"--bind", "x", "-h"}, {}, 0, kUsageOut, ""},
      {"bad argument before help",
       {"--nope", "--help"},
       {},
       2,
       "",
       "unknown argument --nope\nRun velmora-server --help\n"},
      {"mode word of the desktop program",
       {"status"},
       {},
       2,
       "",
       "unknown argument status\nRun velmora-server --help\n"},
      {"missing bind value", {"--bind"}, {}, 2, "", "missing value for --bind\n"},
      {"missing token value", {"--token=x", "--token"}, {}, 2, "", "missing value for --token\n"},
      {"empty bind", {"--bind="}, {}, 1, "", "velmora server: invalid bind address \n"},
      {"host names are not resolved",
       {"--bind", "localhost:47822"},
       {},
       1,
       "",
       "velmora server: invalid bind address localhost:47822\n"},
      {"bind from the environment, trimmed",
       {},
       {"VELMORA_BIND= \t 127.0.0.1:x  "},
       1,
       "",
       "velmora server: invalid bind address 127.0.0.1:x\n"},
      {"argument bind is taken as given",
       {"--bind", " 127.0.0.1:0"},
       {},
       1,
       "",
       "velmora server: invalid bind address  127.0.0.1:0\n"},
      {"later bind wins",
       {"--bind=127.0.0.1:0", "--bind", "bad"},
       {},
       1,
       "",
       "velmora server: invalid bind address bad\n"},
      {"all interfaces without token",
       {"--bind", "0.0.0.0:0"},
       {"VELMORA_SERVER_TOKEN="},
       1,
       "",
       "velmora server: refusing to listen outside the loopback interface without VELMORA_SERVER_TOKEN\n"},
      {"blank environment token is none",
       {"--bind", "0.0.0.0:0"},
       {"VELMORA_SERVER_TOKEN=   "},
       1,
       "",
       "velmora server: refusing to listen outside the loopback interface without VELMORA_SERVER_TOKEN\n"},
      {"empty token argument is none",
       {"--bind", "0.0.0.0:0", "--token="},
       {"VELMORA_SERVER_TOKEN="},
       1,
       "",
       "velmora server: refusing to listen outside the loopback interface without VELMORA_SERVER_TOKEN\n"},
      {"mapped loopback needs a token",
       {"--bind", "[::ffff:127.0.0.1]:0"},
       {"VELMORA_SERVER_TOKEN="},
       1,
       "",
       "velmora server: refusing to listen outside the loopback interface without VELMORA_SERVER_TOKEN\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case must end on its own; kProcessTimeoutMs only bounds a hang.
    const auto result = run_process(bin("velmora-server"), c.args, c.env, {}, kProcessTimeoutMs);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

TEST(ServerBinary, DesktopProgramModesReachTheServer) {
  // Both the serve word and --headless hand the remaining arguments to the server's parser, so
  // help, the usage text and the errors, which name velmora-server, match the server binary's own.
  for (const char* word : {"serve", "--headless"}) {
    SCOPED_TRACE(word);
    const auto help = run_process(bin("velmora"), {word, "--help"}, {}, {}, kProcessTimeoutMs);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, kUsageOut);
    const auto bad = run_process(bin("velmora"), {word, "mcp"}, {}, {}, kProcessTimeoutMs);
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "unknown argument mcp\nRun velmora-server --help\n");
  }
}

// A configuration expected to start, with the host part the listening line should report.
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
      {"mapped loopback with a token argument",
       {"--bind", "[::ffff:127.0.0.1]:0", "--token", "t"},
       {},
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

// The environment token, trimmed of its spaces, replaces --token: only from-env is accepted, while
// /health answers without any token.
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
  // The second server gets the exact address the first one reported, so its bind fails, and it
  // exits with status 1 and the system error text.
  const auto second = run_process(bin("velmora-server"), {"--bind", address}, {}, {}, kProcessTimeoutMs);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "velmora server: could not bind " + address + ": Address already in use (os error 98)\n");
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(), 0);
}

// Signal 0 only checks that the process id exists and may be signalled; nothing is sent.
bool process_alive(int pid) { return ::kill(pid, 0) == 0; }

// Creates a terminal over HTTP and returns its shell's process id.
int create_terminal(std::uint16_t port) {
  // Returns -1 when creation fails or the reply has no numeric pid, so the caller's ASSERT_GT
  // stops the test.
  const auto created = http_exchange(port, http_request_text("POST", "/api/v1/terminals"));
  EXPECT_EQ(created.status, 201) << created.body;
  if (created.status != 201) return -1;
  const json info = json::parse(created.body);
  return info["pid"].is_number() ? info["pid"].get<int>() : -1;
}

TEST(ServerBinary, StopSignalsShutDownTerminalsAndExitZero) {
  // Both stop signals must end the server with status 0, and after that the shell it started must
  // no longer exist.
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

// Raises this process's own open-file limit to its ceiling, so that it can hold
// more connections than the server under test may.
void raise_own_descriptor_limit() {
  // Only the soft limit is raised, up to the hard one; if setrlimit fails, the test goes on with
  // the limit it had.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// More idle connections than the server has descriptors: the process and its
// terminal live on, and a normal client is answered during the flood and after.
TEST(ServerBinary, DescriptorExhaustionIsSurvived) {
  raise_own_descriptor_limit();
  struct Case {
    const char* name;
    int limit;
    int idle;
    bool runs_out;  // the connection cap alone does not keep descriptors in hand
  };
  // At 32 descriptors the server runs out and must log it. At 1024, with 1200 idle connections, it
  // must not run out, and the terminal routes keep working.
  const Case kCases[] = {
      {"a handful of descriptors", 32, 100, true},
      {"the common desktop limit", 1024, 1200, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The shell sets its own open-file limit and then execs the server, so the limit applies to
    // the server while this process keeps its raised one; "$0" is the binary path passed after the
    // script.
    ServerProcess server(
        "/bin/sh",
        {"-c", fmt::format("ulimit -n {} && exec \"$0\" --bind 127.0.0.1:0", c.limit), bin("velmora-server")},
        {"HOME=" + kHome.root().string()});
    const auto port = server.port();
    ASSERT_NE(port, 0) << server.stderr_text();
    // A terminal with the id keep must outlive the flood, and the final listing expects it to be
    // the only terminal.
    const auto created = http_exchange(port, http_request_text("POST", "/api/v1/terminals", R"({"id":"keep"})"));
    ASSERT_EQ(created.status, 201) << created.body;

    std::vector<std::unique_ptr<testing::SocketClient>> idle;
    for (int i = 0; i < c.idle; ++i) {
      idle.push_back(std::make_unique<testing::SocketClient>(port));
      // A fresh client checks /health every 20th connection (i = 19, 39, ...), so the server must
      // keep answering while descriptors run short: 5 checks for 100 idle connections and 60 for
      // 1200.
      if (i % 20 == 19) {
        EXPECT_EQ(http_exchange(port, http_request_text("GET", "/health")).body, R"({"status":"ok"})") << i;
      }
    }
    // With descriptors in hand the terminal routes are served too; without, a
    // sender that cannot be checked is refused rather than trusted.
    if (!c.runs_out) {
      const auto during = http_exchange(port, http_request_text("GET", "/api/v1/terminals/keep"));
      EXPECT_EQ(during.status, 200) << during.body;
    }
    // The oldest idle connection made room for the newer ones.
    bool closed = false;
    (void)idle.front()->read_to_end(20000, &closed);
    EXPECT_TRUE(closed);
    // Destroying the clients closes every idle socket, which lets the server free its descriptors.
    idle.clear();
    EXPECT_EQ(http_exchange(port, http_request_text("GET", "/health")).body, R"({"status":"ok"})");
    // The server closes its ends once it sees the clients' go.
    auto list = http_exchange(port, http_request_text("GET", "/api/v1/terminals"));
    // Retries up to 100 times at 50 ms, about 5 seconds, while the server may still be closing its
    // ends and refusing terminal routes.
    for (int tries = 0; list.status != 200 && tries < 100; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      list = http_exchange(port, http_request_text("GET", "/api/v1/terminals"));
    }
    ASSERT_EQ(list.status, 200) << list.body;
    EXPECT_EQ(json::parse(list.body).size(), 1u);
    server.signal(SIGINT);
    EXPECT_EQ(server.wait_exit(), 0) << server.stderr_text();
    // Logged once for the whole episode, not once per connection.
    const std::string& log = server.stderr_text();
    // The message must appear exactly when runs_out is set, and a second search starting just past
    // the first hit must find nothing.
    const auto first = log.find("out of descriptors");
    EXPECT_EQ(first != std::string::npos, c.runs_out) << log;
    if (first != std::string::npos) {
      EXPECT_EQ(log.find("out of descriptors", first + 1), std::string::npos) << log;
    }
  }
}

}  // namespace
}  // namespace velmora::server

namespace velmora::server {
namespace {

// The parent of a process, from its status file (readable to root whatever the flag).
int parent_of(int pid) {
  // Reads the PPid: line of /proc/<pid>/status; std::stoi skips the whitespace after the colon.
  // Returns -1 when the file cannot be read or has no such line.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("PPid:")) return std::stoi(line.substr(5));
  }
  return -1;
}

// A server run by an ordinary user keeps its token from that user's other
// processes (its own workspace shells among them): the command line no longer
// shows it, and environment, memory and descriptors are closed.
TEST(ServerBinary, TokensStayOutOfReachOfTheUsersOtherProcesses) {
  // Skipped where setpriv is missing, because both the server and the reader must run under
  // another account.
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  // mkdtemp creates a fresh private directory, and chmod 0777 opens it to the nobody account,
  // which uses it as its home.
  char pattern[] = "/tmp/velmora-private-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string home = pattern;
  ::chmod(home.c_str(), 0777);
  // The server and the reader run with the same uid and gid and no supplementary groups, so the
  // reader is an ordinary process of the server's own user.
  const std::vector<std::string> as_nobody = {"--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  const std::string kArgToken = "arg-secret-7f3a91";
  const std::string kEnvToken = "env-secret-c04e2d";
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
  };
  // The token reaches the command line in every form the two programs accept, while a different
  // token sits in the environment.
  const Case kCases[] = {
      {"velmora-server --token X", bin("velmora-server"), {"--bind", "127.0.0.1:0", "--token", kArgToken}},
      {"velmora-server --token=X", bin("velmora-server"), {"--token=" + kArgToken, "--bind", "127.0.0.1:0"}},
      {"velmora serve --token X", bin("velmora"), {"serve", "--token", kArgToken, "--bind=127.0.0.1:0"}},
      {"velmora --headless --token=X", bin("velmora"), {"--headless", "--bind", "127.0.0.1:0", "--token=" + kArgToken}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = as_nobody;
    args.push_back(c.program);
    args.insert(args.end(), c.args.begin(), c.args.end());
    ServerProcess server("/usr/bin/setpriv", args,
                         {"HOME=" + home, "XDG_DATA_HOME=" + home + "/data", "VELMORA_SERVER_TOKEN=" + kEnvToken});
    const auto port = server.port();
    ASSERT_NE(port, 0) << server.stderr_text();
    const auto created = http_exchange(
        port, http_request_text("POST", "/api/v1/terminals", "", "Authorization: Bearer " + kEnvToken + "\r\n"));
    // Creating a terminal with the environment token shows that this token, not the argument one,
    // is in force.
    ASSERT_EQ(created.status, 201) << created.body;
    const int shell = json::parse(created.body)["pid"].get<int>();
    // The shell's parent is the server process, whatever setpriv did before starting it.
    const int pid = parent_of(shell);
    ASSERT_GT(pid, 1);

    // What the workspace shell's user can read of its parent, the server.
    const std::string proc = "/proc/" + std::to_string(pid);
    std::vector<std::string> reader = as_nobody;
    // Prints the server's command line with control bytes made visible, its environment, its
    // descriptor links, the start of its memory map and the number of non-empty command-line
    // lines.
    reader.insert(reader.end(), {"/bin/sh", "-c",
                                 "cat -v " + proc + "/cmdline; echo; tail -c +1 " + proc + "/environ; ls -l " + proc +
                                     "/fd; cat " + proc + "/maps | head -c 64; grep -c . " + proc + "/cmdline"});
    const auto seen = run_process("/usr/bin/setpriv", reader);
    // Neither token may appear anywhere in what the reader saw.
    EXPECT_EQ(seen.out.find(kArgToken), std::string::npos) << seen.out;
    EXPECT_EQ(seen.out.find(kEnvToken), std::string::npos) << seen.out;
    // No descriptor link may show a socket to the reader.
    EXPECT_EQ(seen.out.find("socket:"), std::string::npos) << seen.out;
    EXPECT_NE(seen.out.find("--bind"), std::string::npos) << seen.out;  // the rest of the line stays readable
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(), 0);
  }
  // Removal errors are ignored so that cleanup never fails the test.
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
}

}  // namespace
}  // namespace velmora::server
