// The workspace path policy: resolving an AI's path against the workspace root,
// the secret-file rule, and opening checked paths without following links.
#include "control/internal/path_policy.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "control/internal/app_files.hpp"

namespace velmora::control {
namespace {

using common::AppError;
using common::UniqueFd;
using common::codes::kPathNotAllowed;

constexpr std::string_view kParentNotCreatedText = "Could not create the parent directory.";

std::unexpected<AppError> refuse(std::string_view message) { return common::fail(kPathNotAllowed, message); }
std::unexpected<AppError> refuse_errno(int error) { return refuse(common::system_error_text(error)); }

std::vector<std::string_view> components_of(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

std::string join_path(std::string_view base, std::string_view name) {
  if (base.empty()) return std::string(name);
  std::string joined(base);
  if (joined.back() != '/') joined.push_back('/');
  joined.append(name);
  return joined;
}

bool exists_following_links(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_symlink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<std::string> canonical(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

// Splits off the last component ("a/b/" gives "a" and "b"); none for "/" and "".
std::optional<std::pair<std::string, std::string>> split_last(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/") return std::nullopt;
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::pair{std::string(), std::string(path)};
  std::string_view parent = path.substr(0, slash);
  if (parent.empty()) parent = "/";
  return std::pair{std::string(parent), std::string(path.substr(slash + 1))};
}

// A candidate that does not exist is checked through its nearest existing
// ancestor, made canonical, so that a linked directory higher up cannot carry a
// not-yet-created path out of the root unnoticed.
common::Result<std::string> resolve_missing(const std::string& candidate, const std::string& canonical_root) {
  std::vector<std::string> tail;
  std::string current = candidate;
  for (;;) {
    auto split = split_last(current);
    if (!split) break;
    auto& [parent, name] = *split;
    tail.push_back(std::move(name));
    const bool was_empty = parent.empty();
    current = was_empty ? canonical_root : std::move(parent);
    if (exists_following_links(current)) {
      auto real = canonical(current);
      if (!real) return refuse(kPathNotAllowedText);
      current = std::move(*real);
      break;
    }
    if (was_empty) break;
  }
  for (auto it = tail.rbegin(); it != tail.rend(); ++it) current = join_path(current, *it);
  return current;
}

std::optional<std::pair<dev_t, ino_t>> identity_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Lower-cases for the secret rule. The Kelvin sign is the one non-ASCII
// character whose lower case is an ASCII letter of the names compared.
std::string lower_for_compare(std::string_view text) {
  static constexpr std::string_view kKelvin = "\xE2\x84\xAA";
  std::string lowered;
  lowered.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, kKelvin.size()) == kKelvin) {
      lowered.push_back('k');
      i += kKelvin.size() - 1;
      continue;
    }
    lowered.push_back(ascii_lower(text[i]));
  }
  return lowered;
}

// ---- opening without following links ----

// Cleared by tests to exercise the component walk that stands in where the
// kernel lacks openat2.
std::atomic<bool> g_use_openat2{true};

// A descriptor, or the errno value of the failure.
using FdOrErrno = std::expected<UniqueFd, int>;

int retry_open(int dirfd, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(dirfd, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// ENOTDIR from an O_DIRECTORY|O_NOFOLLOW open of a link means a link is there.
int classify_not_directory(int dirfd, const char* name) {
  struct stat st {};
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return ELOOP;
  return ENOTDIR;
}

// One component at a time, never following a link: the portable form of
// openat2's RESOLVE_NO_SYMLINKS.
FdOrErrno walk_open(int dirfd, const std::vector<std::string_view>& parts, int flags, mode_t mode) {
  UniqueFd current;
  int at = dirfd;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string name(parts[i]);
    int fd = retry_open(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW, 0);
    if (fd < 0) {
      int error = errno == ENOTDIR ? classify_not_directory(at, name.c_str()) : errno;
      return std::unexpected(error);
    }
    current.reset(fd);
    at = fd;
  }
  std::string last = parts.empty() ? std::string(".") : std::string(parts.back());
  int fd = retry_open(at, last.c_str(), flags | O_NOFOLLOW, mode);
  if (fd < 0) {
    int error = (errno == ENOTDIR && (flags & O_DIRECTORY)) ? classify_not_directory(at, last.c_str()) : errno;
    return std::unexpected(error);
  }
  UniqueFd opened(fd);
  // O_PATH|O_NOFOLLOW opens a link itself instead of failing.
  struct stat st {};
  if ((flags & O_PATH) && ::fstat(opened.get(), &st) == 0 && S_ISLNK(st.st_mode)) return std::unexpected(ELOOP);
  return opened;
}

enum class Anchor { Beneath, Anywhere };

// Opens `path` relative to `dirfd` with no symbolic link followed anywhere on the
// way. Failures carry the errno value as their message (decoded by the callers).
FdOrErrno open_no_links(int dirfd, std::string_view path, int flags, mode_t mode, Anchor anchor) {
  std::string text = path.empty() ? std::string(".") : std::string(path);
  struct open_how how {};
  how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | (anchor == Anchor::Beneath ? RESOLVE_BENEATH : 0);
  while (g_use_openat2.load(std::memory_order_relaxed)) {
    long fd = ::syscall(SYS_openat2, dirfd, text.c_str(), &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno == ENOSYS || errno == EPERM) break;  // no openat2 here, or filtered out
    return std::unexpected(errno);
  }
  if (anchor == Anchor::Anywhere && !path.empty() && path.front() == '/') {
    UniqueFd slash(retry_open(AT_FDCWD, "/", O_PATH | O_DIRECTORY, 0));
    if (!slash) return std::unexpected(errno);
    return walk_open(slash.get(), components_of(path), flags, mode);
  }
  return walk_open(dirfd, components_of(path), flags, mode);
}

bool is_link_refusal(int error) { return error == ELOOP || error == EXDEV; }

// The path below the root, as text ("" for the root itself).
std::string relative_to_root(const ResolvedPath& resolved) {
  auto path_parts = components_of(resolved.path);
  auto root_parts = components_of(resolved.root);
  std::string rel;
  for (std::size_t i = root_parts.size(); i < path_parts.size(); ++i) rel = join_path(rel, path_parts[i]);
  return rel;
}

FdOrErrno open_root(const ResolvedPath& resolved, MissingParents missing) {
  std::string root = resolved.root.empty() ? std::string(".") : resolved.root;
  // The root is the workspace as the user or the AI named it; links in it are the
  // user's own, so it is opened as given.
  int fd = retry_open(AT_FDCWD, root.c_str(), O_PATH | O_DIRECTORY, 0);
  if (fd < 0 && errno == ENOENT && missing == MissingParents::Create) {
    std::string prefix = root.front() == '/' ? "/" : "";
    for (auto part : components_of(root)) {
      prefix = join_path(prefix, part);
      if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
    }
    fd = retry_open(AT_FDCWD, root.c_str(), O_PATH | O_DIRECTORY, 0);
  }
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(fd);
}

// Creates and opens each missing directory of `parts` beneath `dirfd`.
FdOrErrno walk_create(int dirfd, const std::vector<std::string_view>& parts) {
  UniqueFd current;
  int at = dirfd;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string name(parts[i]);
    int fd = retry_open(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW, 0);
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) {
        return std::unexpected(errno);
      }
      fd = retry_open(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW, 0);
    }
    if (fd < 0) {
      int error = errno;
      if (error == ENOTDIR) {
        error = classify_not_directory(at, name.c_str());
        if (error == ENOTDIR && i + 1 == parts.size()) error = EEXIST;
      }
      return std::unexpected(error);
    }
    current.reset(fd);
    at = fd;
  }
  if (!current) {
    int fd = retry_open(dirfd, ".", O_PATH | O_DIRECTORY, 0);
    if (fd < 0) return std::unexpected(errno);
    current.reset(fd);
  }
  return current;
}

bool same_identity(int fd, const std::pair<dev_t, ino_t>& identity) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_dev == identity.first && st.st_ino == identity.second;
}

}  // namespace

namespace internal {
void use_openat2(bool enabled) { g_use_openat2.store(enabled, std::memory_order_relaxed); }
}  // namespace internal

std::string workspace_root_from(const std::optional<std::string>& workspace_cwd, const common::json& args,
                                RootMembers members) {
  if (workspace_cwd) return *workspace_cwd;
  static constexpr std::string_view kFileKeys[] = {"directory"};
  static constexpr std::string_view kDirectoryKeys[] = {"directory", "path"};
  std::span<const std::string_view> keys = members == RootMembers::Files
                                               ? std::span<const std::string_view>(kFileKeys)
                                               : std::span<const std::string_view>(kDirectoryKeys);
  if (args.is_object()) {
    for (auto key : keys) {
      auto it = args.find(key);
      if (it == args.end()) continue;
      if (it->is_string()) return it->get<std::string>();
      break;
    }
  }
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) != nullptr) return buffer;
  return ".";
}

std::string normalize_path(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> kept;
  for (auto part : components_of(path)) {
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::string normalized = absolute ? "/" : "";
  for (auto part : kept) normalized = join_path(normalized, part);
  return normalized;
}

bool path_starts_with(std::string_view path, std::string_view prefix) {
  const bool path_absolute = !path.empty() && path.front() == '/';
  const bool prefix_absolute = !prefix.empty() && prefix.front() == '/';
  if (prefix_absolute && !path_absolute) return false;
  if (!prefix_absolute && path_absolute && !prefix.empty()) return false;
  auto path_parts = components_of(path);
  auto prefix_parts = components_of(prefix);
  if (prefix_parts.size() > path_parts.size()) return false;
  return std::equal(prefix_parts.begin(), prefix_parts.end(), path_parts.begin());
}

bool ResolvedPath::inside_root() const { return path_starts_with(path, root); }

namespace {

// Credential stores by file name, compared lower-cased.
constexpr std::string_view kSecretNames[] = {
    ".netrc",  "_netrc",     ".git-credentials", ".npmrc",    ".pypirc",        ".pgpass",
    ".my.cnf", ".dockercfg", ".vault-token",     ".htpasswd", "cookies.sqlite", "credentials.tfrc.json",
};
// SSH private keys keep their stem with any suffix ("id_ed25519_sk",
// "id_rsa_work"); only the ".pub" half is public.
constexpr std::string_view kSshKeyStems[] = {"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519"};
// Private keys and key stores, whatever else the name says.
constexpr std::string_view kSecretExtensions[] = {".pem", ".key", ".p12", ".pfx", ".ppk", ".jks", ".keystore"};
// Directories whose every file is a credential store.
constexpr std::string_view kSecretDirectories[] = {
    "/.ssh/",
    "/.gnupg/",
    "/.aws/",
    "/.kube/",
    "/.azure/",
    "/.password-store/",
    "/.config/gcloud/",
    "/.local/share/keyrings/",
    // The data directory's default place, also as a command would spell it ("~/...").
    "/.local/share/velmora/",
};
// Single files known by their place.
constexpr std::string_view kSecretPathEnds[] = {
    "/.docker/config.json",     "/.config/gh/hosts.yml", "/.cargo/credentials",
    "/.cargo/credentials.toml", "/.gem/credentials",     "/.m2/settings-security.xml",
};

bool is_secret_name(std::string_view name) {
  if (name == ".env" || name.starts_with(".env.")) return true;
  if (std::find(std::begin(kSecretNames), std::end(kSecretNames), name) != std::end(kSecretNames)) return true;
  for (auto stem : kSshKeyStems) {
    if (name.starts_with(stem) && !name.ends_with(".pub")) return true;
  }
  for (auto extension : kSecretExtensions) {
    if (name.size() > extension.size() && name.ends_with(extension)) return true;
  }
  return false;
}

}  // namespace

bool is_secret_path(std::string_view path) {
  std::string whole = lower_for_compare(path);
  std::replace(whole.begin(), whole.end(), '\\', '/');
  auto parts = components_of(whole);
  if (!parts.empty() && parts.back() != ".." && is_secret_name(parts.back())) return true;
  for (auto directory : kSecretDirectories) {
    if (whole.find(directory) != std::string::npos) return true;
  }
  for (auto end : kSecretPathEnds) {
    if (whole.ends_with(end)) return true;
  }
  if (whole.ends_with("/.local/share/velmora") || whole.starts_with(".local/share/velmora")) return true;
  if (path.empty() || path.front() != '/') return false;
  return internal::is_in_app_data_dir(normalize_path(path));
}

common::Result<ResolvedPath> resolve_workspace_path(std::string_view root, std::string_view path, LeaveRoot leave,
                                                    FinalLink final_link) {
  if (path.find('\0') != std::string_view::npos || root.find('\0') != std::string_view::npos) {
    return refuse(kPathNotAllowedText);
  }
  std::string candidate;
  if (path.empty()) {
    candidate = std::string(root);
  } else if (path.front() == '/') {
    candidate = std::string(path);
  } else {
    candidate = join_path(root, path);
  }
  std::string root_text(root);
  std::string canonical_root = canonical(root_text).value_or(root_text);

  std::string resolved;
  const bool keep_link = final_link == FinalLink::Keep && is_symlink(candidate);
  if (!keep_link && exists_following_links(candidate)) {
    auto real = canonical(candidate);
    if (!real) return refuse(kPathNotAllowedText);
    resolved = std::move(*real);
  } else {
    auto missing = resolve_missing(candidate, canonical_root);
    if (!missing) return std::unexpected(missing.error());
    resolved = std::move(*missing);
  }
  resolved = normalize_path(resolved);
  if (resolved.empty()) return refuse(kPathNotAllowedText);
  if (is_secret_path(resolved)) return refuse(kSecretPathText);

  ResolvedPath result{std::move(resolved), normalize_path(canonical_root), std::nullopt};
  if (leave == LeaveRoot::No && !result.inside_root()) return refuse(kOutsideRootText);
  if (auto split = split_last(result.path)) result.parent_identity = identity_of(split->first);
  return result;
}

common::Result<UniqueFd> open_resolved(const ResolvedPath& resolved, int flags) {
  FdOrErrno opened = std::unexpected(0);
  if (resolved.is_root()) {
    int fd = retry_open(AT_FDCWD, resolved.root.empty() ? "." : resolved.root.c_str(), flags, 0);
    if (fd < 0) return refuse_errno(errno);
    return UniqueFd(fd);
  }
  if (resolved.inside_root()) {
    auto root = open_root(resolved, MissingParents::Fail);
    if (!root) return refuse_errno(root.error());
    opened = open_no_links(root->get(), relative_to_root(resolved), flags, 0, Anchor::Beneath);
  } else {
    opened = open_no_links(AT_FDCWD, resolved.path, flags, 0, Anchor::Anywhere);
  }
  if (opened) return std::move(*opened);
  if (!is_link_refusal(opened.error())) return refuse_errno(opened.error());
  // A dangling link answers as following it would; any other link was not there
  // when the path was checked.
  struct stat st {};
  if (::stat(resolved.path.c_str(), &st) != 0) return refuse_errno(errno);
  return refuse(kPathNotAllowedText);
}

common::Result<ParentDir> open_parent(const ResolvedPath& resolved, MissingParents missing) {
  if (!resolved.inside_root()) return refuse(kOutsideRootText);
  if (resolved.is_root()) {
    // The root itself: its parent lies outside the workspace and is taken as named.
    auto split = split_last(resolved.root.empty() ? std::string_view(".") : std::string_view(resolved.root));
    std::string parent = split ? (split->first.empty() ? std::string(".") : split->first) : std::string("/");
    std::string name = split ? split->second : std::string(".");
    int fd = retry_open(AT_FDCWD, parent.c_str(), O_PATH | O_DIRECTORY, 0);
    if (fd < 0) return refuse_errno(errno);
    return ParentDir{UniqueFd(fd), std::move(name)};
  }
  const bool create = missing == MissingParents::Create;
  auto root = open_root(resolved, missing);
  if (!root) return create ? refuse(kParentNotCreatedText) : refuse_errno(root.error());
  const std::string rel = relative_to_root(resolved);
  auto parts = components_of(rel);
  std::string name(parts.back());
  parts.pop_back();
  std::string parent_rel;
  for (auto part : parts) parent_rel = join_path(parent_rel, part);

  FdOrErrno dir = parts.empty() ? FdOrErrno(std::move(*root))
                                : open_no_links(root->get(), parent_rel, O_PATH | O_DIRECTORY, 0, Anchor::Beneath);
  if (!dir && create && dir.error() == ENOENT) {
    dir = walk_create(root->get(), parts);
    if (!dir) return refuse(is_link_refusal(dir.error()) ? kPathNotAllowedText : kParentNotCreatedText);
    return ParentDir{std::move(*dir), std::move(name)};
  }
  if (!dir) {
    if (is_link_refusal(dir.error())) return refuse(kPathNotAllowedText);
    return create ? refuse(kParentNotCreatedText) : refuse_errno(dir.error());
  }
  // The descriptor must be the directory the check looked at, not one put in its place since.
  if (resolved.parent_identity && !same_identity(dir->get(), *resolved.parent_identity)) {
    return refuse(kPathNotAllowedText);
  }
  return ParentDir{std::move(*dir), std::move(name)};
}

common::Result<void> create_directories_beneath(const ResolvedPath& resolved) {
  if (!resolved.inside_root()) return refuse(kOutsideRootText);
  auto root = open_root(resolved, MissingParents::Create);
  if (!root) return refuse_errno(root.error() == ENOTDIR && resolved.is_root() ? EEXIST : root.error());
  auto made = walk_create(root->get(), components_of(relative_to_root(resolved)));
  if (made) return {};
  if (is_link_refusal(made.error())) return refuse(kPathNotAllowedText);
  return refuse_errno(made.error());
}

}  // namespace velmora::control
