// The workspace path policy: resolving an AI's path against the workspace root,
// the secret-file rule, and opening checked paths through the platform's
// no-follow opens.
#include "control/internal/path_policy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "common/mutex.hpp"
#include "common/text.hpp"
#include "control/internal/app_files.hpp"

namespace velmora::control {
namespace {

using common::AppError;
using common::UniqueFd;
using common::codes::kPathNotAllowed;

constexpr std::string_view kParentNotCreatedText = "Could not create the parent directory.";

std::unexpected<AppError> refuse(std::string_view message) { return common::fail(kPathNotAllowed, message); }
std::unexpected<AppError> refuse_errno(int error) { return refuse(common::system_error_text(error)); }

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

std::optional<std::string> canonical(const std::string& path) { return CallPaths::real_path(path); }

// Absolute, without ".", ".." or empty components and without a trailing slash:
// the form realpath gives back unchanged when no link stands on the path.
bool is_normal_absolute(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path == "/") return true;
  if (path.back() == '/') return false;
  for (std::size_t begin = 1; begin <= path.size();) {
    const std::size_t end = std::min(path.find('/', begin), path.size());
    const std::string_view part = path.substr(begin, end - begin);
    if (part.empty() || part == "." || part == "..") return false;
    begin = end + 1;
  }
  return true;
}

// Whether `path` exists with no link anywhere on it, so that it is its own
// canonical form: one openat2 instead of realpath's readlink per component.
bool is_own_canonical_form(const std::string& path) {
  if (!is_normal_absolute(path)) return false;
  return platform::open_no_follow(AT_FDCWD, path, O_PATH, 0, platform::Anchor::kAnywhere).has_value();
}

// A directory's identity, the mount it is seen through included: a bind mount
// shows the same directory at a second canonical name.
struct Identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t mount = 0;  // 0 where the kernel does not tell
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity_at(int dirfd, const char* path, int flags) {
  struct statx st {};
  if (::statx(dirfd, path, flags, STATX_INO | STATX_MNT_ID, &st) != 0) return std::nullopt;
  return Identity{(std::uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor, st.stx_ino,
                  (st.stx_mask & STATX_MNT_ID) != 0 ? st.stx_mnt_id : 0};
}

std::optional<Identity> identity_of_fd(int fd) { return identity_at(fd, "", AT_EMPTY_PATH); }

// Directories named through a link (a root given as "~/proj" that leads to
// "/data/proj") keep their canonical form while the name still leads to the
// same directory and that form still names it with no link on the way; any
// change renews it through realpath.
class LinkedDirectories {
 public:
  static constexpr std::size_t kKept = 32;

  std::optional<std::string> lookup(const std::string& name) {
    std::optional<Entry> entry;
    {
      common::MutexLock lock(m_mutex);
      for (const auto& kept : m_entries) {
        if (kept.name == name) entry = kept;
      }
    }
    if (!entry) return std::nullopt;
    if (identity_at(AT_FDCWD, name.c_str(), 0) != entry->identity) return std::nullopt;
    auto dir =
        platform::open_no_follow(AT_FDCWD, entry->canonical, O_PATH | O_DIRECTORY, 0, platform::Anchor::kAnywhere);
    if (!dir || identity_of_fd(dir->get()) != entry->identity) return std::nullopt;
    return entry->canonical;
  }

  void remember(const std::string& name, const std::string& canonical) {
    auto dir = platform::open_no_follow(AT_FDCWD, canonical, O_PATH | O_DIRECTORY, 0, platform::Anchor::kAnywhere);
    if (!dir) return;
    const auto identity = identity_of_fd(dir->get());
    if (!identity) return;
    common::MutexLock lock(m_mutex);
    std::erase_if(m_entries, [&](const Entry& kept) { return kept.name == name; });
    if (m_entries.size() == kKept) m_entries.erase(m_entries.begin());
    m_entries.push_back({name, canonical, *identity});
  }

 private:
  struct Entry {
    std::string name;
    std::string canonical;
    Identity identity;
  };
  common::Mutex m_mutex;
  std::vector<Entry> m_entries GUARDED_BY(m_mutex);  // oldest first
};

LinkedDirectories& linked_directories() {
  static auto* directories = new LinkedDirectories;
  return *directories;
}

std::optional<std::string> resolve_real_path(const std::string& path) {
  if (auto known = linked_directories().lookup(path)) return known;
  if (is_own_canonical_form(path)) return path;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  std::string answer(real.get());
  if (answer != path) linked_directories().remember(path, answer);
  return answer;
}

thread_local CallPaths* t_call_paths = nullptr;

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
    if (auto real = canonical(current)) {
      current = std::move(*real);
      break;
    }
    if (exists_following_links(current)) return refuse(kPathNotAllowedText);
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

// The path below the root, as text ("" for the root itself).
std::string relative_to_root(const ResolvedPath& resolved) {
  auto path_parts = common::path_components(resolved.path);
  auto root_parts = common::path_components(resolved.root);
  std::string rel;
  for (std::size_t i = root_parts.size(); i < path_parts.size(); ++i) rel = join_path(rel, path_parts[i]);
  return rel;
}

// The root is the workspace as the user or the AI named it; links in it are the
// user's own, so it is opened as given.
common::Result<UniqueFd> open_root(const ResolvedPath& resolved, MissingParents missing) {
  return platform::open_directory(resolved.root.empty() ? std::string_view(".") : std::string_view(resolved.root),
                                  missing);
}

bool same_identity(int fd, const std::pair<dev_t, ino_t>& identity) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_dev == identity.first && st.st_ino == identity.second;
}

}  // namespace

CallPaths::CallPaths() : m_outer(t_call_paths) { t_call_paths = this; }

CallPaths::~CallPaths() { t_call_paths = m_outer; }

std::optional<std::string> CallPaths::real_path(const std::string& path) {
  CallPaths* scope = t_call_paths;
  if (scope != nullptr) {
    for (const auto& [asked, answer] : scope->m_real) {
      if (asked == path) return answer;
    }
  }
  std::optional<std::string> answer = resolve_real_path(path);
  if (scope != nullptr) scope->m_real.emplace_back(path, answer);
  return answer;
}

std::string normalize_path(std::string_view path) {
  if (is_normal_absolute(path)) return std::string(path);
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> kept;
  for (auto part : common::path_components(path)) {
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
  auto path_parts = common::path_components(path);
  auto prefix_parts = common::path_components(prefix);
  if (prefix_parts.size() > path_parts.size()) return false;
  return std::equal(prefix_parts.begin(), prefix_parts.end(), path_parts.begin());
}

bool ResolvedPath::inside_root() const { return path_starts_with(path, root); }

namespace {

// Credential stores by file name, compared lower-cased.
constexpr std::string_view kSecretNames[] = {
    ".netrc",
    "_netrc",
    ".git-credentials",
    ".npmrc",
    ".pypirc",
    ".pgpass",
    ".my.cnf",
    ".dockercfg",
    ".vault-token",
    ".htpasswd",
    "cookies.sqlite",
    "credentials.tfrc.json",
    ".s3cfg",
    ".boto",
    ".terraformrc",
    "terraform.rc",
    ".databrickscfg",
    ".smbcredentials",
    ".authinfo",
    ".authinfo.gpg",
    // direnv's file runs and exports whatever the project keeps secret.
    ".envrc",
    // Shell, REPL and database client histories: passwords typed at a prompt stay in them.
    ".bash_history",
    ".zsh_history",
    ".zhistory",
    ".histfile",
    ".sh_history",
    "fish_history",
    ".python_history",
    ".psql_history",
    ".mysql_history",
    ".sqlite_history",
    ".node_repl_history",
    ".rediscli_history",
    ".irb_history",
    // Mail fetchers' and senders' files keep the account password in plain text.
    ".fetchmailrc",
    ".msmtprc",
    // Service keys and OAuth client files as consoles hand them out, and
    // Cloudflare's local secrets.
    "credentials.json",
    ".dev.vars",
    // Kerberos, PPP and IPsec keep shared secrets in these wherever they live.
    "chap-secrets",
    "pap-secrets",
    "ipsec.secrets",
    // Browser profiles' saved passwords and the key that opens them.
    "logins.json",
    "key3.db",
    "key4.db",
};
// Names by how they begin and end: the downloads a cloud console names after
// the client or account ("client_secret_123.apps.googleusercontent.com.json").
struct NameShape {
  std::string_view prefix;
  std::string_view suffix;
};
constexpr NameShape kSecretNameShapes[] = {
    {"client_secret", ".json"},
    {"service-account", ".json"},
    {"service_account", ".json"},
    {".dev.vars.", ""},
};
// SSH private keys keep their stem with any suffix ("id_ed25519_sk",
// "id_rsa_work"); only the ".pub" half is public.
constexpr std::string_view kSshKeyStems[] = {"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519",
                                             // A host's own keys (/etc/ssh/ssh_host_ed25519_key).
                                             "ssh_host_"};
// Private keys and key stores, whatever else the name says.
constexpr std::string_view kSecretExtensions[] = {".pem", ".key", ".p12", ".pfx", ".ppk", ".jks", ".keystore",
                                                  // Terraform's state and variables hold every resource's secrets.
                                                  ".tfstate", ".tfstate.backup", ".tfvars", ".tfvars.json",
                                                  // Kerberos key tables and KeePass databases.
                                                  ".keytab", ".kdbx",
                                                  // macOS keychains, and VPN profiles that carry their keys inline.
                                                  ".keychain", ".keychain-db", ".ovpn"};
// Directories whose every file is a credential store.
constexpr std::string_view kSecretDirectories[] = {
    "/.ssh/",
    "/.gnupg/",
    // Secrets a container or a pod is given, mounted as files ("/var/run" is a link to "/run").
    "/run/secrets/",
    // Wi-Fi and VPN passwords, and the system's TLS and IPsec keys.
    "/etc/networkmanager/system-connections/",
    "/etc/wpa_supplicant/",
    "/etc/ssl/private/",
    "/etc/ipsec.d/private/",
    // Browser and mail profiles: saved passwords, cookies, the keys to both.
    "/.mozilla/",
    "/.thunderbird/",
    "/.config/google-chrome/",
    "/.config/chromium/",
    // Every file there is a tool's saved login token (firebase-tools, vercel...).
    "/.config/configstore/",
    "/.config/sops/age/",
    "/.oci/",
    // WireGuard's and OpenVPN's private keys and login files, the distribution's TLS keys.
    "/etc/wireguard/",
    "/etc/openvpn/",
    "/etc/pki/tls/private/",
    // Synced shell history, as the history files are.
    "/.local/share/atuin/",
    "/.config/bitwarden cli/",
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
    // The system's password hashes, readable where the program runs as root.
    "/etc/shadow",
    "/etc/shadow-",
    "/etc/gshadow",
    "/etc/gshadow-",
    "/etc/security/opasswd",
    "/.docker/config.json",
    "/.config/gh/hosts.yml",
    "/.cargo/credentials",
    "/.cargo/credentials.toml",
    "/.gem/credentials",
    "/.m2/settings-security.xml",
    "/.config/git/credentials",
    "/.config/hub",
    "/.config/rclone/rclone.conf",
    "/.composer/auth.json",
    "/.config/composer/auth.json",
    "/.m2/settings.xml",
    "/.gradle/gradle.properties",
    "/.pulumi/credentials.json",
    "/.config/doctl/config.yaml",
    "/.config/hcloud/cli.toml",
    "/.config/containers/auth.json",
    "/.nuget/nuget/nuget.config",
    "/.config/nuget/nuget.config",
    "/.config/op/config",
    "/.ngrok2/ngrok.yml",
    "/.config/ngrok/ngrok.yml",
    "/.config/heroku/config.json",
    "/.netlify/config.json",
    "/.config/netlify/config.json",
    // The maintenance account Debian's MySQL packages log in with.
    "/etc/mysql/debian.cnf",
    "/.dbt/profiles.yml",
    "/.fly/config.yml",
    "/.vnc/passwd",
    "/.kaggle/kaggle.json",
    "/.wrangler/config/default.toml",
    "/.config/stripe/config.toml",
    "/.config/filezilla/sitemanager.xml",
    "/.config/atuin/key",
    // Samba's password hashes and the LDAP bind passwords of sssd and nss.
    "/etc/samba/smbpasswd",
    "/etc/sssd/sssd.conf",
    "/etc/ldap.secret",
};

bool is_secret_name(std::string_view name) {
  if (name == ".env" || name.starts_with(".env.")) return true;
  if (std::find(std::begin(kSecretNames), std::end(kSecretNames), name) != std::end(kSecretNames)) return true;
  for (auto stem : kSshKeyStems) {
    if (name.starts_with(stem) && !name.ends_with(".pub")) return true;
  }
  for (const auto& shape : kSecretNameShapes) {
    if (name.size() >= shape.prefix.size() + shape.suffix.size() && name.starts_with(shape.prefix) &&
        name.ends_with(shape.suffix)) {
      return true;
    }
  }
  for (auto extension : kSecretExtensions) {
    if (name.size() > extension.size() && name.ends_with(extension)) return true;
  }
  return false;
}

}  // namespace

std::span<const std::string_view> secret_file_names() { return kSecretNames; }

std::span<const std::string_view> secret_directories() { return kSecretDirectories; }

bool is_secret_path(std::string_view path) {
  std::string whole = lower_for_compare(path);
  std::replace(whole.begin(), whole.end(), '\\', '/');
  auto parts = common::path_components(whole);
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
                                                    FinalLink final_link, ParentIdentity parent) {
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
  const bool keep_link = final_link == FinalLink::kKeep && is_symlink(candidate);
  std::optional<std::string> real;
  // A relative path is resolved from the canonical root: the same answer, with
  // no link on the way when the root was named through one.
  const bool relative = !path.empty() && path.front() != '/';
  // Resolving answers whether the candidate exists; only a failure needs a second look.
  if (!keep_link && (real = canonical(relative ? join_path(canonical_root, path) : candidate))) {
    resolved = std::move(*real);
  } else if (!keep_link && exists_following_links(candidate)) {
    return refuse(kPathNotAllowedText);
  } else {
    auto missing = resolve_missing(candidate, canonical_root);
    if (!missing) return std::unexpected(missing.error());
    resolved = std::move(*missing);
  }
  resolved = normalize_path(resolved);
  if (resolved.empty()) return refuse(kPathNotAllowedText);
  if (is_secret_path(resolved)) return refuse(kSecretPathText);

  ResolvedPath result{std::move(resolved), normalize_path(canonical_root), std::nullopt};
  if (leave == LeaveRoot::kNo && !result.inside_root()) return refuse(kOutsideRootText);
  if (parent == ParentIdentity::kSkip) return result;
  if (auto split = split_last(result.path)) result.parent_identity = identity_of(split->first);
  return result;
}

common::Result<UniqueFd> open_resolved(const ResolvedPath& resolved, int flags) {
  if (resolved.is_root()) return platform::open_as_named(resolved.root.empty() ? "." : resolved.root, flags);
  common::Result<UniqueFd> opened;
  if (resolved.inside_root()) {
    VELMORA_TRY_ASSIGN(root, open_root(resolved, MissingParents::kFail));
    opened = platform::open_no_follow(root.get(), relative_to_root(resolved), flags, 0, platform::Anchor::kBeneath);
  } else {
    opened = platform::open_no_follow(AT_FDCWD, resolved.path, flags, 0, platform::Anchor::kAnywhere);
  }
  if (opened || !platform::is_link_refusal(opened.error())) return opened;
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
    VELMORA_TRY_ASSIGN(dir, platform::open_directory(parent, MissingParents::kFail));
    return ParentDir{std::move(dir), std::move(name)};
  }
  const bool create = missing == MissingParents::kCreate;
  auto root = open_root(resolved, missing);
  if (!root) return create ? refuse(kParentNotCreatedText) : std::unexpected(std::move(root).error());
  const std::string rel = relative_to_root(resolved);
  auto parts = common::path_components(rel);
  std::string name(parts.back());
  parts.pop_back();
  std::string parent_rel;
  for (auto part : parts) parent_rel = join_path(parent_rel, part);

  auto dir = parts.empty() ? std::move(root)
                           : platform::open_no_follow(root->get(), parent_rel, O_PATH | O_DIRECTORY, 0,
                                                      platform::Anchor::kBeneath);
  if (!dir && create && dir.error().os_error == ENOENT) {
    dir = platform::make_directories_no_follow(root->get(), parent_rel);
    if (!dir) return refuse(platform::is_link_refusal(dir.error()) ? kPathNotAllowedText : kParentNotCreatedText);
    return ParentDir{std::move(*dir), std::move(name)};
  }
  if (!dir) {
    if (platform::is_link_refusal(dir.error())) return refuse(kPathNotAllowedText);
    return create ? refuse(kParentNotCreatedText) : std::unexpected(std::move(dir).error());
  }
  // The descriptor must be the directory the check looked at, not one put in its place since.
  if (resolved.parent_identity && !same_identity(dir->get(), *resolved.parent_identity)) {
    return refuse(kPathNotAllowedText);
  }
  return ParentDir{std::move(*dir), std::move(name)};
}

common::Result<void> create_directories_beneath(const ResolvedPath& resolved) {
  if (!resolved.inside_root()) return refuse(kOutsideRootText);
  auto root = open_root(resolved, MissingParents::kCreate);
  if (!root) {
    if (root.error().os_error == ENOTDIR && resolved.is_root()) return refuse_errno(EEXIST);
    return std::unexpected(std::move(root).error());
  }
  auto made = platform::make_directories_no_follow(root->get(), relative_to_root(resolved));
  if (made) return {};
  if (platform::is_link_refusal(made.error())) return refuse(kPathNotAllowedText);
  return std::unexpected(std::move(made).error());
}

}  // namespace velmora::control
