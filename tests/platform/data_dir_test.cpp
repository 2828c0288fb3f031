// The data directory rule and the private directories it creates.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/data_dir.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TempDir;

// lstat reports a symlink's own mode rather than its target's; the mask keeps the permission and
// special bits.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(DataDir, Rule) {
  struct Case {
    const char* name;
    const char* xdg;
    std::optional<fs::path> home;
    fs::path expected;
  };
  // XDG_DATA_HOME counts only when absolute. With no home and no usable XDG, the result is the
  // relative ./velmora.
  const Case kCases[] = {
      {"XDG_DATA_HOME wins", "/xdg", fs::path("/home/u"), "/xdg/velmora"},
      {"relative XDG_DATA_HOME is ignored", "rel/data", fs::path("/home/u"), "/home/u/.local/share/velmora"},
      {"home without XDG", nullptr, fs::path("/home/u"), "/home/u/.local/share/velmora"},
      {"no home", nullptr, std::nullopt, "./velmora"},
      {"XDG without a home", "/xdg", std::nullopt, "/xdg/velmora"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(data_dir_from(c.xdg, c.home), c.expected);
  }
}

TEST(DataDir, ReadsTheProcessEnvironment) {
  velmora::testing::ScopedEnv env;
  env.set("XDG_DATA_HOME", "/somewhere/data");
  EXPECT_EQ(app_data_dir(), fs::path("/somewhere/data/velmora"));
  // An empty XDG_DATA_HOME is treated like an unset one, so HOME decides.
  env.set("XDG_DATA_HOME", "");
  env.set("HOME", "/home/tester");
  EXPECT_EQ(app_data_dir(), fs::path("/home/tester/.local/share/velmora"));
  // An empty HOME falls back to the user database, which always has some entry here.
  env.set("HOME", "");
  const auto home = home_dir();
  ASSERT_TRUE(home.has_value());
  EXPECT_FALSE(home->empty());
}

TEST(DataDir, CreatePrivateDirMakesMissingParents) {
  TempDir tmp;
  const fs::path dir = tmp / "a/b/c";
  // Every missing level, not just the last, is created with mode 0700.
  ASSERT_TRUE(create_private_dir(dir));
  EXPECT_EQ(mode_of(tmp / "a"), 0700u);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_TRUE(create_private_dir(dir)) << "an existing directory is fine";

  std::ofstream(tmp / "file") << "x";
  // A regular file at the path is a STORAGE_ERROR; a path through a file fails with the OS error
  // number in its message.
  auto over_file = create_private_dir(tmp / "file");
  ASSERT_FALSE(over_file);
  EXPECT_EQ(over_file.error().code, "STORAGE_ERROR");
  auto under_file = create_private_dir(tmp / "file/sub");
  ASSERT_FALSE(under_file);
  EXPECT_NE(under_file.error().message.find("(os error "), std::string::npos);
}

TEST(UserTempDir, PrivatePerUserDirectory) {
  TempDir tmp;
  velmora::testing::ScopedEnv env;
  // With XDG_RUNTIME_DIR unset, TMPDIR is the base and the name carries the effective user id.
  env.set("XDG_RUNTIME_DIR", nullptr);
  env.set("TMPDIR", tmp.path().c_str());
  const fs::path expected = tmp / ("velmora-" + std::to_string(::geteuid()));

  auto made = user_temp_dir();
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(*made, expected);
  EXPECT_EQ(mode_of(expected), 0700u);

  // Loosened by hand to check that the next call puts 0700 back.
  ASSERT_EQ(::chmod(expected.c_str(), 0755), 0);
  ASSERT_TRUE(user_temp_dir());
  EXPECT_EQ(mode_of(expected), 0700u) << "loose permissions are tightened";

  // A name planted as a link elsewhere is refused, not followed.
  fs::remove(expected);
  fs::create_directory(tmp / "elsewhere");
  // The expected name is now a symlink to a real directory, which must still be refused.
  fs::create_directory_symlink(tmp / "elsewhere", expected);
  auto planted = user_temp_dir();
  ASSERT_FALSE(planted);
  EXPECT_EQ(planted.error().code, "STORAGE_ERROR");

  // A set XDG_RUNTIME_DIR is preferred over TMPDIR.
  env.set("XDG_RUNTIME_DIR", (tmp / "elsewhere").c_str());
  auto runtime = user_temp_dir();
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->parent_path(), tmp / "elsewhere");
}

}  // namespace
}  // namespace velmora::platform
