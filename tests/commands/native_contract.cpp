// Writes the native side of the page contract (command and event names, the confirmation
// wait) to a JSON file, so the page's tests compare against the table itself, not a copy.
#include <chrono>
#include <cstdio>
#include <fstream>

#include "commands/commands.hpp"
#include "common/json.hpp"
#include "control/gate.hpp"
#include "state/state.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: native_contract OUTPUT.json\n", stderr);
    return 2;
  }
  velmora::common::ordered_json contract;
  auto& commands = contract["commands"] = velmora::common::ordered_json::array();
  for (const auto& row : velmora::commands::command_table()) commands.push_back(row.name);
  auto& events = contract["events"] = velmora::common::ordered_json::array();
  for (const auto name : velmora::state::kEventNames) events.push_back(name);
  contract["confirmationTimeoutMs"] =
      std::chrono::duration_cast<std::chrono::milliseconds>(velmora::control::kConfirmationTimeout).count();
  std::ofstream out(argv[1], std::ios::trunc);
  out << contract.dump(2) << '\n';
  out.close();
  if (!out) {
    std::fprintf(stderr, "native_contract: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
