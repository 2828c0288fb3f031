// Load, memory and disk readings and the loopback port probe.
#include "platform/system_stats.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/unique_fd.hpp"

namespace velmora::platform {
namespace {

TEST(SystemStats, LoadIsTheFirstThreeWords) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view load;
  };
  // Words are split on any run of spaces or tabs and the first three are joined by single spaces;
  // fewer words give fewer, and empty text gives "".
  const Case kCases[] = {
      {"typical", "0.50 0.40 0.30 1/200 12345\n", "0.50 0.40 0.30"},
      {"extra spaces", "  0.50   0.40\t0.30  1/200", "0.50 0.40 0.30"},
      {"short", "0.50 0.40", "0.50 0.40"},
      {"empty", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(load_average_from(c.text), c.load);
  }
  // A file that cannot be read gives an empty string, not an error.
  EXPECT_EQ(read_load_average("/nonexistent/loadavg"), "");
}

TEST(SystemStats, MemoryValuesComeFromTheFirstLineThatReads) {
  struct Case {
    const char* name;
    std::string_view text;
    std::optional<std::uint64_t> total;
    std::optional<std::uint64_t> available;
  };
  // A value counts only from a line that starts with its label; digits may carry a leading '+' but
  // not '-'; a line whose value fails is skipped, so a later "MemTotal: 7" still gives 7; MemFree
  // is never used.
  const Case kCases[] = {
      {"typical", "MemTotal:       16384000 kB\nMemFree: 1 kB\nMemAvailable:    8000000 kB\n", 16384000, 8000000},
      {"plus sign", "MemTotal: +42 kB\n", 42, std::nullopt},
      {"unreadable line passed over", "MemTotal: lots kB\nMemTotal: 7 kB\n", 7, std::nullopt},
      {"negative does not read", "MemTotal: -5 kB\n", std::nullopt, std::nullopt},
      {"label must start the line", " MemTotal: 5 kB\n", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto info = memory_info_from(c.text);
    EXPECT_EQ(info.total_kb, c.total);
    EXPECT_EQ(info.available_kb, c.available);
  }
  auto missing = read_memory_info("/nonexistent/meminfo");
  EXPECT_FALSE(missing.total_kb.has_value());
  // With no argument the default source is read; any working system must report a nonzero total.
  auto real = read_memory_info();
  ASSERT_TRUE(real.total_kb.has_value());
  EXPECT_GT(*real.total_kb, 0u);
}

TEST(SystemStats, DiskSpaceOfADirectory) {
  auto here = read_disk_space(std::filesystem::temp_directory_path().string());
  ASSERT_TRUE(here.has_value());
  EXPECT_GT(here->total, 0u);
  EXPECT_LE(here->available, here->total);
  EXPECT_FALSE(read_disk_space("/nonexistent/velmora").has_value());
  // A 6-byte path with a NUL inside must fail; if it were cut at the NUL it would name "/tmp",
  // which exists.
  EXPECT_FALSE(read_disk_space(std::string("/tmp\0x", 6)).has_value());
}

TEST(SystemStats, ProcessorsAndNames) {
  // At least one processor must be usable, and the architecture must be one the code can name.
  EXPECT_GE(available_cpu_count(), 1u);
  EXPECT_EQ(os_name(), "linux");
  EXPECT_NE(arch_name(), "unknown");
}

TEST(SystemStats, LoopbackPortProbe) {
  common::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener.valid());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed port asks the kernel for a free one, which `getsockname` then reads back.
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const auto port = ntohs(address.sin_port);
  EXPECT_TRUE(loopback_port_open(port, std::chrono::milliseconds(2000)));

  // Once closed, nothing listens there: refused at once.
  listener.reset();
  // With the listener closed the connection is refused at once, so 200 ms is enough to get a false
  // answer.
  EXPECT_FALSE(loopback_port_open(port, std::chrono::milliseconds(200)));
}

}  // namespace
}  // namespace velmora::platform
