// Retained output with trimming on a character boundary.
#include "terminal/internal/output_buffer.hpp"

namespace velmora::terminal::internal {

std::uint64_t OutputBuffer::append(std::string_view chunk) {
  m_storage.append(chunk);
  m_total += chunk.size();
  ++m_seq;
  const std::size_t kept = m_storage.size() - m_begin;
  if (kept > kLimit) {
    // Drops the excess, then skips UTF-8 continuation bytes so the kept text starts on a
    // character, possibly keeping under kLimit bytes.
    std::size_t cut = m_begin + (kept - kLimit);
    while (cut < m_storage.size() && (static_cast<unsigned char>(m_storage[cut]) & 0xC0) == 0x80) ++cut;
    m_begin = cut;
    // The dead prefix is erased only once it reaches kLimit, keeping such copies rare.
    if (m_begin >= kLimit) {
      m_storage.erase(0, m_begin);
      m_begin = 0;
    }
  }
  return m_seq;
}

}  // namespace velmora::terminal::internal
