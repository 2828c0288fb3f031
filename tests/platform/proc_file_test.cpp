// A held /proc file: every read shows the kernel's current text.
#include "platform/proc_file.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "common/ids.hpp"
#include "common/unique_fd.hpp"

namespace velmora::platform {
namespace {

// A socket bound to an abstract name shows as a row of /proc/net/unix.
common::UniqueFd bind_abstract_socket(const std::string& name) {
  common::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (!socket || ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) return {};
  return socket;
}

std::string fresh_read(const char* path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(HeldProcFile, EveryReadShowsTheCurrentTable) {
  HeldProcFile table("/proc/net/unix");
  const auto before = table.read();
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->starts_with("Num"));

  // Hundreds of rows make the table longer than one read block.
  const std::string prefix = common::generate_id("velmora-held-");
  std::vector<common::UniqueFd> sockets;
  for (int i = 0; i < 300; ++i) {
    sockets.push_back(bind_abstract_socket(prefix + "-" + std::to_string(i)));
    ASSERT_TRUE(sockets.back());
  }
  const auto during = table.read();
  ASSERT_TRUE(during);
  EXPECT_GT(during->size(), 4096u * 2);
  for (const int i : {0, 150, 299}) {
    EXPECT_NE(during->find("@" + prefix + "-" + std::to_string(i) + "\n"), std::string::npos) << i;
  }
  sockets.clear();
  const auto after = table.read();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->find(prefix), std::string::npos);
}

// Readers on several threads never move each other's place in the file.
TEST(HeldProcFile, ConcurrentReadersEachGetWholeText) {
  HeldProcFile routes("/proc/net/route");
  const std::string expected = fresh_read("/proc/net/route");
  std::vector<std::thread> readers;
  std::vector<int> whole(4, 0);
  for (std::size_t t = 0; t < whole.size(); ++t) {
    readers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (routes.read() == expected) ++whole[t];
      }
    });
  }
  for (auto& reader : readers) reader.join();
  for (const int count : whole) EXPECT_EQ(count, 200);
}

TEST(HeldProcFile, MissingFileIsNothingAndIsTriedAgain) {
  HeldProcFile missing("/proc/velmora-no-such-file");
  EXPECT_FALSE(missing.read());
  EXPECT_FALSE(missing.read());
}

}  // namespace
}  // namespace velmora::platform
