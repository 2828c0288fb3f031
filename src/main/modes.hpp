// The mode entries the dispatch calls; each is defined by its own module or,
// until that module exists, by a placeholder in modes.cpp.
#pragma once

#include <string>
#include <vector>

namespace velmora::main {

[[nodiscard]] int enter_desktop();
[[nodiscard]] int enter_server(const std::vector<std::string>& args);
[[nodiscard]] int enter_mcp_stdio();
[[nodiscard]] int enter_cli(const std::vector<std::string>& args);

}  // namespace velmora::main
