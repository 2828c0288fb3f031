// Entry of the server program.
#include <csignal>

#include "main/main.hpp"

int main(int argc, char** argv) {
  // Ignored first, so a closed pipe makes a write fail rather than end the server.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args = velmora::main::take_arguments(argc, argv, velmora::main::Program::kServer);
  return velmora::main::server_main(args);
}
