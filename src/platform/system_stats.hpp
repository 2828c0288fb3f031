// Readings of the machine for the system status tools: processors, load,
// memory, disk space, the loopback port probe, and the platform's names.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {

// The operating system and processor architecture this program was built for
// ("linux", "x86_64" / "aarch64" ...).
[[nodiscard]] std::string_view os_name();
[[nodiscard]] std::string_view arch_name();

// Processors this process may run on (its affinity mask), 1 when unknown.
[[nodiscard]] unsigned available_cpu_count();

// The first three white-space-separated words of a loadavg text, joined by
// single spaces.
[[nodiscard]] std::string load_average_from(std::string_view proc_loadavg);
// The same of /proc/loadavg; empty when it cannot be read.
[[nodiscard]] std::string read_load_average(const std::filesystem::path& file = "/proc/loadavg");

struct MemoryInfo {
  std::optional<std::uint64_t> total_kb;
  std::optional<std::uint64_t> available_kb;
};

// MemTotal and MemAvailable of a meminfo text: the first line with the label
// whose first word reads as an unsigned decimal number.
[[nodiscard]] MemoryInfo memory_info_from(std::string_view proc_meminfo);
[[nodiscard]] MemoryInfo read_memory_info(const std::filesystem::path& file = "/proc/meminfo");

struct DiskSpace {
  std::uint64_t total = 0;      // bytes
  std::uint64_t available = 0;  // bytes available to unprivileged users
};

// File-system statistics of a directory; none when they cannot be read
// (missing directory, NUL byte in the text).
[[nodiscard]] std::optional<DiskSpace> read_disk_space(std::string_view directory);

// Whether a TCP connection to 127.0.0.1:port is accepted within the limit. The
// connection is closed at once.
[[nodiscard]] bool loopback_port_open(std::uint16_t port, std::chrono::milliseconds limit);

}  // namespace velmora::platform
