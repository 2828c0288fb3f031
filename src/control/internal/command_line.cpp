// Shell quoting and the commit line typed by the git tools.
#include "control/internal/command_line.hpp"

#include "common/text.hpp"

namespace velmora::control {

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

std::string fish_quote(std::string_view text) {
  // Inside fish's single quotes a backslash escapes a quote or a backslash.
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\\' || c == '\'') quoted += '\\';
    quoted += c;
  }
  quoted += '\'';
  return quoted;
}

common::Result<std::string> commit_command_line(std::string_view message) {
  const std::string_view trimmed = common::trim_view(message);
  const bool usable = !trimmed.empty() && trimmed.find('\'') == std::string_view::npos &&
                      common::is_valid_utf8(trimmed) && !has_control_character(trimmed);
  if (!usable) return common::fail(common::codes::kInvalidArgument, kBadCommitMessageText);
  return "git --no-pager commit -m " + shell_quote(trimmed);
}

}  // namespace velmora::control
