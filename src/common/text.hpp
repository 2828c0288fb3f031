// Text helpers: Unicode White_Space trimming, URL slash trimming, UTF-8 checks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

}  // namespace velmora::common
