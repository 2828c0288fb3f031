// The retained output of a terminal: the last 262,144 bytes on a character
// boundary, the chunk count, and absolute positions in the whole stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::terminal::internal {

class OutputBuffer {
 public:
  static constexpr std::size_t kLimit = 262144;

  // Appends one chunk (valid UTF-8), trims, and returns the chunk's seq.
  std::uint64_t append(std::string_view chunk);

  [[nodiscard]] std::string_view text() const { return std::string_view(m_storage).substr(m_begin); }
  [[nodiscard]] std::uint64_t seq() const { return m_seq; }
  // Bytes ever appended; the end position of text().
  [[nodiscard]] std::uint64_t total_bytes() const { return m_total; }
  // Bytes trimmed away; the start position of text().
  [[nodiscard]] std::uint64_t trimmed_bytes() const { return m_total - (m_storage.size() - m_begin); }

 private:
  // Trimmed bytes stay at the front of m_storage until they outweigh the kept
  // text, so trimming costs amortised constant time per byte.
  std::string m_storage;
  std::size_t m_begin = 0;
  std::uint64_t m_seq = 0;
  std::uint64_t m_total = 0;
};

}  // namespace velmora::terminal::internal
