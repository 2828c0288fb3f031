// Linux readings of processors, load, memory and disk space, and the loopback
// port probe.
#include "platform/system_stats.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/text.hpp"
#include "common/unique_fd.hpp"

namespace velmora::platform {
namespace {

// Binary mode keeps the bytes as they are. Only a bad stream counts as failure, so an empty file
// gives an empty string.
std::optional<std::string> read_text_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// The C-locale white-space set, tested directly so that no locale applies.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// White-space-separated words of a line.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  // Each pass skips spaces, then takes one run of non-space. Trailing spaces leave i equal to
  // start, so no empty word is added: " 0.52  0.58\n" gives "0.52" and "0.58".
  while (i < text.size()) {
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_ascii_space(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// An unsigned decimal number with an optional leading '+', nothing else.
std::optional<std::uint64_t> parse_unsigned(std::string_view word) {
  // from_chars does not accept "+", so it is dropped first; "+" alone becomes empty and is
  // refused, and "-5" fails in from_chars.
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  // Text after the digits, as in "12kB", stops the parse early and is refused; a value past 2^64-1
  // gives result_out_of_range.
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> meminfo_value(std::string_view text, std::string_view label) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // The label carries its colon, so "MemTotal:" cannot match a longer name. A matching line
    // whose first word does not parse is skipped, and the scan goes on.
    if (!line.starts_with(label)) continue;
    auto words = words_of(line.substr(label.size()));
    if (words.empty()) continue;
    if (auto value = parse_unsigned(words.front())) return value;
  }
  return std::nullopt;
}

}  // namespace

std::string_view os_name() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "macos";
#elif defined(__FreeBSD__)
  return "freebsd";
#else
  return "unknown";
#endif
}

std::string_view arch_name() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__)
  return "powerpc64";
#elif defined(__s390x__)
  return "s390x";
#else
  return "unknown";
#endif
}

// The affinity mask can be narrower than the online processors. A cpu_set_t holds CPU_SETSIZE
// processors, so the call fails on larger machines and sysconf is used; 1 is the last fallback.
unsigned available_cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1u;
}

// "0.52 0.58 0.59 1/345 6789" gives "0.52 0.58 0.59"; fewer words give fewer, and empty text gives
// an empty string.
std::string load_average_from(std::string_view proc_loadavg) {
  auto words = words_of(proc_loadavg);
  std::string joined;
  for (std::size_t i = 0; i < words.size() && i < 3; ++i) {
    if (i > 0) joined.push_back(' ');
    joined.append(words[i]);
  }
  return joined;
}

std::string read_load_average(const std::filesystem::path& file) {
  auto text = read_text_file(file);
  return text ? load_average_from(*text) : std::string();
}

MemoryInfo memory_info_from(std::string_view proc_meminfo) {
  return MemoryInfo{meminfo_value(proc_meminfo, "MemTotal:"), meminfo_value(proc_meminfo, "MemAvailable:")};
}

MemoryInfo read_memory_info(const std::filesystem::path& file) {
  // An unreadable file reads as empty text, so both fields stay unset.
  return memory_info_from(read_text_file(file).value_or(std::string()));
}

std::optional<DiskSpace> read_disk_space(std::string_view directory) {
  // c_str would stop at a NUL and check a shorter path, so such text is refused.
  if (directory.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string text(directory);
  struct statvfs stats {};
  int result;
  do {
    result = ::statvfs(text.c_str(), &stats);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return std::nullopt;
  // f_frsize is the unit of f_blocks and f_bavail: 1000 blocks of 4096 bytes give 4096000.
  // f_bavail leaves out blocks reserved for root.
  return DiskSpace{static_cast<std::uint64_t>(stats.f_blocks) * stats.f_frsize,
                   static_cast<std::uint64_t>(stats.f_bavail) * stats.f_frsize};
}

bool loopback_port_open(std::uint16_t port, std::chrono::milliseconds limit) {
  // Non-blocking, so connect returns EINPROGRESS at once and poll bounds the wait.
  common::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A loopback connection may complete at once.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINPROGRESS) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The time left is worked out again after each EINTR, so retries never run past the deadline.
    // Under 1 ms left truncates to 0 and counts as timed out.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{fd.get(), POLLOUT, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // 0 means poll timed out.
    if (ready <= 0) return false;
    int error = 0;
    socklen_t length = sizeof error;
    // Writability only says the attempt ended. SO_ERROR tells whether it succeeded; it is
    // ECONNREFUSED, for example, when nothing listens.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    return error == 0;
  }
}

}  // namespace velmora::platform
