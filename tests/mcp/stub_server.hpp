// Test helper: the Node stub server of tests/mcp/servers as a saved server, and
// waits on files and processes that the stub and the client leave behind.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "storage/storage.hpp"
#include "support/files.hpp"
#include "support/paths.hpp"

namespace velmora::testing {

inline std::string stub_server_script() { return source_dir() + "/tests/mcp/servers/stub_server.js"; }

inline storage::SavedMcp stub_server(const std::vector<std::string>& flags, std::string id = "stub") {
  storage::SavedMcp saved;
  saved.id = std::move(id);
  saved.name = "stub";
  saved.command = "node";
  saved.args = {stub_server_script()};
  saved.args.insert(saved.args.end(), flags.begin(), flags.end());
  return saved;
}

// Polls `done` every 20 ms until it holds or `limit` passes; the machine may be slow.
template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// No such process any more: for our own child, that means it was reaped.
inline bool process_gone(pid_t pid) { return pid > 1 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// Ended, whether reaped yet or still a zombie: its descriptors are all closed.
inline bool process_ended(pid_t pid) {
  const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && stat.compare(close, 3, ") Z") == 0);
}

// The process id a stub wrote to `path`, waiting for the file.
inline std::optional<pid_t> read_pid_file(const std::filesystem::path& path) {
  std::optional<pid_t> pid;
  eventually([&] {
    const auto text = read_file(path);
    if (text.empty()) return false;
    pid = static_cast<pid_t>(std::stol(text));
    return true;
  });
  return pid;
}

inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// How many recorded lines hold `needle`.
inline std::size_t count_lines_with(const std::filesystem::path& path, const std::string& needle) {
  std::size_t count = 0;
  for (const auto& line : read_lines(path)) count += line.find(needle) != std::string::npos;
  return count;
}

}  // namespace velmora::testing
