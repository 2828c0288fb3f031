// Turning raw terminal output into text: UTF-8 decoding across reads and the
// working-directory report (OSC 7) the shell-integration snippets print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::terminal::internal {

// Length of the longest prefix of `bytes` that is well-formed UTF-8.
[[nodiscard]] std::size_t valid_utf8_prefix(std::string_view bytes);

// Decodes a byte stream read in pieces. Up to 8 undecodable trailing bytes wait
// for the next piece (a character may be split between reads); longer invalid
// runs lose their first byte and decoding goes on.
class Utf8Carry {
 public:
  static constexpr std::size_t kMaxCarry = 8;

  // Appends the text decoded from the carried bytes followed by `bytes` to `text`.
  void decode(std::string_view bytes, std::string& text);
  [[nodiscard]] std::size_t carried() const { return m_carry.size(); }

 private:
  std::string m_carry;
};

// The path of the last working-directory report in a chunk of output:
// ESC ]7; scheme://host/path, ended by BEL or ESC backslash; as printed, not
// yet decoded. Nothing when the chunk holds no complete report.
[[nodiscard]] std::optional<std::string_view> find_cwd_report_path(std::string_view chunk);

// The directory of the last working-directory report, percent-decoded.
[[nodiscard]] std::optional<std::string> find_cwd_report(std::string_view chunk);

// The directory a report names. Our own snippets print the path as the shell
// holds it, so a real directory named like "x%41y" comes undecoded: when the
// decoded path is no directory but the path as printed is one, that one wins.
[[nodiscard]] std::optional<std::string> reported_directory(std::string_view chunk);

// The length of `text` (UTF-8) in UTF-16 code units: what the window counts.
[[nodiscard]] std::uint64_t utf16_length(std::string_view text);

}  // namespace velmora::terminal::internal
