// Binds each mode to the module that serves it.
#include "main/modes.hpp"

#include <unistd.h>

#include <cstdio>

#include "main/main.hpp"
#include "mcp_host/cli.hpp"
#include "mcp_host/stdio.hpp"
#include "server/server.hpp"

namespace velmora::main {
int enter_server(const std::vector<std::string>& args) {
  const int status = server::run_server(args);
  // Connection threads may still be running; end without running static destructors under them.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

int enter_mcp_stdio() {
  const int status = mcp_host::serve_mcp_stdio();
  // The bridge's input thread is never joined; end without static destructors under it.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

int enter_cli(const std::vector<std::string>& args) { return mcp_host::run_cli_command(args, USAGE); }

}  // namespace velmora::main
