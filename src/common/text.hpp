// Text helpers: Unicode White_Space trimming, URL slash trimming, UTF-8 checks,
// ASCII case folding, percent decoding and path names.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

namespace velmora::common {

// True for the code points with the Unicode White_Space property.
[[nodiscard]] bool is_unicode_white_space(char32_t code_point);

// Removes White_Space characters from both ends of UTF-8 text.
[[nodiscard]] std::string_view trim_view(std::string_view text);
[[nodiscard]] std::string trim(std::string_view text);
[[nodiscard]] std::string_view trim_start_view(std::string_view text);
[[nodiscard]] std::string_view trim_end_view(std::string_view text);

// Removes every "/" at the end of the text.
[[nodiscard]] std::string trim_trailing_slashes(std::string_view text);

[[nodiscard]] bool is_valid_utf8(std::string_view text);

struct Utf8Sequence {
  char32_t code_point;
  std::size_t length;
};

// The well-formed UTF-8 sequence starting at `at` (< text.size()), or nothing when
// the bytes there are not one (overlong, surrogate, truncated, stray continuation).
[[nodiscard]] std::optional<Utf8Sequence> decode_utf8_at(std::string_view text, std::size_t at);

// One character of UTF-8 text read leniently: a byte that does not start a
// well-formed sequence is taken alone as U+FFFD with `valid` false.
struct LenientCodePoint {
  char32_t value;
  std::size_t length;
  bool valid;
};
[[nodiscard]] LenientCodePoint decode_utf8_lenient(std::string_view text, std::size_t at);

// Length of the longest prefix of `text` that does not end inside a multi-byte
// UTF-8 sequence (at most `limit` bytes).
[[nodiscard]] std::size_t utf8_floor_boundary(std::string_view text, std::size_t limit);

// Decodes invalid UTF-8 with U+FFFD replacement characters, as a lenient reader would.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// The value of one hexadecimal digit, or -1.
[[nodiscard]] int hex_digit(char c);

// ASCII character classes, the same whatever the locale.
[[nodiscard]] constexpr bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
[[nodiscard]] constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
[[nodiscard]] constexpr bool is_ascii_alnum(char c) { return is_ascii_letter(c) || is_ascii_digit(c); }

// Whether `text` is, begins with, or contains one of a list's words.
[[nodiscard]] constexpr bool is_one_of(std::string_view text, std::span<const std::string_view> words) {
  for (const std::string_view word : words) {
    if (text == word) return true;
  }
  return false;
}
[[nodiscard]] constexpr bool begins_with_any(std::string_view text, std::span<const std::string_view> prefixes) {
  for (const std::string_view prefix : prefixes) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}
[[nodiscard]] constexpr bool contains_any(std::string_view text, std::span<const std::string_view> fragments) {
  for (const std::string_view fragment : fragments) {
    if (text.find(fragment) != std::string_view::npos) return true;
  }
  return false;
}

// ASCII case folding; other bytes are left as they are.
[[nodiscard]] std::string ascii_lower(std::string_view text);
[[nodiscard]] bool ascii_iequals(std::string_view a, std::string_view b);

// How "%" escapes are read. In every form a "%" that does not start a valid escape
// stays as it is.
enum class PercentForm {
  // "%" and two hex digits.
  kUri,
  // Uri, and "+" is a space (application/x-www-form-urlencoded).
  kForm,
  // "%" and two characters read the way a standard unsigned hex parser reads them:
  // two digits, or "+" and one digit (how the shells' directory reports were read).
  kLenientHex,
};

// Replaces each escape by its byte; the result may not be valid UTF-8.
[[nodiscard]] std::string percent_decode(std::string_view text, PercentForm form = PercentForm::kUri);

// The names of a slash-separated path, in order, without empty and "." ones
// ("/a//./b/" gives "a", "b"); ".." is kept as a name.
[[nodiscard]] std::vector<std::string_view> path_components(std::string_view path);

}  // namespace velmora::common
