// The dangerous-command classifier's own rules, open to its tests.
#pragma once

#include <string>
#include <string_view>

namespace velmora::terminal::internal {

// Rules over a normalised command line (lower case, single spaces).
[[nodiscard]] bool dangerous_rm(std::string_view normalized);
[[nodiscard]] bool dangerous_windows_delete(std::string_view normalized);

// Every occurrence of `character` replaced by `replacement` (which may be empty).
[[nodiscard]] std::string replace_char(std::string_view text, char32_t character, std::string_view replacement);

}  // namespace velmora::terminal::internal
