// Linux: the process list from /proc/<pid>/stat (parent, session, controlling
// terminal); descriptors from /proc/<pid>/fd, read only for the processes that
// matter, since a full scan reads every descriptor of the machine.
#include "platform/socket_holder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "common/unique_fd.hpp"

namespace velmora::platform {
namespace {

struct ProcessRow {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t session = 0;
  long terminal = 0;  // tty_nr; 0 = none
};

std::optional<long> parse_number(std::string_view text) {
  long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A process that ended while the list was read is simply gone; any other
// failure (out of descriptors, say) leaves the list incomplete.
bool process_is_gone(int error) { return error == ENOENT || error == ESRCH; }

// "pid (comm) state ppid pgrp session tty_nr ...": comm may hold spaces and
// parentheses, so the fields are counted from its last ")".
std::optional<ProcessRow> read_process(pid_t pid) {
  const std::string path = fmt::format("/proc/{}/stat", pid);
  common::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::nullopt;
  std::array<char, 1024> buffer;
  const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
  if (got < 0) return std::nullopt;
  if (got == 0) {
    errno = ESRCH;
    return std::nullopt;
  }
  std::string_view text(buffer.data(), static_cast<std::size_t>(got));
  const auto close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  text.remove_prefix(close + 1);
  std::array<std::string_view, 5> fields;  // state ppid pgrp session tty_nr
  for (auto& field : fields) {
    const auto start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    text.remove_prefix(start);
    const auto end = text.find(' ');
    field = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  }
  const auto parent = parse_number(fields[1]);
  const auto session = parse_number(fields[3]);
  const auto terminal = parse_number(fields[4]);
  if (!parent || !session || !terminal) return std::nullopt;
  return ProcessRow{pid, static_cast<pid_t>(*parent), static_cast<pid_t>(*session), *terminal};
}

// Every process, or none when the list could not be read whole.
std::optional<std::vector<ProcessRow>> list_processes() {
  std::vector<ProcessRow> rows;
  DIR* proc = ::opendir("/proc");
  if (!proc) return std::nullopt;
  bool whole = true;
  while (const dirent* entry = ::readdir(proc)) {
    const auto pid = parse_number(entry->d_name);
    if (!pid || *pid <= 0) continue;
    errno = 0;
    if (auto row = read_process(static_cast<pid_t>(*pid))) {
      rows.push_back(*row);
    } else if (!process_is_gone(errno)) {
      whole = false;
      break;
    }
  }
  ::closedir(proc);
  if (!whole) return std::nullopt;
  return rows;
}

enum class Holds { kYes, kNo, kUnreadable };

Holds process_holds(pid_t pid, std::string_view link_text) {
  const std::string path = fmt::format("/proc/{}/fd", pid);
  DIR* fds = ::opendir(path.c_str());
  // A process that ended meanwhile holds nothing; one we may not look into might.
  if (!fds) return process_is_gone(errno) ? Holds::kNo : Holds::kUnreadable;
  Holds found = Holds::kNo;
  std::array<char, 64> target;
  while (const dirent* entry = ::readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    const ssize_t length = ::readlinkat(::dirfd(fds), entry->d_name, target.data(), target.size());
    if (length > 0 && std::string_view(target.data(), static_cast<std::size_t>(length)) == link_text) {
      found = Holds::kYes;
      break;
    }
  }
  ::closedir(fds);
  return found;
}

}  // namespace

bool socket_held_inside(std::uint64_t socket_inode, std::span<const pid_t> shells) {
  if (shells.empty()) return false;
  const auto listed = list_processes();
  // A process we could not see might be the sender.
  if (!listed) return true;
  const std::vector<ProcessRow>& rows = *listed;
  std::unordered_map<pid_t, const ProcessRow*> by_pid;
  for (const auto& row : rows) by_pid.emplace(row.pid, &row);

  std::unordered_set<pid_t> sessions;
  std::unordered_set<long> terminals;
  const std::unordered_set<pid_t> shell_pids(shells.begin(), shells.end());
  for (const pid_t shell : shells) {
    const auto found = by_pid.find(shell);
    if (found == by_pid.end()) continue;
    sessions.insert(found->second->session);
    if (found->second->terminal != 0) terminals.insert(found->second->terminal);
  }
  const pid_t self = ::getpid();
  const auto descends_from_shell = [&](const ProcessRow& row) {
    // Bounded: a parent loop cannot arise, but a list read while processes come and go may look like one.
    pid_t at = row.pid;
    for (int depth = 0; depth < 256 && at > 1; ++depth) {
      if (shell_pids.contains(at)) return true;
      const auto parent = by_pid.find(at);
      if (parent == by_pid.end()) return false;
      at = parent->second->parent;
    }
    return false;
  };
  const auto inside = [&](const ProcessRow& row) {
    return row.pid != self && (sessions.contains(row.session) ||
                               (row.terminal != 0 && terminals.contains(row.terminal)) || descends_from_shell(row));
  };

  const std::string link_text = fmt::format("socket:[{}]", socket_inode);
  bool unreadable_inside = false;
  for (const auto& row : rows) {
    if (!inside(row)) continue;
    const Holds holds = process_holds(row.pid, link_text);
    if (holds == Holds::kYes) return true;
    if (holds == Holds::kUnreadable) unreadable_inside = true;
  }
  if (!unreadable_inside) return false;
  // Only a holder found outside clears the request.
  for (const auto& row : rows) {
    if (row.pid == self || inside(row)) continue;
    if (process_holds(row.pid, link_text) == Holds::kYes) return false;
  }
  return true;
}

}  // namespace velmora::platform
