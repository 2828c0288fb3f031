// Whole-buffer writes through a real pipe, and the failure they report.
#include "common/fd_io.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "common/unique_fd.hpp"

namespace velmora::common {
namespace {

TEST(WriteAll, WritesPastAFullPipe) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd reading(fds[0]);
  UniqueFd writing(fds[1]);
  // Far larger than a pipe holds, so the writes come back short or block.
  std::string bytes(1 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  std::string received;
  std::thread reader([&] {
    char block[4096];
    for (;;) {
      const ssize_t got = ::read(reading.get(), block, sizeof block);
      if (got <= 0) break;
      received.append(block, static_cast<std::size_t>(got));
    }
  });
  const auto written = write_all(writing.get(), bytes, codes::kStorageError);
  writing.reset();
  reader.join();
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(received, bytes);
}

TEST(WriteAll, FailureCarriesTheCodeAndTheSystemError) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd reading(fds[0]);
  UniqueFd writing(fds[1]);
  // The read end cannot be written.
  const auto written = write_all(reading.get(), "x", codes::kStorageError);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), (AppError{"STORAGE_ERROR", "Bad file descriptor (os error 9)"}));
  EXPECT_EQ(written.error().os_error, EBADF);
  // Nothing to write is no write at all.
  EXPECT_TRUE(write_all(-1, "", codes::kStorageError));
}

}  // namespace
}  // namespace velmora::common
