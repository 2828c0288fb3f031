// Unicode lower-casing of UTF-8 text, through ICU opened on first use.
#pragma once

#include <string>
#include <string_view>

namespace velmora::common {

// Full Unicode lower case in the root locale (no language's special rules).
// Invalid UTF-8 comes out as U+FFFD. ASCII text is lowered here without ICU.
[[nodiscard]] std::string lower_case(std::string_view text);

}  // namespace velmora::common
