// GET /health requests per second through the real HTTP accept loop (each one a
// new connection whose peer owner is looked up) with an empty socket table and
// with thousands of TIME_WAIT rows, measured in the same run. TIME_WAIT rows
// belong to a network namespace: the empty-table server runs in a child process
// in a namespace of its own (loopback only), the full-table one here, in the
// namespace the rows were made in. Short rounds alternate between the two, so
// that both see the same machine load; the figure is each side's requests per
// second over all its rounds, and the goal a ratio of at least 0.9. Each request
// is split into the client's connect and the exchange after it, and the server's
// CPU time per request is read from the kernel's clocks, so that a slower server
// shows apart from a slower connect. Needs root (or unprivileged user
// namespaces) for the namespace. Run by hand:
//   build/bin/bench_peer_lookup [requests per round=50] [rounds=60] [time_wait rows=6500]
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/listener.hpp"
#include "platform/peer_uid.hpp"
#include "platform/socket_address.hpp"
#include "server/server.hpp"
#include "support/socket_client.hpp"
#include "support/temp_home.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace velmora;

const std::string kHealth = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

double micros_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

double cpu_seconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Rows of this namespace's /proc/net/tcp, and how many are in TIME_WAIT (06).
std::pair<long, long> tcp_rows() {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  long rows = 0;
  long time_wait = 0;
  while (std::getline(in, line)) {
    ++rows;
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "06") ++time_wait;
  }
  return {rows, time_wait};
}

// What one round of one side measured; sent from the child as raw bytes.
struct RoundFigures {
  double seconds = 0;        // wall time of the round
  int answered = 0;          // requests answered with 200
  double rate = 0;           // requests per second
  double connect_us = 0;     // median connect()
  double exchange_us = 0;    // median from the request sent to the reply's end
  double server_cpu_us = 0;  // server CPU time per request
  double lookup_us = 0;      // median owner lookup alone
  long rows = 0;             // rows in the table after the round
  long time_wait = 0;        // of which TIME_WAIT
  int failed = 0;
};

// One GET /health on a fresh connection. The client closes with a reset once
// the reply has ended, so that the bench itself leaves no TIME_WAIT rows in
// either table: the server has already closed, and its FIN_WAIT2 end goes away.
bool health_request(std::uint16_t port, double& connect_us, double& exchange_us) {
  common::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto start = Clock::now();
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  const auto connected = Clock::now();
  if (::send(socket.get(), kHealth.data(), kHealth.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kHealth.size())) {
    return false;
  }
  std::string reply;
  char block[1024];
  for (ssize_t got; (got = ::recv(socket.get(), block, sizeof block, 0)) > 0;) {
    reply.append(block, static_cast<std::size_t>(got));
  }
  const auto ended = Clock::now();
  const linger reset{1, 0};
  (void)::setsockopt(socket.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  connect_us = micros_between(start, connected);
  exchange_us = micros_between(connected, ended);
  return reply.starts_with("HTTP/1.1 200 ");
}

// The control API's accept loop on an ephemeral port of the calling process's
// namespace, with no token, so that every request has its owner looked up.
class HealthServer {
 public:
  HealthServer() {
    auto listener = platform::bind_tcp_listener(*platform::parse_socket_address("127.0.0.1:0"), 128);
    if (!listener) {
      std::fprintf(stderr, "bind failed\n");
      std::exit(1);
    }
    m_listener = std::move(*listener);
    (void)platform::set_nonblocking(m_listener.get(), true);
    port = platform::local_socket_address(m_listener.get())->port();
    m_stop = std::make_unique<platform::StopSignal>(std::move(*platform::StopSignal::create()));
    m_terminals = std::make_shared<terminal::TerminalManager>();
    auto context = std::make_shared<server::ServerContext>("", m_terminals, mcp_host::McpEndpoint{});
    m_thread = std::thread([this, context] { (void)server::run_control_listener(m_listener.get(), *m_stop, context); });
  }
  ~HealthServer() {
    m_stop->raise();
    m_thread.join();
  }
  HealthServer(const HealthServer&) = delete;
  HealthServer& operator=(const HealthServer&) = delete;

  // Sequential requests from this thread.
  RoundFigures round(int requests) const {
    RoundFigures figures;
    std::vector<double> connects;
    std::vector<double> exchanges;
    const double process_start = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double client_start = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    const auto start = Clock::now();
    for (int i = 0; i < requests; ++i) {
      double connect_us = 0;
      double exchange_us = 0;
      if (!health_request(port, connect_us, exchange_us)) {
        ++figures.failed;
        continue;
      }
      connects.push_back(connect_us);
      exchanges.push_back(exchange_us);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double client_cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - client_start;
    const double server_cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_start - client_cpu;
    figures.seconds = seconds;
    figures.answered = requests - figures.failed;
    figures.rate = static_cast<double>(figures.answered) / seconds;
    figures.connect_us = median(connects);
    figures.exchange_us = median(exchanges);
    figures.server_cpu_us = server_cpu * 1e6 / requests;
    std::tie(figures.rows, figures.time_wait) = tcp_rows();
    return figures;
  }

  // The median time of the owner lookup alone, on a connection to this server.
  double lookup_micros() const {
    testing::SocketClient client(port);
    std::vector<double> samples;
    for (int i = 0; i < 2000; ++i) {
      const auto start = Clock::now();
      (void)platform::tcp_peer_uid(client.fd());
      samples.push_back(micros_between(start, Clock::now()));
    }
    return median(samples);
  }

  std::uint16_t port = 0;

 private:
  common::UniqueFd m_listener;
  std::unique_ptr<platform::StopSignal> m_stop;
  std::shared_ptr<terminal::TerminalManager> m_terminals;
  std::thread m_thread;
};

// Leaves `count` client sockets in TIME_WAIT: the client closes first. The
// clients leave from 127.0.0.2, so the thousands of ports they hold for a minute
// never keep anyone from binding a fixed port on 127.0.0.1 (47821 to 47823 lie
// in the ephemeral range).
void fill_time_wait(int count) {
  auto listener = platform::bind_tcp_listener(*platform::parse_socket_address("127.0.0.1:0"), 1024);
  const auto address = *platform::local_socket_address(listener->get());
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_addr.s_addr = htonl(0x7F000002);
  for (int i = 0; i < count; ++i) {
    common::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!client || ::bind(client.get(), reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
        ::connect(client.get(), address.raw(), address.length) != 0) {
      std::fprintf(stderr, "connect failed after %d sockets\n", i);
      return;
    }
    common::UniqueFd accepted(::accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC));
    client.reset();
    char byte;
    (void)::recv(accepted.get(), &byte, 1, 0);  // sees the client's FIN
  }
}

bool write_whole(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size) == static_cast<ssize_t>(size);
}

bool read_whole(int fd, void* data, std::size_t size) { return ::read(fd, data, size) == static_cast<ssize_t>(size); }

void write_id_map(const char* file, const std::string& line) { std::ofstream(file) << line; }

// A network namespace of this process's own with its loopback up; a user
// namespace too when plain unsharing needs privileges this process lacks.
bool enter_empty_namespace() {
  if (::unshare(CLONE_NEWNET) != 0) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    write_id_map("/proc/self/setgroups", "deny");
    write_id_map("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n");
    write_id_map("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
  }
  common::UniqueFd any(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (!any || ::ioctl(any.get(), SIOCGIFFLAGS, &request) != 0) return false;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  return ::ioctl(any.get(), SIOCSIFFLAGS, &request) == 0;
}

// The child's side: commands in (a request count, 0 for the lookup cost, -1 to
// end), figures out.
[[noreturn]] void serve_rounds(int commands, int figures_out) {
  if (!enter_empty_namespace()) {
    std::fprintf(stderr, "could not enter a network namespace of its own (needs root or user namespaces)\n");
    ::_exit(2);
  }
  {
    const HealthServer server;
    for (int requests = 0; read_whole(commands, &requests, sizeof requests) && requests >= 0;) {
      RoundFigures figures;
      if (requests == 0) {
        figures.lookup_us = server.lookup_micros();
      } else {
        figures = server.round(requests);
      }
      if (!write_whole(figures_out, &figures, sizeof figures)) break;
    }
  }
  ::_exit(0);
}

class EmptyTableSide {
 public:
  EmptyTableSide() {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) std::exit(1);
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(to_child[1]);
      ::close(from_child[0]);
      serve_rounds(to_child[0], from_child[1]);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    m_commands.reset(to_child[1]);
    m_figures.reset(from_child[0]);
  }
  ~EmptyTableSide() {
    const int end = -1;
    (void)write_whole(m_commands.get(), &end, sizeof end);
    ::waitpid(m_pid, nullptr, 0);
  }
  EmptyTableSide(const EmptyTableSide&) = delete;
  EmptyTableSide& operator=(const EmptyTableSide&) = delete;

  RoundFigures ask(int requests) {
    RoundFigures figures;
    if (!write_whole(m_commands.get(), &requests, sizeof requests) ||
        !read_whole(m_figures.get(), &figures, sizeof figures)) {
      int status = 0;
      ::waitpid(m_pid, &status, 0);
      std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }
    return figures;
  }

 private:
  pid_t m_pid = -1;
  common::UniqueFd m_commands;
  common::UniqueFd m_figures;
};

}  // namespace

int main(int argc, char** argv) {
  const testing::TempHome home;
  const int requests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
  const int wanted_rows = argc > 3 ? std::atoi(argv[3]) : 6500;

  // Forked before this process starts any thread.
  EmptyTableSide empty;
  const HealthServer full;

  (void)empty.ask(300);  // warm-up
  (void)full.round(300);
  std::vector<RoundFigures> empties;
  std::vector<RoundFigures> fulls;
  std::vector<double> ratios;
  long fewest_rows = -1;
  for (int round = 0; round < rounds; ++round) {
    // TIME_WAIT rows last a minute: topped up before every round.
    if (const long present = tcp_rows().second; present < wanted_rows) {
      fill_time_wait(static_cast<int>(wanted_rows - present));
    }
    // Which side goes first alternates, so that a drift in load touches both alike.
    RoundFigures e;
    RoundFigures f;
    if (round % 2 == 0) {
      e = empty.ask(requests);
      f = full.round(requests);
    } else {
      f = full.round(requests);
      e = empty.ask(requests);
    }
    empties.push_back(e);
    fulls.push_back(f);
    ratios.push_back(f.rate / e.rate);
    fewest_rows = fewest_rows < 0 ? f.time_wait : std::min(fewest_rows, f.time_wait);
    if (e.failed != 0 || f.failed != 0)
      std::printf("round %d: %d + %d requests failed\n", round + 1, e.failed, f.failed);
  }
  const auto median_of = [](const std::vector<RoundFigures>& all, double RoundFigures::*member) {
    std::vector<double> values;
    for (const auto& figures : all) values.push_back(figures.*member);
    return median(std::move(values));
  };
  // Requests per second over all rounds of a side: the slow requests (a new
  // thread scheduled late on a busy machine) count as they do for a client.
  const auto overall_rate = [](const std::vector<RoundFigures>& all) {
    double seconds = 0;
    long answered = 0;
    for (const auto& figures : all) {
      seconds += figures.seconds;
      answered += figures.answered;
    }
    return static_cast<double>(answered) / seconds;
  };
  std::printf("%d alternating rounds of %d requests; TIME_WAIT rows: empty table %ld, full table at least %ld\n",
              rounds, requests, empties.back().time_wait, fewest_rows);
  std::printf("  %-11s %8s  %s\n", "", "req/s", "medians per round: req/s, connect, exchange, server CPU per request");
  for (const auto& [label, all] : {std::pair{"empty table", &empties}, std::pair{"full table", &fulls}}) {
    std::printf("  %-11s %8.0f  %6.0f req/s  %6.1f us  %6.1f us  %6.1f us\n", label, overall_rate(*all),
                median_of(*all, &RoundFigures::rate), median_of(*all, &RoundFigures::connect_us),
                median_of(*all, &RoundFigures::exchange_us), median_of(*all, &RoundFigures::server_cpu_us));
  }
  std::printf("owner lookup alone: empty table %.1f us, full table %.1f us (median of 2000)\n", empty.ask(0).lookup_us,
              full.lookup_micros());
  const double overall = overall_rate(fulls) / overall_rate(empties);
  std::printf("GET /health full/empty: %.2f over all rounds (goal >= 0.9: %s); median per-round ratio %.2f\n", overall,
              overall >= 0.9 ? "met" : "NOT met", median(ratios));
  return 0;
}
