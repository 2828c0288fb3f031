// Buffered reading of newline-delimited messages from a pipe or a socket.
#pragma once

#include <atomic>
#include <cstddef>
#include <limits>
#include <string>

namespace velmora::mcp_host::internal {

// The bytes that the readers sharing it may hold for lines not yet ended, past
// each reader's own small allowance. Safe to use from several threads at once.
class LineBudget {
 public:
  explicit LineBudget(std::size_t limit) : m_limit(limit) {}
  // Reserves `bytes`; false, and nothing reserved, when that would pass the limit.
  [[nodiscard]] bool take(std::size_t bytes);
  void give_back(std::size_t bytes) { m_held.fetch_sub(bytes); }
  [[nodiscard]] std::size_t held() const { return m_held.load(); }

 private:
  const std::size_t m_limit;
  std::atomic<std::size_t> m_held{0};
};

class LineReader {
 public:
  enum class Status { kLine, kEnd, kTooLong, kError };

  // Reads `fd` (not owned) in blocks of 8192 bytes; a line longer than `max_line`
  // bytes, line feed excluded, is refused as kTooLong.
  // With a budget, memory held past kOwnAllowance bytes is charged to it, and a
  // line that would pass it is refused as kTooLong as well. The budget outlives
  // the reader, which gives back what it holds when it goes.
  explicit LineReader(int fd, std::size_t max_line = std::numeric_limits<std::size_t>::max(),
                      LineBudget* budget = nullptr)
      : m_fd(fd), m_max_line(max_line), m_budget(budget) {}
  ~LineReader();
  LineReader(LineReader&& other) noexcept;
  LineReader& operator=(LineReader&&) = delete;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // What every reader holds without charging the budget: ordinary messages.
  static constexpr std::size_t kOwnAllowance = 64 * 1024;

  // The next line without its line feed. A last line that ends without one still
  // counts. kError leaves errno set by the failed read.
  [[nodiscard]] Status next(std::string& line);

 private:
  // Makes the buffer able to hold `size` bytes, charging the budget for it.
  [[nodiscard]] bool make_room(std::size_t size);
  // After a line was taken: a buffer grown for a long line is given back.
  void settle();

  int m_fd;
  std::size_t m_max_line;
  LineBudget* m_budget;
  std::size_t m_charged = 0;  // bytes of m_buffer's capacity charged to m_budget
  std::string m_buffer;
  std::size_t m_scanned = 0;  // bytes at the front of m_buffer known to hold no line feed
};

}  // namespace velmora::mcp_host::internal
