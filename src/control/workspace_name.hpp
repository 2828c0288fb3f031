// The rule for a workspace's name, shared by the AI's tools and the desktop.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/error.hpp"

namespace velmora::control {

// A name is shown on one line of a tile's header.
inline constexpr std::size_t kWorkspaceNameLimit = 200;

// INVALID_ARGUMENT with a sentence saying why when `name` is empty, only
// white space, holds a control character, or is longer than
// kWorkspaceNameLimit characters.
[[nodiscard]] common::Result<void> check_workspace_name(std::string_view name);

}  // namespace velmora::control
