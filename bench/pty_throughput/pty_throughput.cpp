// Output throughput of a workspace terminal against the bare pseudo-terminal:
// the same prepared file is cat'ed through a plain posix_openpt + read loop and
// through a real terminal session, and the bytes per second seen are compared.
// Usage: pty_throughput [megabytes=256] [rounds=3]
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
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
#include <string>
#include <thread>
#include <vector>

#include "terminal/terminal.hpp"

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
      "\xc3\xa9t\xc3\xa9 \xe2\x82\xac 12,50 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xf0\x9f\x98\x80 na\xc3\xafve caf\xc3\xa9\n",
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
      if (++line_number % 500 == 0) block += "\x1b]7;file://host/home/user/project/dir%20" + std::to_string(line_number % 7) + "\a";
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

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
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
  std::printf("data: %zu MiB in %s\n", megabytes, data.c_str());

  std::vector<Run> bare;
  std::vector<Run> term;
  std::uint64_t cwd_events = 0;
  for (int round = 0; round < rounds; ++round) {
    bare.push_back(bare_loop(data));
    term.push_back(terminal_run(shell, cwd_events));
    std::printf("round %d: bare %.1f MB/s (%llu bytes), terminal %.1f MB/s (%llu bytes, %llu cwd events)\n", round + 1,
                bare.back().rate() / 1e6, static_cast<unsigned long long>(bare.back().bytes), term.back().rate() / 1e6,
                static_cast<unsigned long long>(term.back().bytes), static_cast<unsigned long long>(cwd_events));
  }
  const auto best = [](const std::vector<Run>& runs) {
    return *std::max_element(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.rate() < b.rate(); });
  };
  const Run best_bare = best(bare);
  const Run best_term = best(term);
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("bare pty loop:       %8.1f MB/s  read loop cpu %.2f s for %.2f s\n", best_bare.rate() / 1e6, best_bare.cpu_seconds,
              best_bare.seconds);
  std::printf("workspace terminal:  %8.1f MB/s  reader thread cpu %.2f s for %.2f s\n",
              best_term.rate() / 1e6, best_term.cpu_seconds, best_term.seconds);
  std::printf("bytes per read: bare %.0f, terminal %.0f\n", double(best_bare.bytes) / double(best_bare.chunks),
              double(best_term.bytes) / double(best_term.chunks));
  std::printf("ratio terminal/bare: %.3f\n", best_term.rate() / best_bare.rate());
  std::printf("peak RSS: %ld KiB\n", usage.ru_maxrss);
  fs::remove_all(dir);
  return 0;
}
