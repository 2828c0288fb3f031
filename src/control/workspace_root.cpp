// A workspace's directory, looked up in the shared state, the directories the
// user chose, which bound a root that a caller names itself, and paths made
// canonical as far as they exist.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <unordered_map>

#include "common/text.hpp"
#include "control/app_state.hpp"
#include "control/internal/path_policy.hpp"

namespace velmora::control {
namespace {

std::optional<std::string> real_path(const std::string& path) { return CallPaths::real_path(path); }

void add_chosen(std::vector<std::string>& chosen, const std::string& directory) {
  if (directory.empty()) return;
  std::string canonical = canonical_as_far_as_exists(directory);
  if (canonical.empty() || canonical == "/") return;
  chosen.push_back(std::move(canonical));
}

}  // namespace

std::string current_directory() {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) != nullptr) return buffer;
  return ".";
}

std::optional<std::string> workspace_directory(const AppState& state, std::string_view id) {
  if (!state.terminals) return std::nullopt;
  auto session = terminal::find_terminal(*state.terminals, id);
  if (!session) return std::nullopt;
  return (*session)->real_cwd();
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

std::string physical_as_far_as_exists(std::string_view path) {
  std::string absolute(path);
  if (absolute.empty() || absolute.front() != '/') absolute = current_directory() + "/" + absolute;
  // The longest leading run of components the system resolves, ".." and links
  // included as it takes them; the rest is kept by name.
  std::vector<std::string_view> parts;
  for (auto part : common::path_components(absolute)) parts.push_back(part);
  for (std::size_t kept = parts.size();; --kept) {
    std::string head;
    for (std::size_t i = 0; i < kept; ++i) head += "/" + std::string(parts[i]);
    if (auto real = real_path(head.empty() ? "/" : head)) {
      std::string whole = *real;
      for (std::size_t i = kept; i < parts.size(); ++i) whole += "/" + std::string(parts[i]);
      return normalize_path(whole);
    }
    if (kept == 0) return normalize_path(absolute);
  }
}

std::vector<std::string> user_chosen_directories(const AppState& state) {
  std::vector<std::string> chosen;
  if (state.terminals) {
    for (const auto& info : terminal::list_terminals(*state.terminals)) {
      if (!info.running) continue;
      if (auto directory = workspace_directory(state, info.id)) add_chosen(chosen, *directory);
    }
  }
  if (state.storage) {
    if (auto configured = storage::snapshot_settings(*state.storage).default_cwd) add_chosen(chosen, *configured);
  }
  add_chosen(chosen, state.start_directory);
  return chosen;
}

std::vector<std::string> directories_held_by_others(AppState& state, std::string_view session_id) {
  const auto held = state.workspace_locks.with_locked([&](const std::unordered_map<std::string, std::string>& locks) {
    std::vector<std::string> ids;
    for (const auto& [workspace, holder] : locks) {
      if (holder != session_id) ids.push_back(workspace);
    }
    return ids;
  });
  std::vector<std::string> directories;
  for (const auto& id : held) {
    if (auto directory = workspace_directory(state, id)) directories.push_back(canonical_as_far_as_exists(*directory));
  }
  return directories;
}

bool take_workspace_lock(AppState& state, std::string_view id, std::string_view session_id) {
  using Locks = std::unordered_map<std::string, std::string>;
  const auto others_of = [&](const Locks& locks) {
    Locks others;
    for (const auto& [workspace, holder] : locks) {
      if (holder != session_id) others.emplace(workspace, holder);
    }
    return others;
  };
  std::optional<std::string> own;
  if (auto directory = workspace_directory(state, id)) own = canonical_as_far_as_exists(*directory);
  // The directories are looked up outside the table's lock (they ask the
  // terminals and the file system); the insert happens only if the holders
  // are still the ones looked at. Each retry means another session changed
  // the table meanwhile, so a lock call under a storm of them gives up as busy.
  constexpr int kAttempts = 16;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const Locks seen = state.workspace_locks.with_locked([&](const Locks& locks) { return others_of(locks); });
    if (seen.contains(std::string(id))) return false;
    bool inside_held = false;
    for (const auto& [workspace, holder] : seen) {
      const auto directory = workspace_directory(state, workspace);
      if (own && directory && path_starts_with(*own, canonical_as_far_as_exists(*directory))) inside_held = true;
    }
    if (inside_held) return false;
    const bool taken = state.workspace_locks.with_locked([&](Locks& locks) {
      if (others_of(locks) != seen) return false;
      locks[std::string(id)] = std::string(session_id);
      return true;
    });
    if (taken) return true;
  }
  return false;
}

}  // namespace velmora::control
