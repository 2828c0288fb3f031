// Line splitting over read(2), retrying interrupted reads.
#include "mcp_host/internal/line_reader.hpp"

#include <unistd.h>

#include <cerrno>

namespace velmora::mcp_host::internal {
namespace {

constexpr std::size_t kReadBlock = 8192;

}  // namespace

LineReader::Status LineReader::next(std::string& line) {
  for (;;) {
    const auto feed = m_buffer.find('\n', m_scanned);
    if (feed != std::string::npos) {
      if (feed > m_max_line) return Status::kTooLong;
      line.assign(m_buffer, 0, feed);
      m_buffer.erase(0, feed + 1);
      m_scanned = 0;
      return Status::kLine;
    }
    m_scanned = m_buffer.size();
    if (m_buffer.size() > m_max_line) return Status::kTooLong;
    const std::size_t old_size = m_buffer.size();
    m_buffer.resize(old_size + kReadBlock);
    ssize_t got;
    do {
      got = ::read(m_fd, m_buffer.data() + old_size, kReadBlock);
    } while (got < 0 && errno == EINTR);
    const int saved_errno = errno;
    m_buffer.resize(old_size + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got > 0) continue;
    if (got < 0) {
      errno = saved_errno;
      return Status::kError;
    }
    if (m_buffer.empty()) return Status::kEnd;
    line = std::move(m_buffer);
    m_buffer.clear();
    m_scanned = 0;
    return Status::kLine;
  }
}

}  // namespace velmora::mcp_host::internal
