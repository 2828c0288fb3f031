// Unicode-aware trimming and UTF-8 helpers.
#include "common/text.hpp"

#include <cstdint>
#include <cstring>

#include <optional>

namespace velmora::common {

// Reads the lead byte to pick the sequence length and its payload bits, folds in six bits from
// each continuation byte, then rejects overlong forms, values past U+10FFFF and surrogates. `at`
// must be below text.size(), since the lead byte is read unchecked. For example, C0 80 decodes to
// 0, below the two-byte minimum 0x80, so it is refused as overlong.
std::optional<Utf8Sequence> decode_utf8_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return Utf8Sequence{lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // A continuation byte (10xxxxxx) or a byte from F8 up as lead matches none of the three patterns
  // and gives nothing.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the text is refused before any continuation byte is read past
  // it.
  if (at + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(at + i);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  // E0 80 80 gives 0, under 0x800; ED A0 80 gives 0xD800, a surrogate; F4 90 80 80 gives 0x110000:
  // all three fail here.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return Utf8Sequence{value, length};
}

namespace {

// Start of the UTF-8 sequence that ends at `end` (exclusive), or nothing.
std::optional<Utf8Sequence> decode_before(std::string_view text, std::size_t end) {
  // Walks back at most four bytes, stopping on the first byte that is not a continuation, then
  // requires the sequence decoded there to end exactly at `end`. For C3 A9 with end 2, start goes
  // 1 then 0, decodes two bytes, and 0 + 2 == 2 holds; a fifth continuation byte leaves start on a
  // continuation byte and decoding fails.
  std::size_t start = end;
  for (int steps = 0; steps < 4 && start > 0; ++steps) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  auto decoded = decode_utf8_at(text, start);
  if (!decoded || start + decoded->length != end) return std::nullopt;
  return decoded;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Stops at the first byte that is not a well-formed White_Space sequence, so invalid bytes end the
// trim and stay in the result.
std::string_view trim_start_view(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    auto decoded = decode_utf8_at(text, at);
    if (!decoded || !is_unicode_white_space(decoded->code_point)) break;
    at += decoded->length;
  }
  return text.substr(at);
}

// Steps back one whole sequence at a time through decode_before; a trailing byte that cannot be
// decoded as the end of a sequence ends the trim.
std::string_view trim_end_view(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    auto decoded = decode_before(text, end);
    if (!decoded || !is_unicode_white_space(decoded->code_point)) break;
    end -= decoded->length;
  }
  return text.substr(0, end);
}

std::string_view trim_view(std::string_view text) { return trim_end_view(trim_start_view(text)); }

std::string trim(std::string_view text) { return std::string(trim_view(text)); }

// Text made only of slashes, such as "/" or "///", becomes empty.
std::string trim_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

// Unlike utf8_lossy, an invalid byte consumes only itself, so each bad byte yields its own U+FFFD.
LenientCodePoint decode_utf8_lenient(std::string_view text, std::size_t at) {
  if (auto decoded = decode_utf8_at(text, at)) return {decoded->code_point, decoded->length, true};
  return {0xFFFD, 1, false};
}

namespace {

// Whether the eight bytes from `at` are all ASCII: most text is, and needs no
// decoding.
bool ascii_word_at(std::string_view text, std::size_t at) {
  // The size check keeps the eight-byte read inside the text, memcpy avoids an unaligned load, and
  // the mask tests the high bit of every byte, so byte order does not matter.
  if (text.size() - at < sizeof(std::uint64_t)) return false;
  std::uint64_t word;
  std::memcpy(&word, text.data() + at, sizeof word);
  return (word & 0x8080808080808080ULL) == 0;
}

}  // namespace

// Skips eight ASCII bytes at a time, then single ASCII bytes, and fully decodes only where a high
// bit is set.
bool is_valid_utf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (ascii_word_at(text, at)) {
      at += sizeof(std::uint64_t);
      continue;
    }
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    auto decoded = decode_utf8_at(text, at);
    if (!decoded) return false;
    at += decoded->length;
  }
  return true;
}

// For "aé" (61 C3 A9) and limit 2, byte 2 is a continuation byte, so the walk goes back to 1 and
// the prefix is "a"; with limit 1 byte 1 is C3, a lead, and 1 is returned.
std::size_t utf8_floor_boundary(std::string_view text, std::size_t limit) {
  if (limit >= text.size()) return text.size();
  std::size_t at = limit;
  // Step back over continuation bytes to the start of the sequence that holds `limit`.
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

namespace {

// Length of the maximal prefix of a well-formed sequence at `at` (at least 1):
// each such prefix becomes one replacement character.
std::size_t maximal_invalid_subpart(std::string_view text, std::size_t at) {
  // The second byte's allowed range narrows after certain leads: E0 needs A0..BF, ED needs 80..9F,
  // F0 needs 90..BF, F4 needs 80..8F. Leads C0, C1, F5..FF and stray continuation bytes count
  // alone. E0 80 stops at taken 1, so E0 and then 80 each become one replacement; E2 82 followed
  // by "a" gives taken 2 and one replacement.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t taken = 1;
  for (; taken < length && at + taken < text.size(); ++taken) {
    const unsigned char next = byte(at + taken);
    const unsigned char lo = taken == 1 ? low : 0x80;
    const unsigned char hi = taken == 1 ? high : 0xBF;
    if (next < lo || next > hi) break;
  }
  return taken;
}

}  // namespace

// Valid runs are copied in bulk: `copied` marks where the pending valid bytes start, and only an
// invalid sequence flushes them, appends the replacement character's three UTF-8 bytes and skips
// the maximal invalid subpart.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t copied = 0;  // bytes before this are already in `out`
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (ascii_word_at(bytes, at)) {
      at += sizeof(std::uint64_t);
      continue;
    }
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {
      ++at;
      continue;
    }
    if (auto decoded = decode_utf8_at(bytes, at)) {
      at += decoded->length;
      continue;
    }
    out.append(bytes.substr(copied, at - copied));
    out.append("\xEF\xBF\xBD");
    at += maximal_invalid_subpart(bytes, at);
    copied = at;
  }
  // Flushes the valid tail; input with no invalid bytes comes out as an unchanged copy.
  out.append(bytes.substr(copied));
  return out;
}

namespace {

char ascii_lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The low digit is checked first so that the lenient "+" form can accept it alone: "%+a" gives 10,
// while "%4A" gives 4 * 16 + 10 = 74; -1 when either character is not valid there.
int escaped_byte(char first, char second, PercentForm form) {
  const int low = hex_digit(second);
  if (low < 0) return -1;
  if (form == PercentForm::kLenientHex && first == '+') return low;
  const int high = hex_digit(first);
  return high < 0 ? -1 : high * 16 + low;
}

}  // namespace

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower_char(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
  }
  return true;
}

// A "%" that starts no valid escape is kept, and the characters after it are read again as
// ordinary input: "%%41" gives "%A". A decoded "%2B" stays "+", even in kForm, because only a
// literal "+" becomes a space.
std::string percent_decode(std::string_view text, PercentForm form) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && form == PercentForm::kForm) {
      out.push_back(' ');
      continue;
    }
    if (c == '%' && i + 2 < text.size()) {
      if (const int byte = escaped_byte(text[i + 1], text[i + 2], form); byte >= 0) {
        out.push_back(static_cast<char>(byte));
        i += 2;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

// The loop runs while start <= size so that the piece after the last "/" is visited; empty pieces
// are dropped, so "" and "/" give no names. The views point into `path`, which must outlive them.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

}  // namespace velmora::common
