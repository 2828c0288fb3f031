// Binds each mode to the module that serves it.
#include "main/modes.hpp"

#include <algorithm>
#include <cstdio>

#include "main/main.hpp"
#include "mcp_host/cli.hpp"
#include "mcp_host/stdio.hpp"
#include "server/server.hpp"

namespace velmora::main {

bool wants_automation(const std::vector<std::string>& args) {
  return std::ranges::find(args, "--automation") != args.end();
}

// Both return only once every thread they started has been joined, so the
// process ends through main's return with static destructors run.
int enter_server(const std::vector<std::string>& args) { return server::run_server(args); }

int enter_mcp_stdio() { return mcp_host::serve_mcp_stdio(); }

int enter_cli(const std::vector<std::string>& args) { return mcp_host::run_cli_command(args, kUsage); }

}  // namespace velmora::main
