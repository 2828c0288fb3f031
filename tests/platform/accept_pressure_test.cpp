// Accepting with no descriptor left: the spare takes the connection, which is
// kept when room was made and refused at once otherwise.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/unique_fd.hpp"
#include "platform/accept_pressure.hpp"
#include "platform/socket_address.hpp"
#include "support/descriptor_limit.hpp"

namespace velmora::platform {
namespace {

using Outcome = AcceptUnderPressure::Outcome;
using testing::DescriptorLimit;

bool connect_to(int fd, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool closed_by_peer(int fd) { return testing::closed_by_peer(fd, 10000); }

TEST(AcceptUnderPressure, TakesConnectionsWithNoDescriptorLeft) {
  auto address = parse_socket_address("127.0.0.1:0");
  ASSERT_TRUE(address);
  auto listener = bind_tcp_listener(*address, 16);
  ASSERT_TRUE(listener);
  ASSERT_TRUE(set_nonblocking(listener->get(), true));
  const auto port = local_socket_address(listener->get())->port();
  AcceptUnderPressure acceptor;
  ASSERT_TRUE(acceptor.has_spare());
  common::UniqueFd refused_client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  common::UniqueFd kept_client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // What the caller can spare: closed to make room.
  common::UniqueFd spareable(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(refused_client && kept_client && spareable);

  // The next descriptor number is the one the limit starts at: none is left.
  const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(next);
  const DescriptorLimit limit(static_cast<rlim_t>(next));
  ASSERT_TRUE(limit.set());
  const auto no_room = [] { return false; };
  const auto close_spareable = [&] {
    spareable.reset();
    return true;
  };

  EXPECT_EQ(acceptor.accept(listener->get(), no_room).outcome, Outcome::kNone);

  ASSERT_TRUE(connect_to(refused_client.get(), port));
  {
    auto taken = acceptor.accept(listener->get(), no_room);
    EXPECT_EQ(taken.outcome, Outcome::kRefused);
    EXPECT_TRUE(taken.pressure);
    EXPECT_FALSE(taken.socket);
  }
  EXPECT_TRUE(closed_by_peer(refused_client.get()));
  EXPECT_TRUE(acceptor.has_spare());

  ASSERT_TRUE(connect_to(kept_client.get(), port));
  {
    auto taken = acceptor.accept(listener->get(), close_spareable);
    EXPECT_EQ(taken.outcome, Outcome::kAccepted);
    EXPECT_TRUE(taken.pressure);
    ASSERT_TRUE(taken.socket);
    EXPECT_FALSE(spareable);
    // The spare stays given up while the caller looks at the connection.
    EXPECT_FALSE(acceptor.has_spare());
    ASSERT_EQ(::send(taken.socket.get(), "x", 1, MSG_NOSIGNAL), 1);
    char byte = 0;
    EXPECT_EQ(::recv(kept_client.get(), &byte, 1, 0), 1);
    taken.socket.reset();
  }
  EXPECT_TRUE(acceptor.has_spare());
}

}  // namespace
}  // namespace velmora::platform
