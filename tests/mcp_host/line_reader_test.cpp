// Line splitting over a real pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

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

}  // namespace
}  // namespace velmora::mcp_host::internal
