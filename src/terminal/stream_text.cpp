// UTF-8 carry-over decoding and OSC 7 working-directory reports.
#include "terminal/internal/stream_text.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "common/text.hpp"

namespace velmora::terminal::internal {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the well-formed sequence starting at `at`, or 0.
std::size_t sequence_length(const unsigned char* p, std::size_t available) {
  // Returns 0 both for malformed bytes and for a sequence cut short by `available`, so a caller
  // cannot tell a broken sequence from one whose remaining bytes have not arrived yet;
  // Utf8Carry::decode handles that by keeping a short tail for the next chunk.
  const unsigned char lead = p[0];
  if (lead < 0x80) return 1;
  // 0x80–0xBF here would be a stray continuation byte, and 0xC0 or 0xC1 could only start an
  // overlong two-byte form of an ASCII character.
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) return (available >= 2 && is_continuation(p[1])) ? 2 : 0;
  if (lead < 0xF0) {
    if (available < 3) return 0;
    const unsigned char second = p[1];
    // An E0 lead needs A0–BF next, which rejects overlong three-byte forms; an ED lead needs
    // 80–9F, which rejects the UTF-16 surrogate range U+D800–U+DFFF.
    const bool second_ok = lead == 0xE0   ? (second >= 0xA0 && second <= 0xBF)
                           : lead == 0xED ? (second >= 0x80 && second <= 0x9F)
                                          : is_continuation(second);
    return (second_ok && is_continuation(p[2])) ? 3 : 0;
  }
  if (lead < 0xF5) {
    if (available < 4) return 0;
    const unsigned char second = p[1];
    // An F0 lead needs 90–BF next, which rejects overlong four-byte forms; an F4 lead needs 80–8F,
    // which keeps the code point at or below U+10FFFF, the same limit the `lead < 0xF5` test above
    // enforces.
    const bool second_ok = lead == 0xF0   ? (second >= 0x90 && second <= 0xBF)
                           : lead == 0xF4 ? (second >= 0x80 && second <= 0x8F)
                                          : is_continuation(second);
    return (second_ok && is_continuation(p[2]) && is_continuation(p[3])) ? 4 : 0;
  }
  return 0;
}

constexpr std::string_view kReportStart = "\x1b]7;";

// The path of one report: `candidate` is the text after ESC ]7; up to the next
// report or the end of the chunk.
std::optional<std::string_view> report_path(std::string_view candidate) {
  std::size_t end = candidate.find('\a');
  if (end == std::string_view::npos) end = candidate.find("\x1b\\");
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view payload = candidate.substr(0, end);
  const std::size_t scheme_end = payload.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string_view address = payload.substr(scheme_end + 3);
  if (const std::size_t further = address.find("://"); further != std::string_view::npos) {
    address = address.substr(0, further);
  }
  const std::size_t slash = address.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return address.substr(slash);
}

bool is_directory(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a link to a directory counts as a directory; any stat failure
  // counts as not a directory.
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// Returns the byte length of the longest leading run of well-formed sequences. For example,
// "ab\xC3" gives 2, because the C3 lead needs two bytes and only one is available.
std::size_t valid_utf8_prefix(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t at = 0;
  while (at < size) {
    // Fast path over runs of ASCII, eight bytes at a time.
    while (at + 8 <= size) {
      std::uint64_t word;
      // memcpy reads the eight bytes without an unaligned or type-punned load.
      std::memcpy(&word, p + at, 8);
      // A byte with its high bit set ends the fast path, and the per-sequence check below takes
      // over from that word's first byte.
      if ((word & 0x8080808080808080ULL) != 0) break;
      at += 8;
    }
    // The ASCII loop may have consumed every byte.
    if (at >= size) break;
    const std::size_t length = sequence_length(p + at, size - at);
    if (length == 0) return at;
    at += length;
  }
  return size;
}

// Appends the valid prefix of carry plus `bytes` to `text`. An invalid tail of at most kMaxCarry
// bytes is kept for the next call. A longer invalid tail loses its first byte and is scanned
// again, so malformed bytes are dropped, not replaced. For example, a carry of "\xE2\x82" and
// bytes "\xAC!" append "€!" and clear the carry.
void Utf8Carry::decode(std::string_view bytes, std::string& text) {
  std::string_view pending = bytes;
  // When a carry is held, the new bytes are appended to it so that a sequence split across reads
  // is rejoined before scanning.
  if (!m_carry.empty()) {
    m_carry.append(bytes);
    pending = m_carry;
  }
  for (;;) {
    const std::size_t valid = valid_utf8_prefix(pending);
    text.append(pending.substr(0, valid));
    const std::string_view rest = pending.substr(valid);
    if (rest.empty()) {
      m_carry.clear();
      return;
    }
    if (rest.size() <= kMaxCarry) {
      m_carry.assign(rest);  // rest may point into m_carry; assign handles overlap
      return;
    }
    // Dropping one byte at a time keeps any valid sequence that starts right after the bad byte.
    pending = rest.substr(1);
  }
}

// Each candidate ends where the next ESC ]7; begins, so an unterminated report cannot borrow the
// terminator of the one after it. Only parsable reports replace `last`. The returned view points
// into `chunk`.
std::optional<std::string_view> find_cwd_report_path(std::string_view chunk) {
  // Several prompts can arrive in one read; the last report is the current one.
  std::optional<std::string_view> last;
  for (std::size_t start = chunk.find(kReportStart); start != std::string_view::npos;) {
    const std::string_view rest = chunk.substr(start + kReportStart.size());
    const std::size_t next = rest.find(kReportStart);
    if (auto path = report_path(rest.substr(0, next))) last = path;
    if (next == std::string_view::npos) break;
    // `next` counts from the end of the introducer, so this moves `start` to the next report's
    // absolute offset in `chunk`.
    start += kReportStart.size() + next;
  }
  return last;
}

std::optional<std::string> find_cwd_report(std::string_view chunk) {
  const auto raw = find_cwd_report_path(chunk);
  if (!raw) return std::nullopt;
  // The raw path is percent-decoded with lenient hex and then passed through common::utf8_lossy.
  std::string path = common::utf8_lossy(common::percent_decode(*raw, common::PercentForm::kLenientHex));
  if (!path.starts_with('/')) return std::nullopt;
  return path;
}

std::optional<std::string> reported_directory(std::string_view chunk) {
  auto decoded = find_cwd_report(chunk);
  if (!decoded) return std::nullopt;
  // Dereferencing here cannot fail, because find_cwd_report just succeeded on the same chunk.
  const std::string_view raw = *find_cwd_report_path(chunk);
  // When the decoded path is not an existing directory, the raw text as printed is tried. For
  // example, a raw "/tmp/100%25" decodes to "/tmp/100%"; if only "/tmp/100%25" exists, that one is
  // returned. If neither exists, the decoded path is returned.
  if (raw == *decoded || is_directory(*decoded)) return decoded;
  std::string as_printed = common::utf8_lossy(raw);
  if (is_directory(as_printed)) return as_printed;
  return decoded;
}

}  // namespace velmora::terminal::internal
