// The workspace root of a tool call, looked up in the shared state.
#include "control/app_state.hpp"
#include "control/gate.hpp"
#include "control/path_policy.hpp"

namespace velmora::control {

std::string workspace_root(const AppState& state, const common::json& args, RootMembers members) {
  std::optional<std::string> cwd;
  if (auto id = workspace_id_argument(args); id && state.terminals) {
    if (auto session = terminal::find_terminal(*state.terminals, *id)) cwd = (*session)->cwd();
  }
  return workspace_root_from(cwd, args, members);
}

}  // namespace velmora::control
