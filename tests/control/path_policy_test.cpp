// The workspace path policy on a real temporary tree with symbolic links.
#include "control/internal/path_policy.hpp"
#include "control/app_state.hpp"
#include "control/internal/resolved_call.hpp"
#include "control/internal/tool_table.hpp"
#include "support/files.hpp"
#include "support/open_modes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace velmora::control {
namespace {

using velmora::testing::OpenModes;
using velmora::testing::write_file;

namespace fs = std::filesystem;

std::string real(const fs::path& p) { return fs::canonical(p).string(); }

// A workspace root "proj" beside an "outside" directory and a fake home with secrets.
class PathPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velmora-policy-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = real(pattern);
    root_ = base_ + "/proj";
    fs::create_directories(root_ + "/src");
    fs::create_directories(root_ + "/keys");
    fs::create_directories(base_ + "/outside");
    fs::create_directories(base_ + "/home/.ssh");
    write_file(root_ + "/src/main.c", "int main;\n");
    write_file(root_ + "/keys/server.pem", "cert");
    write_file(root_ + "/keys/server.crt", "cert");
    write_file(base_ + "/outside/secret.txt", "outside");
    write_file(base_ + "/home/.ssh/config", "Host x");
    write_file(root_ + "/.env", "TOKEN=1");
    fs::create_symlink(base_ + "/outside", root_ + "/out-link");
    fs::create_symlink(root_ + "/src", root_ + "/src-link");
    fs::create_symlink(root_ + "/.env", root_ + "/env-link");
    fs::create_symlink(base_ + "/home/.ssh/config", root_ + "/ssh-link");
    fs::create_symlink(base_ + "/home/.ssh", root_ + "/ssh-dir-link");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  std::string base_;
  std::string root_;
};

TEST_F(PathPolicyTest, ResolvesAndRefusesAsATable) {
  struct Case {
    const char* name;
    std::string root;
    std::string path;
    LeaveRoot leave;
    std::string expect_path;  // empty: a refusal is expected
    std::string_view expect_message;
  };
  const std::string nul_path("src/\0x", 6);
  const Case kCases[] = {
      {"relative file", root_, "src/main.c", LeaveRoot::kNo, root_ + "/src/main.c", {}},
      {"the root itself for an empty path", root_, "", LeaveRoot::kNo, root_, {}},
      {"dot is the root", root_, ".", LeaveRoot::kNo, root_, {}},
      {"dot-dot escape", root_, "../outside/secret.txt", LeaveRoot::kNo, "", kOutsideRootText},
      {"dot-dot inside stays inside", root_, "src/../keys/server.crt", LeaveRoot::kNo, root_ + "/keys/server.crt", {}},
      {"absolute outside", root_, base_ + "/outside/secret.txt", LeaveRoot::kNo, "", kOutsideRootText},
      {"absolute outside under full control",
       root_,
       base_ + "/outside/secret.txt",
       LeaveRoot::kYes,
       base_ + "/outside/secret.txt",
       {}},
      {"absolute inside", root_, root_ + "/src/main.c", LeaveRoot::kNo, root_ + "/src/main.c", {}},
      {"link inside pointing outside", root_, "out-link/secret.txt", LeaveRoot::kNo, "", kOutsideRootText},
      {"link to outside under full control",
       root_,
       "out-link/secret.txt",
       LeaveRoot::kYes,
       base_ + "/outside/secret.txt",
       {}},
      {"link inside pointing inside", root_, "src-link/main.c", LeaveRoot::kNo, root_ + "/src/main.c", {}},
      {"link to .env", root_, "env-link", LeaveRoot::kYes, "", kSecretPathText},
      {"link to a file in .ssh", root_, "ssh-link", LeaveRoot::kYes, "", kSecretPathText},
      {"new file under a link to .ssh", root_, "ssh-dir-link/new", LeaveRoot::kYes, "", kSecretPathText},
      {"new file", root_, "src/new.c", LeaveRoot::kNo, root_ + "/src/new.c", {}},
      {"new file under missing parents", root_, "a/b/c.txt", LeaveRoot::kNo, root_ + "/a/b/c.txt", {}},
      {"missing parents then dot-dot escape", root_, "new/../../x", LeaveRoot::kNo, "", kOutsideRootText},
      {"missing parents under a link to outside", root_, "out-link/new/deeper.txt", LeaveRoot::kNo, "",
       kOutsideRootText},
      {"missing parents under a link inside", root_, "src-link/new/x.c", LeaveRoot::kNo, root_ + "/src/new/x.c", {}},
      {"NUL byte", root_, nul_path, LeaveRoot::kYes, "", kPathNotAllowedText},
      {"secret at the root", root_, ".env", LeaveRoot::kYes, "", kSecretPathText},
      {"secret even when missing", root_, "config/.env.local", LeaveRoot::kYes, "", kSecretPathText},
      {"root given through a link", root_ + "/src-link", "main.c", LeaveRoot::kNo, root_ + "/src/main.c", {}},
      {"root that does not exist", base_ + "/missing", "x/y", LeaveRoot::kNo, base_ + "/missing/x/y", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto resolved = resolve_workspace_path(c.root, c.path, c.leave);
    if (c.expect_path.empty()) {
      ASSERT_FALSE(resolved.has_value()) << resolved->path;
      EXPECT_EQ(resolved.error().code, "PATH_NOT_ALLOWED");
      EXPECT_EQ(resolved.error().message, c.expect_message);
    } else {
      ASSERT_TRUE(resolved.has_value()) << resolved.error().message;
      EXPECT_EQ(resolved->path, c.expect_path);
    }
  }
}

TEST_F(PathPolicyTest, DeleteKeepsTheFinalLink) {
  auto followed = resolve_workspace_path(root_, "src-link", LeaveRoot::kNo, FinalLink::kFollow);
  ASSERT_TRUE(followed.has_value());
  EXPECT_EQ(followed->path, root_ + "/src");
  auto kept = resolve_workspace_path(root_, "src-link", LeaveRoot::kNo, FinalLink::kKeep);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->path, root_ + "/src-link");
  // The link to outside is inside the root as a link, so it may be removed.
  auto outside_link = resolve_workspace_path(root_, "out-link", LeaveRoot::kNo, FinalLink::kKeep);
  ASSERT_TRUE(outside_link.has_value());
  EXPECT_EQ(outside_link->path, root_ + "/out-link");
}

TEST(SecretPath, TheSecretListAndItsLookAlikes) {
  struct Case {
    const char* path;
    bool secret;
  };
  const Case kCases[] = {
      {"/w/proj/.env", true},
      {"/w/proj/.env.local", true},
      {"/w/proj/config/.ENV", true},
      {"/w/proj/id_rsa", true},
      {"/w/proj/ID_ECDSA", true},
      {"/w/proj/id_ed25519", true},
      {"/w/proj/Cookies.sqlite", true},
      {"/home/u/.ssh/config", true},
      {"/home/u/.gnupg/pubring.kbx", true},
      {"C:\\Users\\u\\.ssh\\known_hosts", true},
      {"/w/proj/keys/server-private.pem", true},
      {"/w/private/keys/server.pem", true},
      // Any key file, in any letter case: its name cannot tell a certificate from a key.
      {"/w/proj/keys/server.PEM", true},
      {"/w/proj/keys/server.pem", true},
      {"/w/proj/server.KEY", true},
      {"/w/proj/x.Pem", true},
      {"/w/proj/store.p12", true},
      {"/w/proj/cert.pfx", true},
      {"/w/proj/putty.ppk", true},
      {"/w/proj/id_rsa_work", true},
      {"/w/proj/id_ed25519_sk", true},
      // Credential stores of clouds, registries, git, databases, containers and clusters.
      {"/home/u/.aws/credentials", true},
      {"/home/u/.aws/config", true},
      {"/home/u/.npmrc", true},
      {"/w/proj/.NPMRC", true},
      {"/home/u/.pypirc", true},
      {"/home/u/.git-credentials", true},
      {"/home/u/.netrc", true},
      {"/home/u/_netrc", true},
      {"/home/u/.docker/config.json", true},
      {"/home/u/.kube/config", true},
      {"/home/u/.kube/cache/x.json", true},
      {"/home/u/.pgpass", true},
      {"/home/u/.my.cnf", true},
      {"/home/u/.config/gcloud/application_default_credentials.json", true},
      {"/home/u/.azure/accessTokens.json", true},
      {"/home/u/.config/gh/hosts.yml", true},
      {"/home/u/.cargo/credentials.toml", true},
      {"/home/u/.gem/credentials", true},
      {"/home/u/.vault-token", true},
      {"/home/u/.terraform.d/credentials.tfrc.json", true},
      {"/home/u/.password-store/x.gpg", true},
      {"/home/u/.authinfo", true},
      {"/home/u/.authinfo.gpg", true},
      // Histories of shells, REPLs and database clients keep what was typed at a prompt.
      {"/home/u/.bash_history", true},
      {"/home/u/.zsh_history", true},
      {"/home/u/.zhistory", true},
      {"/home/u/.local/share/fish/fish_history", true},
      {"/home/u/.python_history", true},
      {"/home/u/.psql_history", true},
      {"/home/u/.mysql_history", true},
      {"/home/u/.sqlite_history", true},
      {"/home/u/.node_repl_history", true},
      {"/w/proj/history.md", false},
      {"/w/proj/bash_history.rs", false},
      {"~/.local/share/velmora/settings.json", true},
      {"~/.local/share/velmora", true},
      {".local/share/velmora/session.bin", true},
      {"~/.aws/credentials", true},
      {"/w/proj/id_rsa.pub", false},
      {"/w/proj/keys/server.crt", false},
      {"/w/proj/keyboard.c", false},
      {"/w/proj/monkey", false},
      {"/w/proj/.pem", false},
      {"/home/u/.docker/buildx/x", false},
      {"/home/u/.aws", false},
      {"/w/proj/credentials.md", false},
      {"/w/proj/npmrc.txt", false},
      {"/w/proj/env.txt", false},
      {"/w/proj/.envrc", true},
      {"/w/proj/envrc.md", false},
      {"/w/proj/infra/terraform.tfstate", true},
      {"/w/proj/infra/terraform.tfstate.backup", true},
      {"/w/proj/infra/prod.tfvars", true},
      {"/w/proj/infra/prod.auto.tfvars.json", true},
      {"/w/proj/infra/main.tf", false},
      {"/w/proj/docs/tfvars.md", false},
      {"/w/proj/my.env", false},
      {"/home/u/.ssh", false},
      {"/w/proj/private-notes.txt", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_secret_path(c.path), c.secret);
  }
}

// The root a call names when no workspace does: the file tools take only
// "directory" (their "path" is the file), the others "directory", else "path".
// The first present decides; nothing read means the process's directory. A
// workspace id that names no terminal is NOT_FOUND for the checked root.
TEST(WorkspaceRoot, MembersDecideInOrder) {
  using common::json;
  const std::string cwd = fs::current_path().string();
  struct Case {
    const char* name;
    std::string_view tool;
    json args;
    std::string root;
    std::optional<std::string> error;  // the checked root's code
  };
  const Case kCases[] = {
      {"directory as given", "velmora_fs_read", json{{"directory", " /d "}}, " /d ", "PATH_NOT_ALLOWED"},
      {"files ignore path", "velmora_fs_read", json{{"path", "/p"}}, cwd, "PATH_NOT_ALLOWED"},
      {"directories take path", "velmora_search", json{{"path", "/p"}}, "/p", "PATH_NOT_ALLOWED"},
      {"directory before path", "velmora_project_detect", json{{"directory", "/d"}, {"path", "/p"}}, "/d",
       "PATH_NOT_ALLOWED"},
      {"a non-string directory falls to the process", "velmora_disk_status", json{{"directory", 5}, {"path", "/p"}},
       cwd, "PATH_NOT_ALLOWED"},
      {"arguments that are not an object", "velmora_build", json::array({"x"}), cwd, "PATH_NOT_ALLOWED"},
      {"an id without a terminal", "velmora_build", json{{"workspace_id", "ws_gone"}, {"directory", "/d"}}, "/d",
       "NOT_FOUND"},
      {"a tool without a root", "velmora_execute", json{{"directory", "/d"}}, "", std::nullopt},
  };
  // No terminals, no settings and no start directory: no directory is chosen.
  const AppState state{};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ResolvedCall call = resolve_call(state, find_tool_row(c.tool), c.tool, c.args);
    resolve_paths(state, call);
    EXPECT_EQ(call.root, c.root);
    EXPECT_EQ(call.checked_root ? std::nullopt : std::optional(call.checked_root.error().code), c.error);
  }
}

TEST(PathText, NormalisationAndContainment) {
  EXPECT_EQ(normalize_path("/a/./b/../c/"), "/a/c");
  EXPECT_EQ(normalize_path("/.."), "/");
  EXPECT_EQ(normalize_path("a/.."), "");
  EXPECT_TRUE(path_starts_with("/w/proj", "/w/proj"));
  EXPECT_TRUE(path_starts_with("/w/proj/x", "/w/proj"));
  EXPECT_FALSE(path_starts_with("/w/project", "/w/proj"));
  EXPECT_FALSE(path_starts_with("/w", "/w/proj"));
  EXPECT_TRUE(path_starts_with("/anything", "/"));
}

// Writes through open_parent while a second thread keeps swapping the parent
// directory for a link to a directory outside the root. Nothing may ever land
// outside.
TEST_F(PathPolicyTest, SwappingALinkDuringWritesNeverEscapes) {
  const std::string victim = root_ + "/victim";
  const std::string link = root_ + "/victim-link";
  fs::create_directories(victim);
  fs::create_symlink(base_ + "/outside", link);
  for (bool openat2 : OpenModes::kModes) {
    SCOPED_TRACE(OpenModes::name(openat2));
    OpenModes mode(openat2);
    std::atomic<bool> stop{false};
    std::jthread swapper([&] {
      // Atomically trades the checked directory for a link to the outside and back.
      while (!stop.load()) {
        ::renameat2(AT_FDCWD, victim.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
      }
    });
    // Runs until the swap has been caught after a passed check and writes have
    // gone through, or for at most ten seconds.
    int written = 0;
    int caught_after_check = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((written < 50 || caught_after_check < 50) && std::chrono::steady_clock::now() < deadline) {
      auto resolved = resolve_workspace_path(root_, "victim/payload.txt", LeaveRoot::kNo);
      if (!resolved) continue;
      auto parent = open_parent(*resolved, MissingParents::kCreate);
      if (!parent) {
        ++caught_after_check;
        continue;
      }
      int fd = ::openat(parent->dir.get(), parent->name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                        0666);
      if (fd >= 0) {
        ++written;
        ::close(fd);
      } else {
        ++caught_after_check;
      }
    }
    stop = true;
    swapper.join();
    EXPECT_FALSE(fs::exists(base_ + "/outside/payload.txt"));
    EXPECT_GT(written, 0);
  }
}

TEST_F(PathPolicyTest, ReadsRefuseALinkThatWasNotThereAtTheCheck) {
  auto resolved = resolve_workspace_path(root_, "src/main.c", LeaveRoot::kNo);
  ASSERT_TRUE(resolved.has_value());
  auto outside = resolve_workspace_path(root_, base_ + "/outside/secret.txt", LeaveRoot::kYes);
  ASSERT_TRUE(outside.has_value());
  fs::remove(root_ + "/src/main.c");
  fs::create_symlink(base_ + "/outside/secret.txt", root_ + "/src/main.c");
  fs::create_symlink(root_ + "/nowhere", root_ + "/dangling");
  auto dangling = resolve_workspace_path(root_, "dangling", LeaveRoot::kNo);
  ASSERT_TRUE(dangling.has_value());

  for (bool openat2 : OpenModes::kModes) {
    SCOPED_TRACE(OpenModes::name(openat2));
    OpenModes mode(openat2);
    for (int flags : {O_RDONLY, O_PATH}) {
      auto opened = open_resolved(*resolved, flags);
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error().message, kPathNotAllowedText);
      // A dangling link reports what following it would.
      auto none = open_resolved(*dangling, flags);
      ASSERT_FALSE(none.has_value());
      EXPECT_EQ(none.error().message, "No such file or directory (os error 2)");
    }
    // Outside the root (full control) the path is opened from "/".
    EXPECT_TRUE(open_resolved(*outside, O_RDONLY).has_value());
  }
}

// One call resolves each path once: a link changed during the call does not
// give the lock check, the root check and the handler different answers. The
// next call sees the link as it is then.
TEST_F(PathPolicyTest, OneCallResolvesEachPathOnce) {
  fs::create_directory_symlink(root_ + "/src", root_ + "/cur");
  {
    const CallPaths call;
    EXPECT_EQ(canonical_as_far_as_exists(root_ + "/cur"), root_ + "/src");
    auto first = resolve_workspace_path(root_, "cur/main.c", LeaveRoot::kNo);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->path, root_ + "/src/main.c");
    fs::remove(root_ + "/cur");
    fs::create_directory_symlink(base_ + "/outside", root_ + "/cur");
    auto again = resolve_workspace_path(root_, "cur/main.c", LeaveRoot::kNo);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->path, first->path);
    EXPECT_EQ(canonical_as_far_as_exists(root_ + "/cur"), root_ + "/src");
    // The open still proves the path itself, links refused.
    EXPECT_TRUE(open_resolved(*again, O_RDONLY).has_value());
  }
  EXPECT_EQ(canonical_as_far_as_exists(root_ + "/cur"), base_ + "/outside");
  auto later = resolve_workspace_path(root_, "cur/secret.txt", LeaveRoot::kNo);
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().message, kOutsideRootText);
}

// A root named through a link keeps its canonical form between calls only while
// the link leads to the same directory and that form names it without a link.
TEST_F(PathPolicyTest, ARootNamedThroughALinkFollowsEveryChange) {
  const std::string named = base_ + "/current";
  fs::create_directories(base_ + "/moved");
  write_file(base_ + "/outside/main.c", "outside");
  struct Step {
    const char* name;
    std::function<void()> change;
    std::string expect_root;
  };
  const Step kSteps[] = {
      {"the link to the workspace", [&] { fs::create_directory_symlink(root_, named); }, root_},
      {"asked again, nothing changed", [] {}, root_},
      {"the link now leads outside",
       [&] {
         fs::remove(named);
         fs::create_directory_symlink(base_ + "/outside", named);
       },
       base_ + "/outside"},
      {"back to the workspace",
       [&] {
         fs::remove(named);
         fs::create_directory_symlink(root_, named);
       },
       root_},
      // The same directory under a new name, reached through a link left at the old one.
      {"the workspace moved, its old name a link",
       [&] {
         fs::rename(root_, base_ + "/moved/proj");
         fs::create_directory_symlink(base_ + "/moved/proj", root_);
       },
       base_ + "/moved/proj"},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.name);
    step.change();
    auto resolved = resolve_workspace_path(named, "src/main.c", LeaveRoot::kNo);
    ASSERT_TRUE(resolved.has_value()) << resolved.error().message;
    EXPECT_EQ(resolved->root, step.expect_root);
    EXPECT_EQ(resolved->path, step.expect_root + "/src/main.c");
    EXPECT_EQ(canonical_as_far_as_exists(named), step.expect_root);
  }
}

TEST_F(PathPolicyTest, WritingThroughADanglingLinkIsRefused) {
  fs::create_symlink(base_ + "/outside/created.txt", root_ + "/trap");
  auto resolved = resolve_workspace_path(root_, "trap", LeaveRoot::kNo);
  ASSERT_TRUE(resolved.has_value());
  auto parent = open_parent(*resolved, MissingParents::kCreate);
  ASSERT_TRUE(parent.has_value());
  int fd = ::openat(parent->dir.get(), parent->name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  EXPECT_LT(fd, 0);
  if (fd >= 0) ::close(fd);
  EXPECT_FALSE(fs::exists(base_ + "/outside/created.txt"));
}

// The application's data directory holds the sign-in client secret, the
// sealed session and the settings.
TEST_F(PathPolicyTest, TheApplicationsDataDirectoryIsSecret) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::string saved_value = saved ? saved : "";
  ::setenv("XDG_DATA_HOME", (base_ + "/data").c_str(), 1);
  fs::create_directories(base_ + "/data/velmora");
  write_file(base_ + "/data/velmora/config.env", "TAVRIN_CLIENT_SECRET=x");
  fs::create_symlink(base_ + "/data/velmora", root_ + "/app-data");

  EXPECT_TRUE(is_secret_path(base_ + "/data/velmora/config.env"));
  EXPECT_FALSE(is_secret_path(root_ + "/config.env"));
  auto through_link = resolve_workspace_path(root_, "app-data/config.env", LeaveRoot::kYes);
  ASSERT_FALSE(through_link.has_value());
  EXPECT_EQ(through_link.error().message, kSecretPathText);
  // The whole directory: settings, the session file and anything else in it.
  for (const char* name : {"app-data/settings.json", "app-data/session.bin", "app-data/.env", "app-data/new.txt",
                           "app-data", "app-data/sub/deeper"}) {
    SCOPED_TRACE(name);
    auto refused = resolve_workspace_path(root_, name, LeaveRoot::kYes);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, kSecretPathText);
  }
  EXPECT_TRUE(is_secret_path(base_ + "/data/velmora"));
  EXPECT_FALSE(is_secret_path(base_ + "/data/velmora-old/settings.json"));
  EXPECT_FALSE(is_secret_path(base_ + "/data"));

  if (saved) {
    ::setenv("XDG_DATA_HOME", saved_value.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
}  // namespace velmora::control
