// The MCP endpoint of velmora-server under clients that hold what it has, each
// figure beside a floor measured in the same run:
//  1. 2,000 idle connections with the server's open-file limit at 1024: a normal
//     client's ping (connect, ping, reply) p99 before (the floor), during, after
//     the flood is in place and after it closes; the server's threads.
//  2. 40 clients x 8 MiB without a line end: the server's resident memory idle
//     (the floor), at its peak and 5 s after they close, and a 1 MiB
//     velmora_fs_write from another client all along.
//  3. 12 sessions racing velmora_workspace_lock on one workspace, 200 rounds:
//     rounds with exactly one holder, and a round's time beside a ping's.
// Goals: p99 under 100 ms after the flood; peak under 128 MiB and back within
// 32 MiB of idle; one holder every round. Run by hand, in a network namespace
// of its own (the server binds the fixed MCP port):
//   unshare --net sh -c 'ip link set lo up; build/bin/bench_mcp_pressure'
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback/loopback.hpp"
#include "support/spawn.hpp"
#include "support/temp_home.hpp"

namespace {

using velmora::bench::connect_loopback;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using velmora::testing::Child;

// Every client here connects to this fixed MCP port, while the server's HTTP port is left to the
// kernel.
constexpr std::uint16_t kMcpPort = 47823;
// A JSON-RPC ping ending in a line feed, since requests on this endpoint are one per line.
const std::string kPing = "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}\n";

// Loops because send may take only part of the buffer; MSG_NOSIGNAL turns a closed peer into a
// false return instead of SIGPIPE.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Returns the next line with its line feed kept; bytes after it stay in `pending` for the next
// call, so each connection must keep passing the same string.
std::optional<std::string> read_line(int fd, std::string& pending, int timeout_ms = 30000) {
  for (;;) {
    if (const auto feed = pending.find('\n'); feed != std::string::npos) {
      std::string line = pending.substr(0, feed + 1);
      pending.erase(0, feed + 1);
      return line;
    }
    pollfd ready{fd, POLLIN, 0};
    // The timeout applies to each wait for data, not to the whole line; a timeout, end of stream
    // or an error all give none.
    if (::poll(&ready, 1, timeout_ms) <= 0) return std::nullopt;
    char buffer[65536];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    pending.append(buffer, static_cast<std::size_t>(got));
  }
}

// One request on its own connection: microseconds, or none when it failed.
std::optional<double> fresh_ping() {
  // The clock starts before connect, so the figure covers the handshake, the request and the
  // reply, as a new client would see them.
  const auto start = Clock::now();
  const int fd = connect_loopback(kMcpPort);
  if (fd < 0) return std::nullopt;
  std::string pending;
  const bool ok = send_all(fd, kPing) && read_line(fd, pending).has_value();
  ::close(fd);
  if (!ok) return std::nullopt;
  // Read after close, so closing the socket is inside the figure too.
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// `micros` holds successful timings in microseconds; `failed` counts the attempts that gave none.
struct Sample {
  std::vector<double> micros;
  int failed = 0;
};

// Runs `count` pings one after another and sorts the timings, which percentile needs.
Sample pings(int count, std::chrono::milliseconds gap = 0ms) {
  Sample sample;
  for (int i = 0; i < count; ++i) {
    if (auto micros = fresh_ping()) {
      sample.micros.push_back(*micros);
    } else {
      ++sample.failed;
    }
    if (gap.count() > 0) std::this_thread::sleep_for(gap);
  }
  std::sort(sample.micros.begin(), sample.micros.end());
  return sample;
}

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  // The index is floor(p x n) clamped to the last element: with 300 samples p=0.99 picks index 297
  // and p=0.5 picks 150; an empty sample gives 0.
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

void report(const char* name, const Sample& sample, double floor_p99) {
  const double p99 = percentile(sample.micros, 0.99);
  // Microseconds are divided by 1000 to print milliseconds; the floor ratio prints as 0 when the
  // floor p99 is 0.
  std::printf("  %-34s n=%-5zu failed=%-4d p50=%8.2f ms  p99=%8.2f ms  (%.1fx floor p99)\n", name, sample.micros.size(),
              sample.failed, percentile(sample.micros, 0.50) / 1000, p99 / 1000, floor_p99 > 0 ? p99 / floor_p99 : 0);
}

// A field of /proc/<pid>/status in kB (VmRSS, VmHWM) or as a count (Threads).
long status_field(pid_t pid, std::string_view name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon check keeps a name from matching a longer field that starts with it; stol skips
    // the spaces and stops at the " kB" suffix.
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
      return std::stol(line.substr(name.size() + 1));
    }
  }
  // -1 when the field is absent or the file cannot be read, as after the process has exited.
  return -1;
}

void set_soft_descriptor_limit(rlim_t soft) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // Only the soft limit moves, clamped to the hard limit, so this process can raise it again
  // later.
  limit.rlim_cur = std::min(soft, limit.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// velmora-server in `directory`, with the open-file limit it inherits set to
// `descriptor_limit`, once its MCP port answers.
struct Server {
  Child child;
};

// The child inherits the open-file limit at spawn, so this process's soft limit is lowered around
// spawn_child and restored right after.
std::optional<Server> start_server(const std::string& directory, rlim_t descriptor_limit) {
  rlimit saved{};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  set_soft_descriptor_limit(descriptor_limit);
  velmora::testing::SpawnOptions options;
  options.in = velmora::testing::ChildStream::kDevNull;
  options.out = velmora::testing::ChildStream::kDevNull;
  options.err = velmora::testing::ChildStream::kDevNull;
  options.cwd = directory;
  Server server;
  server.child =
      velmora::testing::spawn_child(VELMORA_BIN_DIR "/velmora-server", {"--bind", "127.0.0.1:0"}, {}, options);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  if (!server.child.started()) return std::nullopt;
  // Waits up to 500 x 10 ms = 5 s for the MCP port to accept a connection; the probe connection is
  // closed at once.
  for (int i = 0; i < 500; ++i) {
    if (const int fd = connect_loopback(kMcpPort); fd >= 0) {
      ::close(fd);
      return server;
    }
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

void idle_flood() {
  std::printf("1. 2000 idle MCP connections, server open-file limit 1024\n");
  const velmora::testing::TempHome home;
  auto server = start_server(home.root().string(), 1024);
  if (!server) {
    std::printf("  server did not start\n");
    return;
  }
  const pid_t pid = server->child.pid();
  // The floor is taken on the same server before any idle connection exists and is reported
  // against itself, so its ratio reads 1.0x.
  const Sample floor = pings(300);
  report("floor (no idle connections)", floor, percentile(floor.micros, 0.99));
  const double floor_p99 = percentile(floor.micros, 0.99);

  std::vector<int> idle;
  std::atomic<bool> flooding{true};
  // Only the flood thread appends to `idle` until it clears `flooding`; the main thread reads the
  // vector only after join.
  std::thread flood([&] {
    for (int i = 0; i < 2000; ++i) {
      const int fd = connect_loopback(kMcpPort);
      if (fd >= 0) idle.push_back(fd);
    }
    flooding = false;
  });
  Sample during;
  // Pings run back to back while the flood lasts, so this sample's size depends on how long the
  // 2000 connects take.
  while (flooding.load()) {
    if (auto micros = fresh_ping()) {
      during.micros.push_back(*micros);
    } else {
      ++during.failed;
    }
  }
  flood.join();
  std::sort(during.micros.begin(), during.micros.end());
  report("during the flood", during, floor_p99);
  report("flood in place", pings(300), floor_p99);
  // Threads is read from /proc while the idle connections are still open; try_wait reporting an
  // exit prints "no".
  std::printf("  idle connections opened: %zu; server alive: %s; server threads: %ld\n", idle.size(),
              server->child.try_wait() ? "no" : "yes", status_field(pid, "Threads"));
  for (const int fd : idle) ::close(fd);
  // Half a second passes after the closes before the next 300 pings.
  std::this_thread::sleep_for(500ms);
  report("after they closed", pings(300), floor_p99);
  std::printf("  server alive: %s; server threads: %ld\n", server->child.try_wait() ? "no" : "yes",
              status_field(pid, "Threads"));
}

void line_memory() {
  std::printf("2. 40 clients x 8 MiB without a line end, a 1 MiB fs_write beside them\n");
  const velmora::testing::TempHome home;
  std::filesystem::create_directories(home.data_dir());
  // Written into the data directory before start_server, so it is in place when the server starts.
  std::ofstream(home.data_dir() / "settings.json") << R"({"aiPermission":"full-control"})";
  const std::string root = (home.root() / "work").string();
  std::filesystem::create_directories(root);
  auto server = start_server(root, 1024);
  if (!server) {
    std::printf("  server did not start\n");
    return;
  }
  const pid_t pid = server->child.pid();
  // Warm the server up with one write so the idle figure includes what any write leaves.
  const std::string content(1024 * 1024, 'a');
  std::atomic<int> writes_ok{0};
  std::atomic<int> writes_failed{0};
  // Sends one velmora_fs_write of `content` to big.txt in the work directory on the shared writer
  // connection; only a reply carrying "isError":false counts as a success, and a failed reply
  // prints its first 200 characters.
  const auto write_once = [&](int fd, std::string& pending, int id) {
    const std::string request = "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
                                ",\"method\":\"tools/call\",\"params\":{\"name\":\"velmora_fs_write\",\"arguments\":{"
                                "\"directory\":\"" +
                                root + "\",\"path\":\"big.txt\",\"content\":\"" + content + "\"}}}\n";
    const auto reply = send_all(fd, request) ? read_line(fd, pending, 60000) : std::nullopt;
    if (reply && reply->find("\"isError\":false") != std::string::npos) {
      writes_ok.fetch_add(1);
    } else {
      writes_failed.fetch_add(1);
      if (reply) std::printf("  write failed: %.200s\n", reply->c_str());
    }
  };
  const int writer = connect_loopback(kMcpPort);
  std::string pending;
  write_once(writer, pending, 0);
  // The second of rest comes between the warm-up write and the idle resident-size reading.
  std::this_thread::sleep_for(1s);
  const long idle_kb = status_field(pid, "VmRSS");

  std::atomic<bool> holding{true};
  std::vector<std::thread> hogs;
  // Each hog sends 32 chunks of 256 KiB, 8 MiB in all, with no line feed, so none of its bytes
  // ever form a complete request line.
  const std::string chunk(256 * 1024, 'x');
  for (int h = 0; h < 40; ++h) {
    hogs.emplace_back([&] {
      const int fd = connect_loopback(kMcpPort);
      if (fd < 0) return;
      // Stops early when a send fails, as when the server closes the connection.
      for (int c = 0; c < 32 && send_all(fd, chunk); ++c) {
      }
      while (holding.load()) std::this_thread::sleep_for(10ms);
      ::close(fd);
    });
  }
  // The ten writes run while the hogs are sending or holding their connections open.
  for (int i = 1; i <= 10; ++i) write_once(writer, pending, i);
  holding = false;
  for (auto& hog : hogs) hog.join();
  // VmHWM is the peak resident size over the process's life, so it catches a peak between samples.
  const long peak_kb = status_field(pid, "VmHWM");
  // Five seconds after the hogs closed, VmRSS shows how much of the peak remains.
  std::this_thread::sleep_for(5s);
  const long after_kb = status_field(pid, "VmRSS");
  // A last write, id 99, after the hogs are gone; it only adds to the success counts.
  write_once(writer, pending, 99);
  ::close(writer);
  std::printf("  resident: idle %.1f MiB (floor), peak %.1f MiB (%.1fx), 5 s after %.1f MiB (+%.1f MiB over idle)\n",
              idle_kb / 1024.0, peak_kb / 1024.0, idle_kb > 0 ? double(peak_kb) / double(idle_kb) : 0,
              after_kb / 1024.0, (after_kb - idle_kb) / 1024.0);
  // The counts cover twelve writes: ids 0, 1 to 10 and 99.
  std::printf("  1 MiB writes: %d succeeded, %d failed\n", writes_ok.load(), writes_failed.load());
}

void lock_race() {
  std::printf("3. 12 sessions racing velmora_workspace_lock, 200 rounds\n");
  const velmora::testing::TempHome home;
  std::filesystem::create_directories(home.data_dir());
  std::ofstream(home.data_dir() / "settings.json") << R"({"aiPermission":"full-control"})";
  auto server = start_server(home.root().string(), 1024);
  if (!server) {
    std::printf("  server did not start\n");
    return;
  }
  constexpr int kSessions = 12;
  constexpr int kRounds = 200;
  struct Session {
    int fd = -1;
    std::string pending;
  };
  std::vector<Session> sessions(kSessions);
  for (auto& session : sessions) {
    // Each session is a long-lived connection that sends initialize once and reads its reply
    // before the race begins.
    session.fd = connect_loopback(kMcpPort);
    (void)send_all(session.fd, "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{}}\n");
    (void)read_line(session.fd, session.pending);
  }
  // The floor uses fresh connections rather than the sessions, and only its p50 is printed beside
  // the rounds.
  const Sample floor = pings(300);
  const std::string lock =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"velmora_workspace_lock\","
      "\"arguments\":{\"workspace_id\":\"ws_bench\"}}}\n";
  const std::string unlock =
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"velmora_workspace_unlock\","
      "\"arguments\":{\"workspace_id\":\"ws_bench\"}}}\n";
  // `ready` counts threads waiting for the next round, `started` holds the round released (-1
  // before the first), and `finished` counts lock replies in the current round.
  std::atomic<int> ready{0};
  std::atomic<int> started{-1};
  std::atomic<int> finished{0};
  // Each thread writes only its own slot, before its finished.fetch_add; the coordinator reads
  // them only after seeing all twelve, which orders the writes before the reads.
  std::vector<int> held(kSessions, 0);
  int one_holder = 0;
  std::vector<double> round_micros;
  std::vector<std::thread> threads;
  for (int s = 0; s < kSessions; ++s) {
    threads.emplace_back([&, s] {
      for (int round = 0; round < kRounds; ++round) {
        // Announces readiness, then spins until the coordinator publishes this round, so the
        // twelve lock requests leave as close together as the threads allow.
        ready.fetch_add(1);
        while (started.load() < round) std::this_thread::yield();
        const auto reply =
            send_all(sessions[s].fd, lock) ? read_line(sessions[s].fd, sessions[s].pending) : std::nullopt;
        // A reply with "isError":false counts as holding the lock; a missing reply or an error
        // counts as not holding.
        held[s] = reply && reply->find("\"isError\":false") != std::string::npos;
        // After counting itself, the thread spins until the coordinator resets `finished` to 0, so
        // it cannot re-enter `ready` while the unlocks run on its connection.
        finished.fetch_add(1);
        while (started.load() == round && finished.load() != 0) std::this_thread::yield();
      }
    });
  }
  // Each round: wait for all twelve to be ready, reset `ready`, publish the round, wait for twelve
  // replies, time it, unlock every holder on its own session, then reset `finished` to release the
  // threads.
  for (int round = 0; round < kRounds; ++round) {
    while (ready.load() < kSessions) std::this_thread::yield();
    // Reset before `started` is set; threads add to it again only after `finished` returns to 0,
    // so the count starts clean for the next round.
    ready = 0;
    // The round time runs from the release to the last lock reply and leaves out the unlocks.
    const auto start = Clock::now();
    started = round;
    while (finished.load() < kSessions) std::this_thread::yield();
    round_micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    int holders = 0;
    // The unlock goes over the holder's own session; its thread is spinning, not reading, so the
    // main thread can use that session's pending buffer.
    for (int s = 0; s < kSessions; ++s) {
      if (!held[s]) continue;
      ++holders;
      (void)send_all(sessions[s].fd, unlock);
      (void)read_line(sessions[s].fd, sessions[s].pending);
    }
    // Zero holders or more than one both leave the round uncounted.
    if (holders == 1) ++one_holder;
    finished = 0;
  }
  for (auto& thread : threads) thread.join();
  for (auto& session : sessions) ::close(session.fd);
  std::sort(round_micros.begin(), round_micros.end());
  std::printf("  rounds with exactly one holder: %d of %d\n", one_holder, kRounds);
  std::printf("  round p50=%.2f ms p99=%.2f ms beside a fresh ping p50=%.2f ms (floor)\n",
              percentile(round_micros, 0.5) / 1000, percentile(round_micros, 0.99) / 1000,
              percentile(floor.micros, 0.5) / 1000);
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  // The clients here need more descriptors than the server they measure gets.
  set_soft_descriptor_limit(65536);
  // The three scenarios run one after another, each with its own server in a fresh TempHome, since
  // all of them need the fixed MCP port.
  idle_flood();
  line_memory();
  lock_race();
  return 0;
}
