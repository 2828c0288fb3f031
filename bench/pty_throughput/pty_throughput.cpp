// Output throughput of a workspace terminal against the bare pseudo-terminal:
// the same prepared file is cat'ed through a plain posix_openpt + read loop,
// through a terminal session in this process, and end to end through a real
// velmora-server (a terminal created over its HTTP API); the bytes per second
// and the CPU time per MiB are compared with the bare loop's, same run.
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

double cpu_of(int who) {
  struct rusage usage {};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double cpu_now() { return cpu_of(RUSAGE_SELF); }
double main_thread_cpu() { return cpu_of(RUSAGE_THREAD); }

// The physical limit: cat on a fresh pseudo-terminal, read in 8192-byte reads.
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
  const double cpu_start = cpu_now();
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
  run.cpu_seconds = cpu_now() - cpu_start;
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

// The CPU time velmora-server itself used so far (its threads, not its children).
double process_cpu(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which ends at the last ')': state is field 3,
  // utime and stime are fields 14 and 15.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  for (int number = 3; number <= 15 && rest >> field; ++number) {
    if (number == 14) utime = std::stoull(field);
    if (number == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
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

// A terminal of a running velmora-server whose program is cat of the file,
// created over the HTTP API; timed from the request to the end of its output,
// with the server's own CPU time over that span.
Run server_run(const fs::path& shell, std::uint64_t bytes, const Server& server) {
  const double cpu_start = process_cpu(server.pid);
  const auto start = Clock::now();
  const std::string created =
      http(server.port, "POST", "/api/v1/terminals", "{\"id\":\"throughput\",\"shell\":\"" + shell.string() + "\"}");
  if (created.find(" 201 ") == std::string::npos) {
    std::fprintf(stderr, "create over HTTP failed: %s\n", created.c_str());
    std::exit(1);
  }
  // Polled at a low rate so that the polling itself costs the server little.
  for (;;) {
    const std::string view = http(server.port, "GET", "/api/v1/terminals");
    if (view.find("\"running\":false") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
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
  // Interleaved, so that every kind sees the same machine load.
  for (int round = 0; round < rounds; ++round) {
    bare.push_back(bare_loop(data));
    term.push_back(terminal_run(shell, cwd_events));
    served.push_back(server_run(shell, bare.back().bytes, server));
    std::printf(
        "round %d: bare %.1f MB/s (%llu bytes), in-process terminal %.1f MB/s (%llu bytes, %llu cwd events), "
        "server %.1f MB/s\n",
        round + 1, bare.back().rate() / 1e6, static_cast<unsigned long long>(bare.back().bytes),
        term.back().rate() / 1e6, static_cast<unsigned long long>(term.back().bytes),
        static_cast<unsigned long long>(cwd_events), served.back().rate() / 1e6);
  }
  stop_server(server);
  const auto best = [](const std::vector<Run>& runs) {
    return *std::max_element(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.rate() < b.rate(); });
  };
  const auto cpu_per_mib = [](const Run& run) {
    return run.cpu_seconds * 1000.0 / (static_cast<double>(run.bytes) / (1 << 20));
  };
  const Run best_bare = best(bare);
  const Run best_term = best(term);
  const Run best_served = best(served);
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("bare pty loop:       %8.1f MB/s  read loop cpu %.2f s for %.2f s (%.2f ms/MiB)\n",
              best_bare.rate() / 1e6, best_bare.cpu_seconds, best_bare.seconds, cpu_per_mib(best_bare));
  std::printf("in-process terminal: %8.1f MB/s  reader thread cpu %.2f s for %.2f s (%.2f ms/MiB)\n",
              best_term.rate() / 1e6, best_term.cpu_seconds, best_term.seconds, cpu_per_mib(best_term));
  std::printf("velmora-server:      %8.1f MB/s  server cpu %.2f s for %.2f s (%.2f ms/MiB)\n", best_served.rate() / 1e6,
              best_served.cpu_seconds, best_served.seconds, cpu_per_mib(best_served));
  std::printf("bytes per read: bare %.0f, in-process terminal %.0f, server %.0f\n",
              double(best_bare.bytes) / double(best_bare.chunks), double(best_term.bytes) / double(best_term.chunks),
              double(best_served.bytes) / double(std::max<std::uint64_t>(best_served.chunks, 1)));
  // Each round's three runs saw about the same load; the median of the
  // per-round ratios is steadier on a busy machine than best against best.
  const auto median_ratio = [&](const std::vector<Run>& runs, auto&& figure) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < runs.size(); ++i) ratios.push_back(figure(runs[i]) / figure(bare[i]));
    std::sort(ratios.begin(), ratios.end());
    return ratios[ratios.size() / 2];
  };
  const auto rate = [](const Run& run) { return run.rate(); };
  std::printf("best-of-%d ratio in-process terminal/bare: %.3f, server/bare: %.3f\n", rounds,
              best_term.rate() / best_bare.rate(), best_served.rate() / best_bare.rate());
  std::printf("median per-round ratio in-process terminal/bare: %.3f; cpu per MiB %.2fx\n", median_ratio(term, rate),
              median_ratio(term, cpu_per_mib));
  const double served_ratio = median_ratio(served, rate);
  const double served_cpu_ratio = median_ratio(served, cpu_per_mib);
  std::printf("median per-round ratio server/bare: %.3f (goal >= 0.8: %s); cpu per MiB %.2fx (goal <= 1.5x: %s)\n",
              served_ratio, served_ratio >= 0.8 ? "met" : "NOT met", served_cpu_ratio,
              served_cpu_ratio <= 1.5 ? "met" : "NOT met");
  std::printf("peak RSS of this process: %ld KiB\n", usage.ru_maxrss);
  fs::remove_all(dir);
  return 0;
}
