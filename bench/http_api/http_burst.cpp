// 200 clients of GET /health at once against velmora-server, each opening a
// connection per request as the API wants, beside the same burst against a bare
// loopback responder in this process (accept, read the head, write a fixed
// reply: the floor of a connection and a request) in the same run. Goals:
// p99 under 50 ms, and the server's resident memory back within 2 MB of its
// idle figure 10 s after the burst. Run by hand, in a network namespace of its
// own (the server binds the fixed MCP port):
//   unshare --net sh -c 'ip link set lo up; build/bin/bench_http_burst [clients] [requests-each]'
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback/loopback.hpp"
#include "support/temp_home.hpp"

extern char** environ;

namespace {

using velmora::bench::BareResponder;
using velmora::bench::connect_loopback;
using velmora::bench::health_request;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Burst {
  std::vector<double> millis;
  int failed = 0;
};

Burst burst(std::uint16_t port, int clients, int each) {
  std::vector<std::vector<double>> per_client(static_cast<std::size_t>(clients));
  std::atomic<int> failed{0};
  std::latch go(clients + 1);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      go.arrive_and_wait();
      for (int i = 0; i < each; ++i) {
        if (auto ms = health_request(port)) {
          per_client[static_cast<std::size_t>(c)].push_back(*ms);
        } else {
          ++failed;
        }
      }
    });
  }
  go.arrive_and_wait();
  for (auto& thread : threads) thread.join();
  Burst result;
  for (const auto& samples : per_client) result.millis.insert(result.millis.end(), samples.begin(), samples.end());
  std::sort(result.millis.begin(), result.millis.end());
  result.failed = failed;
  return result;
}

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

void print(const char* name, const Burst& result) {
  std::printf("%-22s n=%-6zu p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms  failed %d\n", name, result.millis.size(),
              percentile(result.millis, 0.5), percentile(result.millis, 0.99),
              result.millis.empty() ? 0.0 : result.millis.back(), result.failed);
}

double resident_mb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

struct Server {
  pid_t pid = -1;
  std::uint16_t port = 0;
};

// Starts velmora-server on a free port and reads the port from its listening line.
Server start_server(std::string binary) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  std::string bind = "--bind=127.0.0.1:0";
  char* argv[] = {binary.data(), bind.data(), nullptr};
  Server server;
  if (posix_spawn(&server.pid, binary.c_str(), &actions, nullptr, argv, environ) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[512];
  constexpr std::string_view kListening = "listening on http://127.0.0.1:";
  while (text.find(kListening) == std::string::npos || text.find('\n', text.find(kListening)) == std::string::npos) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) {
      std::fprintf(stderr, "velmora-server did not start: %s\n", text.c_str());
      std::exit(1);
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);  // later log lines go nowhere; the server ignores the broken pipe
  server.port = static_cast<std::uint16_t>(std::atoi(text.c_str() + text.find(kListening) + kListening.size()));
  return server;
}

}  // namespace

int main(int argc, char** argv) {
  const int clients = argc > 1 ? std::atoi(argv[1]) : 200;
  const int each = argc > 2 ? std::atoi(argv[2]) : 20;
  const velmora::testing::TempHome home;
  const std::string binary = std::string(VELMORA_BIN_DIR) + "/velmora-server";
  const Server server = start_server(binary);

  (void)health_request(server.port);
  std::this_thread::sleep_for(1s);
  const double idle = resident_mb(server.pid);

  const BareResponder bare;
  (void)burst(bare.port, clients, 1);  // warm-up of the client side
  const Burst floor = burst(bare.port, clients, each);
  const Burst api = burst(server.port, clients, each);
  const double after = resident_mb(server.pid);
  std::this_thread::sleep_for(10s);
  const double later = resident_mb(server.pid);

  std::printf("%d clients at once, %d requests each, a connection per request:\n", clients, each);
  print("bare loopback responder", floor);
  print("velmora-server /health", api);
  std::printf("p99: %.2f ms (goal < 50 ms), %.2f x the bare responder\n", percentile(api.millis, 0.99),
              percentile(api.millis, 0.99) / std::max(percentile(floor.millis, 0.99), 1e-3));
  std::printf("server RSS: idle %.1f MB, after the burst %.1f MB, 10 s later %.1f MB: %+.1f MB over idle (goal <= 2)\n",
              idle, after, later, later - idle);

  ::kill(server.pid, SIGINT);
  int status = 0;
  ::waitpid(server.pid, &status, 0);
  return api.failed == 0 ? 0 : 1;
}
