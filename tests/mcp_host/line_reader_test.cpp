// Line splitting over a real pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "common/unique_fd.hpp"
#include "mcp_host/internal/line_reader.hpp"

namespace velmora::mcp_host::internal {
namespace {

using Status = LineReader::Status;

struct Read {
  Status status;
  std::string line;
};

std::vector<Read> read_all(const std::string& input, std::size_t max_line) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  common::UniqueFd reading(fds[0]);
  std::thread writer([fd = fds[1], input] {
    std::string_view rest = input;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
  });
  LineReader reader(reading.get(), max_line);
  std::vector<Read> reads;
  for (;;) {
    std::string line;
    const Status status = reader.next(line);
    reads.push_back({status, status == Status::kLine ? line : ""});
    if (status != Status::kLine) break;
  }
  reading.reset();
  writer.join();
  return reads;
}

TEST(LineReader, SplitsBoundsAndEnds) {
  struct Case {
    const char* name;
    std::string input;
    std::size_t max_line;
    std::vector<Read> expected;
  };
  const std::string big(20000, 'q');
  const Case kCases[] = {
      {"empty input", "", 10, {{Status::kEnd, ""}}},
      {"lines and an empty one",
       "a\n\nbc\n",
       10,
       {{Status::kLine, "a"}, {Status::kLine, ""}, {Status::kLine, "bc"}, {Status::kEnd, ""}}},
      {"last line without a line feed",
       "a\nlast",
       10,
       {{Status::kLine, "a"}, {Status::kLine, "last"}, {Status::kEnd, ""}}},
      {"carriage return kept for the caller to trim", "a\r\n", 10, {{Status::kLine, "a\r"}, {Status::kEnd, ""}}},
      {"line at the limit",
       "0123456789\nx\n",
       10,
       {{Status::kLine, "0123456789"}, {Status::kLine, "x"}, {Status::kEnd, ""}}},
      {"line over the limit", "ok\n01234567890\n", 10, {{Status::kLine, "ok"}, {Status::kTooLong, ""}}},
      {"over the limit without a line feed", "01234567890123", 10, {{Status::kTooLong, ""}}},
      {"lines longer than one read block",
       big + "\n" + big + "\n",
       1 << 20,
       {{Status::kLine, big}, {Status::kLine, big}, {Status::kEnd, ""}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto reads = read_all(c.input, c.max_line);
    ASSERT_EQ(reads.size(), c.expected.size());
    for (std::size_t i = 0; i < reads.size(); ++i) {
      EXPECT_EQ(reads[i].status, c.expected[i].status) << i;
      EXPECT_EQ(reads[i].line, c.expected[i].line) << i;
    }
  }
}

// Readers sharing a budget: a small line costs nothing, a long unfinished one
// is charged, one that would pass the budget is refused, and what a reader
// held returns to the budget when its line ends or the reader goes.
TEST(LineReaderBudget, UnfinishedLinesShareOneBound) {
  constexpr std::size_t kLimit = 1024 * 1024;
  LineBudget budget(kLimit);
  const auto pipe_with = [](const std::string& text) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    std::string_view rest = text;
    while (!rest.empty()) {
      const ssize_t n = ::write(fds[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::pair{common::UniqueFd(fds[0]), common::UniqueFd(fds[1])};
  };
  // The long lines are written from threads as they are read; a reader that
  // goes away ends its writer.
  const auto feed = [](int fd, std::string text) {
    return std::jthread([fd, text = std::move(text)] {
      std::string_view rest = text;
      while (!rest.empty()) {
        const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
    });
  };

  auto [small_read, small_write] = pipe_with("{\"id\":1}\n");
  LineReader small(small_read.get(), 8 * kLimit, &budget);
  std::string line;
  EXPECT_EQ(small.next(line), Status::kLine);
  EXPECT_EQ(line, "{\"id\":1}");
  EXPECT_EQ(budget.held(), 0u);

  {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    common::UniqueFd long_read(fds[0]);
    common::UniqueFd long_write(fds[1]);
    auto writer = feed(long_write.get(), std::string(600 * 1024, 'x') + "\n");
    auto reader = std::make_unique<LineReader>(long_read.get(), 8 * kLimit, &budget);
    EXPECT_EQ(reader->next(line), Status::kLine);
    EXPECT_EQ(line.size(), 600u * 1024);
    EXPECT_EQ(budget.held(), 0u);  // the ended line's room went back

    // An unfinished line that grows past the budget is refused.
    int more[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, more), 0);
    common::UniqueFd over_read(more[0]);
    common::UniqueFd over_write(more[1]);
    auto over_writer = feed(over_write.get(), std::string(2 * kLimit, 'y'));
    LineReader over(over_read.get(), 8 * kLimit, &budget);
    EXPECT_EQ(over.next(line), Status::kTooLong);
    EXPECT_LE(budget.held(), kLimit);
    EXPECT_GT(budget.held(), 0u);
    ::shutdown(over_read.get(), SHUT_RDWR);  // lets the writer thread end
  }
  EXPECT_EQ(budget.held(), 0u);  // every reader gave its room back
  // The small reader still works.
  ASSERT_EQ(::write(small_write.get(), "{\"id\":2}\n", 9), 9);
  EXPECT_EQ(small.next(line), Status::kLine);
  EXPECT_EQ(line, "{\"id\":2}");
}

}  // namespace
}  // namespace velmora::mcp_host::internal
