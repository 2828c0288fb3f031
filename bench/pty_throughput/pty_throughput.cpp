// Output throughput of a workspace terminal against the bare pseudo-terminal:
// the same prepared file is cat'ed through a plain posix_openpt + read loop,
// through a terminal session in this process, and end to end through a real
// velmora-server (a terminal created over its HTTP API); the bytes per second
// and the CPU time per MiB are compared with the bare loop's, same run: every
// round runs a bare loop, and each server run is compared with the mean of the
// bare loops just before and after it; the medians of those ratios are the
// figures. CPU times are read from the kernel's precise per-process clocks.
// velmora-server also listens for MCP on its fixed port; run the bench in a
// network namespace of its own so that it never holds that port:
//   unshare --net sh -c 'ip link set lo up && build/bin/pty_throughput'
// Usage: pty_throughput [megabytes=256] [rounds=5]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "terminal/terminal.hpp"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace velmora;

namespace {

// ASCII lines, multi-byte UTF-8 lines and now and then a working-directory report.
void write_data(const fs::path& path, std::size_t megabytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string lines[] = {
      "[build] compiling src/terminal/reader.cpp -> build/obj/reader.o (ok)\n",
      "test 412 of 900: PASS  0.003s  velmora::terminal::OutputBuffer\n",
      "\xc3\xa9t\xc3\xa9 \xe2\x82\xac 12,50 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xf0\x9f\x98\x80 na\xc3\xafve "
      "caf\xc3\xa9\n",
      "    at Object.<anonymous> (/home/user/project/node_modules/lib/index.js:42:17)\n",
  };
  std::mt19937 random(11);
  std::string block;
  std::size_t written = 0;
  const std::size_t target = megabytes << 20;
  std::size_t line_number = 0;
  while (written < target) {
    block.clear();
    while (block.size() < (1 << 20)) {
      if (++line_number % 500 == 0)
        block += "\x1b]7;file://host/home/user/project/dir%20" + std::to_string(line_number % 7) + "\a";
      block += lines[random() % 4];
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    written += block.size();
  }
}

struct Run {
  std::uint64_t bytes = 0;
  double seconds = 0;
  double cpu_seconds = 0;
  std::uint64_t chunks = 0;
  double rate() const { return static_cast<double>(bytes) / seconds; }
};

double seconds_of(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Precise CPU clocks (nanoseconds, not scheduler ticks): this process, this
// thread, and another process with all its threads, ended ones included.
double cpu_now() { return seconds_of(CLOCK_PROCESS_CPUTIME_ID); }
double main_thread_cpu() { return seconds_of(CLOCK_THREAD_CPUTIME_ID); }
double process_cpu(pid_t pid) {
  clockid_t clock{};
  if (clock_getcpuclockid(pid, &clock) != 0) return 0;
  return seconds_of(clock);
}

// The physical limit: cat on a fresh pseudo-terminal, read in 8192-byte reads;
// the CPU time is the reading thread's alone.
Run bare_loop(const fs::path& data) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  grantpt(master);
  unlockpt(master);
  char name[128];
  ptsname_r(master, name, sizeof name);
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  struct winsize size {};
  size.ws_row = 24;
  size.ws_col = 80;
  ioctl(master, TIOCSWINSZ, &size);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    execl("/bin/cat", "cat", data.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(slave);
  const double cpu_start = main_thread_cpu();
  Run run;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
      run.bytes += static_cast<std::uint64_t>(n);
      ++run.chunks;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.cpu_seconds = main_thread_cpu() - cpu_start;
  close(master);
  waitpid(pid, nullptr, 0);
  return run;
}

// A workspace terminal whose program is cat of the same file.
Run terminal_run(const fs::path& shell, std::uint64_t& cwd_events) {
  terminal::TerminalManager manager;
  std::atomic<std::uint64_t> seen{0};
  std::atomic<std::uint64_t> cwds{0};
  std::atomic<bool> exited{false};
  manager.install_sink([&](const terminal::TerminalEvent& event) {
    if (const auto* output = std::get_if<terminal::OutputEvent>(&event)) {
      seen.fetch_add(output->data.size(), std::memory_order_relaxed);
    } else if (std::holds_alternative<terminal::CwdEvent>(event)) {
      cwds.fetch_add(1, std::memory_order_relaxed);
    } else if (std::holds_alternative<terminal::ExitEvent>(event)) {
      exited.store(true);
    }
  });
  const double cpu_start = cpu_now();
  const double main_start = main_thread_cpu();
  const auto start = Clock::now();
  auto info = terminal::create_terminal(manager, {std::nullopt, std::nullopt, std::nullopt, shell.string()});
  if (!info) {
    std::fprintf(stderr, "create failed: %s\n", info.error().message.c_str());
    std::exit(1);
  }
  auto session = *terminal::find_terminal(manager, info->id);
  // Polled rather than waited on, so that this thread is not woken per chunk.
  while (session->running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  Run run;
  // The Exit event follows the end of the stream after a 20 ms grace for
  // reaping, which is not reading time.
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Everything but this waiting thread: the reader and the sink it calls.
  run.cpu_seconds = (cpu_now() - cpu_start) - (main_thread_cpu() - main_start);
  while (!exited.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  run.bytes = seen.load();
  run.chunks = terminal::snapshot_terminal(manager, info->id)->seq;
  cwd_events = cwds.load();
  return run;
}

// One HTTP/1.1 request on a fresh connection; the whole response, or "" on failure.
std::string http(int port, const std::string& method, const std::string& path, const std::string& body = {}) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string response;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                                "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[65536];
      for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) response.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  return response;
}

// velmora-server on an ephemeral HTTP port, its standard error in a file.
struct Server {
  pid_t pid = -1;
  int port = 0;
};

Server start_server(const fs::path& dir) {
  const std::string binary = std::string(VELMORA_BIN_DIR) + "/velmora-server";
  const fs::path log = dir / "server.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  char bind_flag[] = "--bind";
  char bind_address[] = "127.0.0.1:0";
  char* argv[] = {const_cast<char*>(binary.c_str()), bind_flag, bind_address, nullptr};
  Server server;
  if (posix_spawn(&server.pid, binary.c_str(), &actions, nullptr, argv, environ) != 0) {
    std::fprintf(stderr, "could not start %s\n", binary.c_str());
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  const std::string marker = "listening on http://127.0.0.1:";
  for (int attempt = 0; attempt < 2000 && server.port == 0; ++attempt) {
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (const auto at = text.find(marker); at != std::string::npos)
      server.port = std::atoi(text.c_str() + at + marker.size());
    if (server.port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (server.port == 0) {
    std::fprintf(stderr, "velmora-server did not listen (see %s)\n", log.c_str());
    kill(server.pid, SIGKILL);
    std::exit(1);
  }
  return server;
}

void stop_server(const Server& server) {
  kill(server.pid, SIGINT);
  waitpid(server.pid, nullptr, 0);
}

// Whether the process has ended: gone, or a zombie its parent has not reaped.
// Read with plain calls: the file can vanish between the open and the read.
bool process_ended(pid_t pid) {
  const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char text[512];
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return true;
  const std::string_view stat(text, static_cast<std::size_t>(got));
  const auto name_end = stat.rfind(')');
  return name_end == std::string_view::npos || name_end + 2 >= stat.size() || stat[name_end + 2] == 'Z';
}

// A terminal of a running velmora-server whose program is cat of the file,
// created over the HTTP API; timed from the request to the end of its output,
// with the server's own CPU time over that span. While cat runs, only /proc is
// watched: a request to the server would cost it a thread and a lookup.
Run server_run(const fs::path& shell, std::uint64_t bytes, const Server& server) {
  const double cpu_start = process_cpu(server.pid);
  const auto start = Clock::now();
  const std::string created =
      http(server.port, "POST", "/api/v1/terminals", "{\"id\":\"throughput\",\"shell\":\"" + shell.string() + "\"}");
  const auto pid_at = created.find("\"pid\":");
  if (created.find(" 201 ") == std::string::npos || pid_at == std::string::npos) {
    std::fprintf(stderr, "create over HTTP failed: %s\n", created.c_str());
    std::exit(1);
  }
  const auto shell_pid = static_cast<pid_t>(std::atoi(created.c_str() + pid_at + 6));
  while (!process_ended(shell_pid)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // cat has written everything; the reader drains what the terminal still holds.
  for (;;) {
    const std::string view = http(server.port, "GET", "/api/v1/terminals");
    if (view.find("\"running\":false") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Run run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.cpu_seconds = process_cpu(server.pid) - cpu_start;
  const std::string snapshot = http(server.port, "GET", "/api/v1/terminals/throughput");
  if (const auto at = snapshot.rfind("\"seq\":"); at != std::string::npos) {
    run.chunks = std::strtoull(snapshot.c_str() + at + 6, nullptr, 10);
  }
  run.bytes = bytes;  // the server keeps only the tail; the file is what went through
  (void)http(server.port, "DELETE", "/api/v1/terminals/throughput");
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 5);
  signal(SIGPIPE, SIG_IGN);

  char pattern[] = "/tmp/velmora-bench-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  const fs::path data = dir / "data.txt";
  const fs::path shell = dir / "cat-data";
  write_data(data, megabytes);
  {
    std::ofstream script(shell);
    script << "#!/bin/sh\nexec cat " << data.string() << "\n";
  }
  fs::permissions(shell, fs::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  setenv("HOME", dir.c_str(), 1);
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("SPDLOG_LEVEL", "warn", 1);
  std::printf("data: %zu MiB in %s\n", megabytes, data.c_str());

  const Server server = start_server(dir);
  std::vector<Run> bare;
  std::vector<Run> term;
  std::vector<Run> served;
  std::uint64_t cwd_events = 0;
  const auto cpu_per_mib = [](const Run& run) {
    return run.cpu_seconds * 1000.0 / (static_cast<double>(run.bytes) / (1 << 20));
  };
  // Interleaved, so that every kind sees the same machine load; the server's
  // run sits between two bare runs, and each round compares it with their mean.
  std::vector<double> served_rate_ratio;
  std::vector<double> served_cpu_ratio;
  std::vector<double> term_rate_ratio;
  std::vector<double> term_cpu_ratio;
  bare.push_back(bare_loop(data));
  for (int round = 0; round < rounds; ++round) {
    term.push_back(terminal_run(shell, cwd_events));
    served.push_back(server_run(shell, bare.back().bytes, server));
    bare.push_back(bare_loop(data));
    const Run& before = bare[bare.size() - 2];
    const Run& after = bare.back();
    const double bare_rate = (before.rate() + after.rate()) / 2;
    const double bare_cpu = (cpu_per_mib(before) + cpu_per_mib(after)) / 2;
    served_rate_ratio.push_back(served.back().rate() / bare_rate);
    served_cpu_ratio.push_back(cpu_per_mib(served.back()) / bare_cpu);
    term_rate_ratio.push_back(term.back().rate() / bare_rate);
    term_cpu_ratio.push_back(cpu_per_mib(term.back()) / bare_cpu);
    std::printf(
        "round %d: bare %6.1f MB/s %5.2f ms/MiB %6.0f bytes/read | in-process %6.1f MB/s %5.2f ms/MiB (%llu cwd "
        "events) | server %6.1f MB/s %5.2f ms/MiB %6.0f bytes/read | server/bare: rate %.2f, cpu %.2fx\n",
        round + 1, after.rate() / 1e6, cpu_per_mib(after),
        static_cast<double>(after.bytes) / static_cast<double>(std::max<std::uint64_t>(after.chunks, 1)),
        term.back().rate() / 1e6, cpu_per_mib(term.back()), static_cast<unsigned long long>(cwd_events),
        served.back().rate() / 1e6, cpu_per_mib(served.back()),
        static_cast<double>(served.back().bytes) /
            static_cast<double>(std::max<std::uint64_t>(served.back().chunks, 1)),
        served_rate_ratio.back(), served_cpu_ratio.back());
    std::fflush(stdout);
  }
  stop_server(server);
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
  };
  const auto figure_median = [&](const std::vector<Run>& runs, auto&& figure) {
    std::vector<double> values;
    for (const Run& run : runs) values.push_back(figure(run));
    return median(std::move(values));
  };
  const auto rate = [](const Run& run) { return run.rate() / 1e6; };
  std::printf("medians over %d rounds:\n", rounds);
  std::printf("  bare pty loop:       %7.1f MB/s  %5.2f ms CPU per MiB (the reading thread)\n",
              figure_median(bare, rate), figure_median(bare, cpu_per_mib));
  std::printf("  in-process terminal: %7.1f MB/s  %5.2f ms CPU per MiB (every thread but the waiting one)\n",
              figure_median(term, rate), figure_median(term, cpu_per_mib));
  std::printf("  velmora-server:      %7.1f MB/s  %5.2f ms CPU per MiB (the whole server process)\n",
              figure_median(served, rate), figure_median(served, cpu_per_mib));
  std::printf("median per-round ratio in-process terminal/bare: rate %.3f, cpu per MiB %.2fx\n",
              median(term_rate_ratio), median(term_cpu_ratio));
  const double served_ratio = median(served_rate_ratio);
  const double served_cpu = median(served_cpu_ratio);
  std::printf("median per-round ratio server/bare: rate %.3f (goal >= 0.8: %s); cpu per MiB %.2fx (goal <= 1.5x: %s)\n",
              served_ratio, served_ratio >= 0.8 ? "met" : "NOT met", served_cpu, served_cpu <= 1.5 ? "met" : "NOT met");
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak RSS of this process: %ld KiB\n", usage.ru_maxrss);
  fs::remove_all(dir);
  return 0;
}
