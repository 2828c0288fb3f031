// Which files an AI session may touch: the workspace root of a call, the
// resolution of a path against it, the secret-file rule, and opening a checked
// path so that a symbolic link swapped in after the check cannot redirect it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/unique_fd.hpp"
#include "platform/no_follow_open.hpp"

namespace velmora::control {

struct AppState;

inline constexpr std::string_view kPathNotAllowedText = "The path is not allowed.";
inline constexpr std::string_view kSecretPathText = "This file is treated as a secret and is not available to AI.";
inline constexpr std::string_view kOutsideRootText = "The path is outside the workspace root.";
inline constexpr std::string_view kNotRegularFileText = "The path is not a regular file.";
inline constexpr std::string_view kWorkspaceBusyText = "Another AI session is using this workspace.";

// The directory the named workspace's shell really is in (never what it printed
// about itself); nothing when no terminal has that id.
[[nodiscard]] std::optional<std::string> workspace_directory(const AppState& state, std::string_view id);

// The directories the user chose: each running workspace's directory (its shell's real one),
// the configured default directory, and the directory the process started in
// (not when that is "/"). Canonical and normalised.
[[nodiscard]] std::vector<std::string> user_chosen_directories(const AppState& state);

// The directories, canonical, of the workspaces that AI sessions other than
// `session_id` hold: whatever lies inside one of them is that session's.
[[nodiscard]] std::vector<std::string> directories_held_by_others(AppState& state, std::string_view session_id);

// Gives workspace `id` to `session_id` unless another session holds it, or holds
// a workspace whose directory contains this one's: the check and the insert are
// one step under the lock table's mutex, so of sessions racing for one place
// exactly one gets it. False when refused.
[[nodiscard]] bool take_workspace_lock(AppState& state, std::string_view id, std::string_view session_id);

// The canonical paths of one tool call. The gate's lock check, the root check
// and the path policy each ask for the same root and target; inside a scope,
// each path is resolved once and every later ask gets that answer, so one call
// sees one consistent resolution. The opens that act on the path prove it again
// without following links. Scopes are per thread and nest; without one, every
// ask goes to the system.
class CallPaths {
 public:
  CallPaths();
  ~CallPaths();
  CallPaths(const CallPaths&) = delete;
  CallPaths& operator=(const CallPaths&) = delete;

  // realpath(path): links resolved, absolute; none when that fails.
  [[nodiscard]] static std::optional<std::string> real_path(const std::string& path);

 private:
  CallPaths* m_outer;
  std::vector<std::pair<std::string, std::optional<std::string>>> m_real;
};

// The process's own directory, "." when it cannot be read.
[[nodiscard]] std::string current_directory();

// `path` with its links resolved and made absolute, as far as it exists, then
// normalised; what lies below the deepest existing ancestor is kept as written.
[[nodiscard]] std::string canonical_as_far_as_exists(std::string_view path);

// The same with ".." taken as the system takes it (after the links before it),
// as far as the path exists; what lies below is kept as written, normalised.
[[nodiscard]] std::string physical_as_far_as_exists(std::string_view path);

inline constexpr std::string_view kRootNotChosenText =
    "The directory is not one the user chose: name a workspace or a directory inside one.";

enum class LeaveRoot { kNo, kYes };

// What a path whose last component is a symbolic link resolves to.
enum class FinalLink {
  kFollow,  // the link's target (reading, writing)
  kKeep,    // the link itself (deleting)
};

// A path that passed the policy: absolute unless the root was relative and
// missing, free of "." and ".." components.
struct ResolvedPath {
  std::string path;
  std::string root;  // the canonical root, normalised
  // Identity of the parent directory as seen during the check, when it existed.
  std::optional<std::pair<dev_t, ino_t>> parent_identity;

  [[nodiscard]] bool is_root() const { return path == root; }
  [[nodiscard]] bool inside_root() const;
};

// Whether the resolution notes the parent directory's identity for open_parent;
// a path that is only read is opened through open_resolved, which needs none.
enum class ParentIdentity { kTake, kSkip };

// Resolves `path` against `root`; refusals are PATH_NOT_ALLOWED with the
// policy's message.
[[nodiscard]] common::Result<ResolvedPath> resolve_workspace_path(std::string_view root, std::string_view path,
                                                                  LeaveRoot leave,
                                                                  FinalLink final_link = FinalLink::kFollow,
                                                                  ParentIdentity parent = ParentIdentity::kTake);

// Environment files, private keys, SSH/GnuPG directories, browser cookie stores
// and this application's own credential file.
[[nodiscard]] bool is_secret_path(std::string_view path);

// The file names the rule knows credential stores by (".netrc", ".bash_history"...).
[[nodiscard]] std::span<const std::string_view> secret_file_names();
// The directories whose every file it takes for a credential store ("/.ssh/", "/.config/gcloud/").
[[nodiscard]] std::span<const std::string_view> secret_directories();

// Lexical normalisation: drops "." and empty components, each ".." removes the
// component before it.
[[nodiscard]] std::string normalize_path(std::string_view path);
// Component-wise prefix test (the root itself counts as inside).
[[nodiscard]] bool path_starts_with(std::string_view path, std::string_view prefix);

// Opens a resolved path for reading (`flags` without O_CREAT). No symbolic link
// is followed between the root (or "/" for paths outside it) and the file; a
// dangling link reports what following it would have reported.
[[nodiscard]] common::Result<common::UniqueFd> open_resolved(const ResolvedPath& resolved, int flags);

// Whether open_parent makes the missing directories above the path.
using MissingParents = platform::MissingDirectories;

// The directory that holds the resolved path's last component, opened beneath
// the root without following any link, and the name of that component inside it.
struct ParentDir {
  common::UniqueFd dir;
  std::string name;
};

// Refusals: PATH_NOT_ALLOWED with the system error text, kPathNotAllowedText
// when a link or another directory took the checked one's place, or
// "Could not create the parent directory." when creating them failed.
[[nodiscard]] common::Result<ParentDir> open_parent(const ResolvedPath& resolved, MissingParents missing);

// The resolved path itself created as a directory with its missing ancestors,
// every step taken without following links.
[[nodiscard]] common::Result<void> create_directories_beneath(const ResolvedPath& resolved);

}  // namespace velmora::control
