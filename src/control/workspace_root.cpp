// The workspace root of a tool call, looked up in the shared state, and the
// directories the user chose, which bound a root that a caller names itself.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "control/app_state.hpp"
#include "control/gate.hpp"
#include "control/internal/path_policy.hpp"

namespace velmora::control {
namespace {

std::string current_directory() {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) != nullptr) return buffer;
  return ".";
}

std::optional<std::string> real_path(const std::string& path) { return CallPaths::real_path(path); }

void add_chosen(std::vector<std::string>& chosen, const std::string& directory) {
  if (directory.empty()) return;
  std::string canonical = canonical_as_far_as_exists(directory);
  if (canonical.empty() || canonical == "/") return;
  chosen.push_back(std::move(canonical));
}

}  // namespace

std::string workspace_root(const AppState& state, const common::json& args, RootMembers members) {
  std::optional<std::string> cwd;
  if (auto id = workspace_id_argument(args); id && state.terminals) {
    if (auto session = terminal::find_terminal(*state.terminals, *id)) cwd = (*session)->cwd();
  }
  return workspace_root_from(cwd, args, members);
}

std::string canonical_as_far_as_exists(std::string_view path) {
  std::string absolute(path);
  if (absolute.empty() || absolute.front() != '/') absolute = current_directory() + "/" + absolute;
  absolute = normalize_path(absolute);
  // Walk up to the deepest ancestor that exists, resolve it, put the rest back.
  std::string head = absolute;
  std::string tail;
  for (;;) {
    if (auto real = real_path(head)) return normalize_path(*real + (tail.empty() ? "" : "/" + tail));
    const std::size_t slash = head.rfind('/');
    if (slash == std::string::npos || head == "/") return absolute;
    const std::string name = head.substr(slash + 1);
    tail = tail.empty() ? name : name + "/" + tail;
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
}

std::vector<std::string> user_chosen_directories(const AppState& state) {
  std::vector<std::string> chosen;
  if (state.terminals) {
    for (const auto& info : terminal::list_terminals(*state.terminals)) {
      if (info.running) add_chosen(chosen, info.cwd);
    }
  }
  if (state.storage) {
    if (auto configured = storage::snapshot_settings(*state.storage).default_cwd) add_chosen(chosen, *configured);
  }
  add_chosen(chosen, state.start_directory);
  return chosen;
}

std::vector<std::string> workspaces_holding(const AppState& state, std::string_view path) {
  std::vector<std::string> holding;
  if (!state.terminals) return holding;
  const std::string canonical = canonical_as_far_as_exists(path);
  for (const auto& info : terminal::list_terminals(*state.terminals)) {
    if (!info.running || info.cwd.empty()) continue;
    if (path_starts_with(canonical, canonical_as_far_as_exists(info.cwd))) holding.push_back(info.id);
  }
  return holding;
}

common::Result<std::string> checked_workspace_root(const AppState& state, const common::json& args,
                                                   RootMembers members) {
  if (auto id = workspace_id_argument(args)) {
    if (!state.terminals) return common::fail(common::codes::kNotFound, "Terminal session not found.");
    auto session = terminal::find_terminal(*state.terminals, *id);
    if (!session) return std::unexpected(session.error());
    return (*session)->cwd();
  }
  std::string root = workspace_root_from(std::nullopt, args, members);
  if (root.find('\0') != std::string::npos) return common::fail(common::codes::kPathNotAllowed, kPathNotAllowedText);
  const std::string canonical = canonical_as_far_as_exists(root);
  for (const auto& chosen : user_chosen_directories(state)) {
    if (path_starts_with(canonical, chosen)) return root;
  }
  return common::fail(common::codes::kPathNotAllowed, kRootNotChosenText);
}

}  // namespace velmora::control
