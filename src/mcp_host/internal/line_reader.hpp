// Buffered reading of newline-delimited messages from a pipe or a socket.
#pragma once

#include <cstddef>
#include <limits>
#include <string>

namespace velmora::mcp_host::internal {

class LineReader {
 public:
  enum class Status { kLine, kEnd, kTooLong, kError };

  // Reads `fd` (not owned) in blocks of 8192 bytes; a line longer than `max_line`
  // bytes, line feed excluded, is refused as kTooLong.
  explicit LineReader(int fd, std::size_t max_line = std::numeric_limits<std::size_t>::max())
      : m_fd(fd), m_max_line(max_line) {}

  // The next line without its line feed. A last line that ends without one still
  // counts. kError leaves errno set by the failed read.
  [[nodiscard]] Status next(std::string& line);

 private:
  int m_fd;
  std::size_t m_max_line;
  std::string m_buffer;
  std::size_t m_scanned = 0;  // bytes at the front of m_buffer known to hold no line feed
};

}  // namespace velmora::mcp_host::internal
