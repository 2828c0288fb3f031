// Line splitting over read(2), retrying interrupted reads.
#include "mcp_host/internal/line_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/free_memory.hpp"

namespace velmora::mcp_host::internal {
namespace {

// Every read asks for this many bytes, so the buffer is sized to hold them first, even for a short
// line.
constexpr std::size_t kReadBlock = 8192;

// Only capacity past the reader's own allowance is charged. For example, 100000 bytes is charged
// 34464, and 65536 or less is charged nothing.
std::size_t charge_for(std::size_t capacity) {
  return capacity > LineReader::kOwnAllowance ? capacity - LineReader::kOwnAllowance : 0;
}

}  // namespace

// The min keeps the subtraction from wrapping when held is already past the limit. For example,
// with a limit of 1000 and 900 held, taking 200 fails. A failed compare_exchange reloads held, so
// the check is redone against the latest value.
bool LineBudget::take(std::size_t bytes) {
  std::size_t held = m_held.load();
  do {
    if (bytes > m_limit - std::min(held, m_limit)) return false;
  } while (!m_held.compare_exchange_weak(held, held + bytes));
  return true;
}

// The buffer is freed before the charge goes back, so releasing free memory can include its block.
LineReader::~LineReader() {
  if (m_budget == nullptr || m_charged == 0) return;
  m_buffer = std::string();
  m_budget->give_back(m_charged);
  platform::release_free_memory();
}

// Zeroing the other's charge moves the charge with the buffer, so only one reader gives it back.
LineReader::LineReader(LineReader&& other) noexcept
    : m_fd(other.m_fd),
      m_max_line(other.m_max_line),
      m_budget(other.m_budget),
      m_charged(std::exchange(other.m_charged, 0)),
      m_buffer(std::move(other.m_buffer)),
      m_scanned(other.m_scanned) {}

// Only the growth past what is already charged is taken. For example, with 65536 charged and a
// capacity of 131072, another 0 is taken, since 131072 - 65536 = 65536. A refused charge becomes
// kTooLong in next.
bool LineReader::make_room(std::size_t size) {
  if (size <= m_buffer.capacity()) return true;
  // Doubling, as the string itself grows: what is charged is what is allocated.
  const std::size_t capacity = std::max(size, m_buffer.capacity() * 2);
  if (m_budget != nullptr) {
    const std::size_t charge = charge_for(capacity);
    if (charge > m_charged && !m_budget->take(charge - m_charged)) return false;
    if (charge > m_charged) m_charged = charge;
  }
  const std::size_t old_capacity = m_buffer.capacity();
  m_buffer.reserve(capacity);
  // The allocator would keep the block just left for later; as a line grows
  // those add up to as much again as the line.
  if (m_budget != nullptr && old_capacity > kOwnAllowance) platform::release_free_memory();
  return true;
}

void LineReader::settle() {
  // The buffer is shrunk only when what is left fits in half the allowance, so a short remainder
  // is not copied back and forth.
  if (m_budget == nullptr || m_charged == 0 || m_buffer.size() > kOwnAllowance / 2) return;
  m_buffer.shrink_to_fit();
  const std::size_t charge = charge_for(m_buffer.capacity());
  if (charge < m_charged) {
    m_budget->give_back(m_charged - charge);
    m_charged = charge;
    platform::release_free_memory();
  }
}

// m_scanned keeps each search from rescanning bytes already known to hold no line feed.
LineReader::Status LineReader::next(std::string& line) {
  for (;;) {
    const auto feed = m_buffer.find('\n', m_scanned);
    if (feed != std::string::npos) {
      if (feed > m_max_line) return Status::kTooLong;
      line.assign(m_buffer, 0, feed);
      m_buffer.erase(0, feed + 1);
      m_scanned = 0;
      settle();
      return Status::kLine;
    }
    m_scanned = m_buffer.size();
    if (m_buffer.size() > m_max_line) return Status::kTooLong;
    const std::size_t old_size = m_buffer.size();
    if (!make_room(old_size + kReadBlock)) return Status::kTooLong;
    m_buffer.resize(old_size + kReadBlock);
    ssize_t got;
    do {
      got = ::read(m_fd, m_buffer.data() + old_size, kReadBlock);
    } while (got < 0 && errno == EINTR);
    // errno is saved at once, so the resize that follows cannot change what kError reports.
    const int saved_errno = errno;
    m_buffer.resize(old_size + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got > 0) continue;
    if (got < 0) {
      errno = saved_errno;
      return Status::kError;
    }
    // At the end of the stream, unended bytes become the last line, and the whole charge goes back
    // with the moved-out buffer.
    if (m_buffer.empty()) return Status::kEnd;
    line = std::move(m_buffer);
    m_buffer = std::string();
    m_scanned = 0;
    if (m_budget != nullptr) m_budget->give_back(std::exchange(m_charged, 0));
    return Status::kLine;
  }
}

}  // namespace velmora::mcp_host::internal
