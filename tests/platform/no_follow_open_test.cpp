// The no-follow opens on a real temporary tree with links in the middle and at
// the end of paths, in both ways of opening: openat2 and the name-by-name walk.
#include "platform/no_follow_open.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/files.hpp"
#include "support/open_modes.hpp"
#include "support/temp_dir.hpp"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using velmora::testing::OpenModes;
using velmora::testing::read_file;
using velmora::testing::write_file;

// Reads until end of file or the first failed read and returns whatever it got, so a descriptor
// that cannot be read, such as a directory, gives an empty string rather than an error.
std::string contents_of(int fd) {
  std::string text;
  char buffer[256];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

// Asks the descriptor itself rather than a path, so it checks what was actually opened, not what a
// name points to now.
bool is_directory(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// start/a/b/file.txt, with links: start/a/to-b -> b, start/a/b/to-file ->
// file.txt, start/escape -> ../outside; a plain file start/plain.txt.
class NoFollowOpenTest : public ::testing::Test {
 protected:
  // The base is made canonical because the kAnywhere cases open absolute paths built from start_
  // and expect a link anywhere on them to be refused with ELOOP; a link in the temporary
  // directory's own path would make every such case fail. Link targets are relative to the link's
  // directory, so escape reaches base/outside, a sibling of start.
  void SetUp() override {
    base_ = fs::canonical(temp_.path());
    start_ = base_ / "start";
    write_file(start_ / "a/b/file.txt", "inside");
    write_file(start_ / "plain.txt", "plain");
    write_file(base_ / "outside/secret.txt", "secret");
    fs::create_directory_symlink("b", start_ / "a/to-b");
    fs::create_symlink("file.txt", start_ / "a/b/to-file");
    fs::create_directory_symlink("../outside", start_ / "escape");
    // An O_PATH descriptor is enough to serve as the anchor of every beneath-open in these tests.
    start_fd_.reset(::open(start_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(start_fd_);
  }

  // Members are destroyed in reverse order, so start_fd_ is closed before temp_ goes away.
  testing::TempDir temp_;
  fs::path base_;
  fs::path start_;
  common::UniqueFd start_fd_;
};

TEST_F(NoFollowOpenTest, OpensOnlyWithoutLinksOnThePath) {
  struct Case {
    const char* name;
    std::string path;
    Anchor anchor;
    int flags;
    int error;  // 0: opens
    const char* contents;
  };
  const std::string abs = start_.string();
  // Under kBeneath any dot-dot or absolute path is refused with EXDEV, even one that would stay
  // inside the tree; kAnywhere accepts both but still refuses links with ELOOP wherever they sit
  // on the path.
  const Case kCases[] = {
      {"a plain file", "a/b/file.txt", Anchor::kBeneath, O_RDONLY, 0, "inside"},
      {"redundant slashes and dots", "a//./b/file.txt", Anchor::kBeneath, O_RDONLY, 0, "inside"},
      {"a link in the middle", "a/to-b/file.txt", Anchor::kBeneath, O_RDONLY, ELOOP, nullptr},
      {"a link at the end", "a/b/to-file", Anchor::kBeneath, O_RDONLY, ELOOP, nullptr},
      {"a link at the end, O_PATH", "a/b/to-file", Anchor::kBeneath, O_PATH, ELOOP, nullptr},
      {"a directory link at the end", "a/to-b", Anchor::kBeneath, O_RDONLY | O_DIRECTORY, ELOOP, nullptr},
      {"a link out of the tree", "escape/secret.txt", Anchor::kBeneath, O_RDONLY, ELOOP, nullptr},
      {"dot-dot that stays inside", "a/../a/b/file.txt", Anchor::kBeneath, O_RDONLY, EXDEV, nullptr},
      {"dot-dot out of the tree", "../outside/secret.txt", Anchor::kBeneath, O_RDONLY, EXDEV, nullptr},
      {"an absolute path beneath", abs + "/a/b/file.txt", Anchor::kBeneath, O_RDONLY, EXDEV, nullptr},
      {"a missing name", "a/missing/file.txt", Anchor::kBeneath, O_RDONLY, ENOENT, nullptr},
      {"a file where a directory is expected", "plain.txt/x", Anchor::kBeneath, O_RDONLY, ENOTDIR, nullptr},
      {"a file opened as a directory", "plain.txt", Anchor::kBeneath, O_RDONLY | O_DIRECTORY, ENOTDIR, nullptr},
      {"absolute from the root", abs + "/a/b/file.txt", Anchor::kAnywhere, O_RDONLY, 0, "inside"},
      {"absolute with dot-dot", abs + "/a/../a/b/file.txt", Anchor::kAnywhere, O_RDONLY, 0, "inside"},
      {"absolute through a link", abs + "/a/to-b/file.txt", Anchor::kAnywhere, O_RDONLY, ELOOP, nullptr},
      {"absolute to a final link", abs + "/a/b/to-file", Anchor::kAnywhere, O_RDONLY, ELOOP, nullptr},
  };
  // Each pass runs every case with the mode object alive for the whole pass, so openat2 and the
  // name-by-name walk are held to the same expectations on the same inputs.
  for (bool openat2 : OpenModes::kModes) {
    OpenModes mode(openat2);
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(OpenModes::name(openat2)) + ": " + c.name);
      // The kAnywhere paths are all absolute, so the current directory passed as AT_FDCWD plays no
      // part in them.
      const int dirfd = c.anchor == Anchor::kBeneath ? start_fd_.get() : AT_FDCWD;
      auto opened = open_no_follow(dirfd, c.path, c.flags, 0, c.anchor);
      if (c.error == 0) {
        ASSERT_TRUE(opened) << opened.error().message;
        // No case asks for O_CLOEXEC, yet each descriptor opened must carry close-on-exec.
        EXPECT_NE(::fcntl(opened->get(), F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_EQ(contents_of(opened->get()), c.contents);
        continue;
      }
      // Every refusal, link-related or not, carries the PATH_NOT_ALLOWED code and the system's
      // text for its errno; only ELOOP and EXDEV count as link refusals, so ENOENT and ENOTDIR
      // must not.
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().os_error, c.error);
      EXPECT_EQ(opened.error().code, "PATH_NOT_ALLOWED");
      EXPECT_EQ(opened.error().message, common::system_error_text(c.error));
      EXPECT_EQ(is_link_refusal(opened.error()), c.error == ELOOP || c.error == EXDEV);
    }
  }
}

// An empty path under kBeneath must still succeed and give a directory, checked through fstat on
// the new descriptor.
TEST_F(NoFollowOpenTest, AnEmptyPathOpensTheStart) {
  for (bool openat2 : OpenModes::kModes) {
    SCOPED_TRACE(OpenModes::name(openat2));
    OpenModes mode(openat2);
    auto opened = open_no_follow(start_fd_.get(), "", O_RDONLY | O_DIRECTORY, 0, Anchor::kBeneath);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_TRUE(is_directory(opened->get()));
  }
}

TEST_F(NoFollowOpenTest, CreatesAFileButNeverThroughALink) {
  for (bool openat2 : OpenModes::kModes) {
    SCOPED_TRACE(OpenModes::name(openat2));
    OpenModes mode(openat2);
    // A different name in each pass, since the O_EXCL create would fail with EEXIST on the file
    // left by the first pass.
    const std::string name = std::string("new-") + (openat2 ? "1" : "2") + ".txt";
    auto created = open_no_follow(start_fd_.get(), "a/b/" + name, O_WRONLY | O_CREAT | O_EXCL, 0600, Anchor::kBeneath);
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_TRUE(fs::is_regular_file(start_ / "a/b" / name));

    // escape points out of the tree, so following it would put the new file in outside; the check
    // after the refusal shows nothing was made there.
    auto through = open_no_follow(start_fd_.get(), "escape/" + name, O_WRONLY | O_CREAT, 0600, Anchor::kBeneath);
    ASSERT_FALSE(through);
    EXPECT_TRUE(is_link_refusal(through.error()));
    EXPECT_FALSE(fs::exists(base_ / "outside" / name));
  }
}

TEST_F(NoFollowOpenTest, MakesDirectoriesButNeverThroughALink) {
  struct Case {
    const char* name;
    std::string path;
    int error;             // 0: made and opened
    const char* must_not;  // a path below base that must not exist afterwards
  };
  for (bool openat2 : OpenModes::kModes) {
    OpenModes mode(openat2);
    // A fresh name per pass, so the first case really creates directories in both passes instead
    // of finding the earlier pass's.
    const std::string fresh = openat2 ? "fresh1" : "fresh2";
    const Case kCases[] = {
        {"missing directories", fresh + "/x/y", 0, nullptr},
        {"existing directories", "a/b", 0, nullptr},
        {"the start itself", "", 0, nullptr},
        {"a link in the middle", "a/to-b/" + fresh, ELOOP, nullptr},
        {"a link at the end", "escape", ELOOP, nullptr},
        {"a link out of the tree", "escape/" + fresh, ELOOP, "outside/fresh"},
        {"dot-dot out of the tree", "../" + fresh, EXDEV, "fresh"},
        {"a file at the end", "plain.txt", EEXIST, nullptr},
        {"a file in the middle", "plain.txt/x", ENOTDIR, nullptr},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(OpenModes::name(openat2)) + ": " + c.name);
      auto made = make_directories_no_follow(start_fd_.get(), c.path);
      if (c.error == 0) {
        ASSERT_TRUE(made) << made.error().message;
        // start_ / "" ends in a separator and names start itself, so for the empty-path case this
        // checks the start.
        EXPECT_TRUE(fs::is_directory(start_ / c.path));
        // The descriptor is the directory made, not the start.
        struct stat by_fd {};
        struct stat by_name {};
        ASSERT_EQ(::fstat(made->get(), &by_fd), 0);
        ASSERT_EQ(::stat((start_ / c.path).c_str(), &by_name), 0);
        // Equal inode numbers show the returned descriptor is the last directory of the path, not
        // the anchor it was made from.
        EXPECT_EQ(by_fd.st_ino, by_name.st_ino);
        continue;
      }
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error().os_error, c.error);
      EXPECT_EQ(made.error().message, common::system_error_text(c.error));
      if (c.must_not != nullptr) {
        // must_not omits the per-pass suffix, which is added here so it matches the name this pass
        // used, e.g. outside/fresh1 in the openat2 pass.
        EXPECT_FALSE(fs::exists(base_ / (std::string(c.must_not) + (openat2 ? "1" : "2"))));
      }
    }
    // The link-in-the-middle case would have made a/b/fresh had to-b been followed, so its absence
    // is checked once all cases have run.
    EXPECT_FALSE(fs::exists(start_ / "a/b" / fresh));
  }
}

TEST_F(NoFollowOpenTest, OpensADirectoryAsNamed) {
  // The user's own links on the way to a starting point are followed.
  auto through_link = open_directory((start_ / "escape").string(), MissingDirectories::kFail);
  ASSERT_TRUE(through_link) << through_link.error().message;
  auto secret = open_no_follow(through_link->get(), "secret.txt", O_RDONLY, 0, Anchor::kBeneath);
  ASSERT_TRUE(secret);
  EXPECT_EQ(contents_of(secret->get()), "secret");

  const fs::path missing = base_ / "made/x/y";
  // With kFail a missing path is ENOENT and none of its directories is created.
  auto refused = open_directory(missing.string(), MissingDirectories::kFail);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().os_error, ENOENT);
  EXPECT_FALSE(fs::exists(base_ / "made"));

  // kCreate makes the whole missing chain made/x/y.
  auto made = open_directory(missing.string(), MissingDirectories::kCreate);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_TRUE(fs::is_directory(missing));

  // An existing file is refused with ENOTDIR even under kCreate.
  auto file = open_directory((start_ / "plain.txt").string(), MissingDirectories::kCreate);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message, common::system_error_text(ENOTDIR));

  // open_as_named follows the final link to-file and reads its target's text.
  auto named = open_as_named((start_ / "a/b/to-file").string(), O_RDONLY);
  ASSERT_TRUE(named) << named.error().message;
  EXPECT_EQ(contents_of(named->get()), "inside");
  // The target still holds its text after being opened through the link.
  EXPECT_EQ(read_file(start_ / "a/b/file.txt"), "inside");
}

}  // namespace
}  // namespace velmora::platform
