// The mode entries the dispatch calls, each bound to the module that serves it:
// the desktop below, the others in modes.cpp.
#pragma once

#include <string>
#include <vector>

namespace velmora::main {

// Defined by desktop_entry.cpp, or no_desktop.cpp in a program without the window.
[[nodiscard]] int enter_desktop(const std::vector<std::string>& args);
// Whether the desktop's arguments let a WebDriver session drive the window
// ("--automation", for end-to-end tests only).
[[nodiscard]] bool wants_automation(const std::vector<std::string>& args);
[[nodiscard]] int enter_server(const std::vector<std::string>& args);
[[nodiscard]] int enter_mcp_stdio();
[[nodiscard]] int enter_cli(const std::vector<std::string>& args);

}  // namespace velmora::main
