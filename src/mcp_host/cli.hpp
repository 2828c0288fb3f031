// The command-line client: `velmora status`, `velmora exec ...` and the other
// word forms, each one MCP tool call to the running instance.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::mcp_host {

// `words` are the arguments from the mode word on; `usage` is shown on standard
// error for a word form outside the table. Returns 0 when a successful tool
// result was printed, 1 when no instance answered, the exchange failed or the
// tool reported a failure (printed all the same), 2 for a usage error.
[[nodiscard]] int run_cli_command(const std::vector<std::string>& words, std::string_view usage);

}  // namespace velmora::mcp_host
