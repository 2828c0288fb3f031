// CPU time and wake-ups of an idle velmora-server over a window (10 s by
// default), with no terminal and with 50, beside the floor: a `sleep` process
// measured over the same window. Goal: 0 ticks, like the floor. The server
// takes 127.0.0.1:47823 for MCP while it runs. Run by hand:
//   build/bin/bench_idle_cpu [seconds] [terminals]
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "support/socket_client.hpp"
#include "support/spawn.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmora;

// User plus system clock ticks of a whole process, from /proc/<pid>/stat.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name sits in parentheses and may itself hold spaces or ')', so the fields are
  // looked for after the last ')'; an empty or missing file has none and gives -1.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  // Skipping ') ' leaves the state as the first token, which is field 3 in the /proc/<pid>/stat
  // numbering.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  // Counts from 3 so the index matches the stat field number: 14 is utime and 15 is stime, both in
  // clock ticks, and the loop stops after 15.
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::stol(field);
    if (index == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

// Context switches per thread name ("voluntary + involuntary"): each is a wake-up.
std::map<std::string, long> wakeups_by_thread(pid_t pid) {
  std::map<std::string, long> wakeups;
  std::error_code error;
  // Each entry under task is one thread; the error_code overload gives an empty range instead of
  // throwing when the process is gone, so the map comes back empty.
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    std::ifstream status(task.path() / "status");
    std::string line;
    long switches = 0;
    while (std::getline(status, line)) {
      // The two prefixes are 24 and 27 characters long, and stol skips the whitespace before the
      // number; a thread that was preempted counts as well as one that slept.
      if (line.starts_with("voluntary_ctxt_switches:")) switches += std::stol(line.substr(24));
      if (line.starts_with("nonvoluntary_ctxt_switches:")) switches += std::stol(line.substr(27));
    }
    // The tid goes into the key because several threads can share a name, and the same key before
    // and after lets measure subtract per thread.
    wakeups[name + " (" + task.path().filename().string() + ")"] = switches;
  }
  return wakeups;
}

// Scans the server's stderr for its listening line and returns the captured port digits, or an
// empty string when the line does not come within 30 s or stderr ends or fails.
std::string read_stderr_until_listening(testing::Child& server) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const std::regex listening("listening on http://\\S+:(\\d+) \\(mode server\\)");
  std::smatch match;
  // The whole text is searched again each pass, so a line split across two reads still matches
  // once its rest arrives.
  while (!std::regex_search(text, match, listening) && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{server.err().get(), POLLIN, 0};
    // The 100 ms poll keeps the deadline checked even while the server writes nothing.
    if (::poll(&ready, 1, 100) <= 0) continue;
    char block[4096];
    const ssize_t got = ::read(server.err().get(), block, sizeof block);
    if (got <= 0) break;
    text.append(block, static_cast<std::size_t>(got));
  }
  // After a failed search the match is empty, so size() is 0 and the empty string signals failure;
  // on success group 1 holds the port.
  return match.size() > 1 ? match[1].str() : std::string();
}

void measure(int seconds, int terminals, const std::string& home) {
  // Port 0 lets the kernel pick the HTTP port, which is read back from stderr; HOME and
  // XDG_DATA_HOME point into the temporary directory.
  testing::Child server =
      testing::spawn_child(std::string(VELMORA_BIN_DIR) + "/velmora-server", {"--bind", "127.0.0.1:0"},
                           {"HOME=" + home, "XDG_DATA_HOME=" + home + "/data"},
                           {.in = testing::ChildStream::kDevNull, .out = testing::ChildStream::kDevNull});
  const std::string port_text = read_stderr_until_listening(server);
  if (port_text.empty()) {
    std::fprintf(stderr, "the server did not start\n");
    return;
  }
  const auto port = static_cast<std::uint16_t>(std::stoi(port_text));
  for (int i = 0; i < terminals; ++i) {
    // Each terminal gets a distinct id, idle0, idle1 and so on; a reply other than 201 is reported
    // but does not stop the run.
    const auto reply = testing::http_exchange(
        port, testing::http_request_text("POST", "/api/v1/terminals", "{\"id\":\"idle" + std::to_string(i) + "\"}"));
    if (reply.status != 201) std::fprintf(stderr, "terminal %d: status %d\n", i, reply.status);
  }
  // Let the shells print their prompts and the server settle.
  std::this_thread::sleep_for(std::chrono::seconds(3));

  // The sleep lasts five seconds longer than the window, so it is still alive for the second
  // reading.
  testing::Child floor = testing::spawn_child("sleep", {std::to_string(seconds + 5)}, {},
                                              {.in = testing::ChildStream::kDevNull,
                                               .out = testing::ChildStream::kDevNull,
                                               .err = testing::ChildStream::kDevNull});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const pid_t server_pid = [&] {
    // The Child keeps its pid private; the listening port's owner is this one child.
    std::ifstream in("/proc/self/task/" + std::to_string(::getpid()) + "/children");
    pid_t first = 0;
    in >> first;
    return first;
  }();
  // The last pid listed is taken as the sleep child, spawned after the server.
  const pid_t floor_pid = [&] {
    std::ifstream in("/proc/self/task/" + std::to_string(::getpid()) + "/children");
    pid_t pid = 0;
    pid_t last = 0;
    while (in >> pid) last = pid;
    return last;
  }();

  // Both processes are read just before and just after the same sleep, so the two tick counts
  // cover one window.
  const long server_before = cpu_ticks(server_pid);
  const long floor_before = cpu_ticks(floor_pid);
  const auto wakeups_before = wakeups_by_thread(server_pid);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const long server_ticks = cpu_ticks(server_pid) - server_before;
  const long floor_ticks = cpu_ticks(floor_pid) - floor_before;
  const auto wakeups_after = wakeups_by_thread(server_pid);

  long total_wakeups = 0;
  std::string busiest;
  long busiest_count = 0;
  // Iterates the threads alive at the end: a thread born during the window has no earlier entry
  // and counts from 0, and one that ended is left out.
  for (const auto& [thread, after] : wakeups_after) {
    const auto before = wakeups_before.find(thread);
    const long count = after - (before == wakeups_before.end() ? 0 : before->second);
    total_wakeups += count;
    // Strictly greater keeps the first thread in key order among equals; with no wake-ups at all
    // `busiest` stays empty and the "most in" part is not printed.
    if (count > busiest_count) {
      busiest_count = count;
      busiest = thread;
    }
  }
  std::printf(
      "%2d terminals, %d s idle: velmora-server %ld ticks, %ld wake-ups over %zu threads%s%s (%ld); "
      "floor (sleep) %ld ticks; ratio to the floor %s\n",
      terminals, seconds, server_ticks, total_wakeups, wakeups_after.size(), busiest.empty() ? "" : ", most in ",
      busiest.c_str(), busiest_count, floor_ticks,
      server_ticks == floor_ticks ? "1 (equal)" : (std::to_string(server_ticks) + " ticks above").c_str());
  // SIGINT and a bounded wait end this server before the next measure call starts another on the
  // same home.
  server.signal(SIGINT);
  (void)server.wait_for(std::chrono::seconds(30));
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for a non-numeric argument, so a bad value becomes a zero-second window or zero
  // terminals.
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int terminals = argc > 2 ? std::atoi(argv[2]) : 50;
  char pattern[] = "/tmp/velmora-idle-XXXXXX";
  // mkdtemp fills in the XXXXXX in place; the one directory serves as home for both runs and is
  // removed at the end.
  const std::string home = ::mkdtemp(pattern);
  // The run with no terminals comes first, as the server's own baseline.
  measure(seconds, 0, home);
  measure(seconds, terminals, home);
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return 0;
}
