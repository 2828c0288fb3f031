// The search walk on real temporary trees: skipped names, size limit, secrets,
// links (cycles, links to secrets), result order and the workers.
#include "control/internal/search.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/app_state.hpp"
#include "control/internal/handlers.hpp"
#include "control/internal/path_policy.hpp"
#include "common/text.hpp"
#include "handler_call.hpp"
#include "support/files.hpp"

namespace velmora::control {
namespace {

using velmora::testing::write_file;

namespace fs = std::filesystem;

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velmora-search-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = fs::canonical(pattern).string();
    root_ = base_ + "/proj";
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  // Both ways of reading must agree, in the same order.
  std::vector<SearchMatch> search(std::string_view query, std::size_t maximum = 100) {
    auto serial = search_tree(root_, query, maximum, SearchOptions{0});
    auto parallel = search_tree(root_, query, maximum, SearchOptions{4});
    EXPECT_EQ(serial, parallel);
    return serial;
  }

  static std::vector<std::string> paths_of(const std::vector<SearchMatch>& matches) {
    std::vector<std::string> paths;
    for (const auto& m : matches) paths.push_back(m.path);
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  std::string base_;
  std::string root_;
};

TEST_F(SearchTest, OneMatchPerFileAtTheFirstOccurrence) {
  write_file(root_ + "/a.txt", "nothing\nneedle here\nand needle\nneedle again\n");
  write_file(root_ + "/b.txt", "needle on the first line");
  write_file(root_ + "/c.txt", "no match");
  auto matches = search("needle");
  ASSERT_EQ(matches.size(), 2u);
  for (const auto& m : matches) {
    if (m.path == "a.txt") {
      EXPECT_EQ(m.line, 2u);
    }
    if (m.path == "b.txt") {
      EXPECT_EQ(m.line, 1u);
    }
  }
  EXPECT_EQ(paths_of(matches), (std::vector<std::string>{"a.txt", "b.txt"}));
  // Case-sensitive, not trimmed.
  EXPECT_TRUE(search("Needle").empty());
  EXPECT_EQ(paths_of(search(" here")), (std::vector<std::string>{"a.txt"}));
}

TEST_F(SearchTest, SkipsDependencyAndBuildTreesAtAnyDepth) {
  write_file(root_ + "/src/main.c", "needle");
  write_file(root_ + "/node_modules/x/index.js", "needle");
  write_file(root_ + "/target/debug/out", "needle");
  write_file(root_ + "/.git/config", "needle");
  write_file(root_ + "/src/deep/build/gen.c", "needle");
  write_file(root_ + "/src/deep/.cache/c", "needle");
  write_file(root_ + "/dist", "needle");              // a file with a skipped name
  write_file(root_ + "/src/Build/kept.c", "needle");  // names compare case-sensitively
  EXPECT_EQ(paths_of(search("needle")), (std::vector<std::string>{"src/Build/kept.c", "src/main.c"}));
}

TEST_F(SearchTest, FilesUpToTheSizeLimitAreSearched) {
  std::string at_limit(kSearchLargestFile, 'a');
  at_limit.replace(at_limit.size() - 6, 6, "needle");
  write_file(root_ + "/at-limit.txt", at_limit);
  write_file(root_ + "/over-limit.txt", at_limit + "a");
  EXPECT_EQ(paths_of(search("needle")), (std::vector<std::string>{"at-limit.txt"}));
}

TEST_F(SearchTest, SecretsAndNonTextAreNeverReported) {
  write_file(root_ + "/.env", "needle");
  write_file(root_ + "/.env.local", "needle");
  write_file(root_ + "/home/.ssh/config", "needle");
  write_file(root_ + "/id_rsa", "needle");
  write_file(root_ + "/keys/private.pem", "needle");
  write_file(root_ + "/binary.dat", std::string("needle\xff\xfe", 8));
  write_file(root_ + "/ok.txt", "needle");
  // A link with an innocent name pointing at a secret, and a linked secret directory.
  write_file(base_ + "/elsewhere/.env", "needle");
  write_file(base_ + "/home/.ssh/id_ecdsa.pub", "needle");
  fs::create_symlink(base_ + "/elsewhere/.env", root_ + "/notes.txt");
  fs::create_symlink(base_ + "/home/.ssh", root_ + "/keys-link");
  EXPECT_EQ(paths_of(search("needle")), (std::vector<std::string>{"ok.txt"}));
}

// A query is matched against the text a read would show, so it cannot find out
// a redacted value piece by piece.
TEST_F(SearchTest, QueriesCannotProbeARedactedValue) {
  write_file(root_ + "/app.conf", "# service\nAPI_TOKEN=Zq9wE3rT5yU7\nport = 8080\n");
  write_file(root_ + "/key.txt",
             "k:\n-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkq\n-----END PRIVATE KEY-----\nafter\n");
  struct Case {
    const char* query;
    std::vector<SearchMatch> expected;
  };
  const Case kCases[] = {
      {"API_TOKEN=Z", {}},
      {"API_TOKEN=Zq", {}},
      {"API_TOKEN=Zq9", {}},
      {"API_TOKEN=Zx", {}},
      {"Zq9wE3rT5yU7", {}},
      {"wE3r", {}},
      {"U7\nport", {}},
      {"MIIEvQ", {}},
      {"PRIVATE KEY", {}},
      {"API_TOKEN=", {{"app.conf", 2}}},
      {"API_TOKEN=[REDACTED]\nport", {{"app.conf", 2}}},
      {"[REDACTED]after", {{"key.txt", 2}}},
      {"port = 8080", {{"app.conf", 3}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(search(c.query), c.expected);
  }
}

TEST_F(SearchTest, TheToolMatchesKnownValuesAsRedacted) {
  ::setenv("HOME", base_.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (base_ + "/data").c_str(), 1);
  write_file(base_ + "/data/velmora/config.env", "DEPLOY_TOKEN=dpl-Value-778899\n");
  auto state = make_serving_state();
  ASSERT_TRUE(storage::update_settings(*state->storage, [&](storage::Settings& s) { s.default_cwd = base_; }));
  write_file(root_ + "/notes.txt", "deploy with dpl-Value-778899 today\n");
  for (const char* query : {"dpl-Value", "778899", "with [REDACTED] today"}) {
    SCOPED_TRACE(query);
    const common::json result =
        tool_result(testing::run_handler(handle_search, state, "session-1", "client", "velmora_search",
                                         common::json{{"path", root_}, {"query", query}}));
    const std::size_t expected = std::string_view(query).starts_with("with") ? 1 : 0;
    EXPECT_EQ(result["matches"].size(), expected) << result.dump();
  }
}

TEST_F(SearchTest, LinkCyclesEndAndLinksAreFollowedOnlyInsideTheRoot) {
  write_file(root_ + "/a/file.txt", "needle");
  fs::create_symlink(root_, root_ + "/a/loop");         // back to the top
  fs::create_symlink(root_ + "/a", root_ + "/a/self");  // onto itself
  fs::create_symlink(root_ + "/a/file.txt", root_ + "/in-link.txt");
  // Links out of the root, straight or through a detour, lead to nothing listed.
  write_file(base_ + "/shared/lib.c", "needle");
  fs::create_symlink(base_ + "/shared", root_ + "/shared-link");
  fs::create_symlink(base_ + "/shared/lib.c", root_ + "/lib-link.c");
  fs::create_symlink(root_ + "/../shared", root_ + "/a/up-link");
  fs::create_symlink(root_ + "/lib-link.c", root_ + "/a/link-to-link.c");
  fs::create_symlink("/", root_ + "/top");
  fs::create_symlink(base_ + "/missing", root_ + "/dangling");
  EXPECT_EQ(paths_of(search("needle")), (std::vector<std::string>{"a/file.txt", "in-link.txt"}));
}

TEST_F(SearchTest, AFifoDoesNotHoldTheWalk) {
  ASSERT_EQ(::mkfifo((root_ + "/pipe").c_str(), 0600), 0);
  write_file(root_ + "/z.txt", "needle");
  EXPECT_EQ(paths_of(search("needle")), (std::vector<std::string>{"z.txt"}));
}

TEST_F(SearchTest, EmptyQueryAndMissingDirectory) {
  write_file(root_ + "/a.txt", "x\ny");
  write_file(root_ + "/b.txt", "");
  auto all = search("");
  ASSERT_EQ(all.size(), 2u);
  for (const auto& m : all) EXPECT_EQ(m.line, 1u);
  EXPECT_TRUE(search_tree(base_ + "/does-not-exist", "", 30).empty());
  EXPECT_TRUE(search_tree(root_ + "/a.txt", "", 30).empty());
}

// The order is the walk's: depth first, each directory in the order the system
// lists it, and the maximum cuts the walk.
TEST_F(SearchTest, ResultsFollowTheWalkOrderAndStopAtTheMaximum) {
  for (int d = 0; d < 12; ++d) {
    for (int f = 0; f < 40; ++f) {
      std::string dir = root_ + "/d" + std::to_string(d) + (f % 3 == 0 ? "/sub" : "");
      write_file(dir + "/f" + std::to_string(f) + ".txt", f % 4 == 0 ? "no" : "x\nneedle");
    }
  }
  std::vector<std::string> expected;
  std::function<void(const fs::path&, const std::string&)> walk = [&](const fs::path& dir, const std::string& rel) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      std::string name = entry.path().filename().string();
      std::string child = rel.empty() ? name : rel + "/" + name;
      if (entry.is_directory()) {
        walk(entry.path(), child);
      } else if (name.back() == 't' && std::ifstream(entry.path()).get() == 'x') {
        expected.push_back(child);
      }
    }
  };
  walk(root_, "");
  ASSERT_EQ(expected.size(), 360u);

  auto matches = search("needle", 1000);
  ASSERT_EQ(matches.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(matches[i].path, expected[i]);
    EXPECT_EQ(matches[i].line, 2u);
  }
  auto first = search("needle", 7);
  ASSERT_EQ(first.size(), 7u);
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].path, expected[i]);
}

// The walk as one thread would do it, written straight from the rules: depth
// first in the system's listing order, each directory once, links followed while inside the root, a
// file's walked and real paths both checked for secrets.
void reference_walk(const std::string& root, const std::string& path, const std::string& rel, std::string_view query,
                    std::size_t maximum, std::set<std::pair<dev_t, ino_t>>& visited,
                    std::vector<SearchMatch>& matches) {
  if (matches.size() >= maximum) return;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return;
  struct stat dir_stat {};
  if (::fstat(::dirfd(dir), &dir_stat) != 0 || !visited.insert({dir_stat.st_dev, dir_stat.st_ino}).second) {
    ::closedir(dir);
    return;
  }
  while (matches.size() < maximum) {
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || !common::is_valid_utf8(name) || is_skipped_search_name(name)) continue;
    const std::string child = path + "/" + name;
    const std::string child_rel = rel.empty() ? name : rel + "/" + name;
    struct stat st {};
    if (::lstat(child.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      std::error_code error;
      const std::string target = fs::canonical(child, error).string();
      if (error || (target != root && !target.starts_with(root + "/"))) continue;
    }
    if (::stat(child.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      reference_walk(root, child, child_rel, query, maximum, visited, matches);
      continue;
    }
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kSearchLargestFile) continue;
    const fs::path real = fs::canonical(child);
    if (is_secret_path(child) || is_secret_path(real.string())) continue;
    const std::string text = velmora::testing::read_file(child);
    const std::size_t at = text.find(query);
    if (at == std::string::npos || !common::is_valid_utf8(text)) continue;
    matches.push_back({child_rel, 1 + static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + at, '\n'))});
  }
  ::closedir(dir);
}

// Many directories, links in every direction, secrets and skipped trees: the
// workers must give exactly the one-thread walk's matches, in its order, and
// cut at the same place for every maximum.
TEST_F(SearchTest, WorkersGiveTheOneThreadWalkExactly) {
  std::mt19937 random(20261216);
  std::vector<std::string> dirs = {""};
  for (int i = 0; i < 90; ++i) {
    const std::string parent = dirs[random() % dirs.size()];
    dirs.push_back((parent.empty() ? "" : parent + "/") + "d" + std::to_string(i));
  }
  auto at_dir = [&](std::size_t i) { return root_ + (dirs[i].empty() ? "" : "/" + dirs[i]); };
  int made = 0;
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    const std::string at = at_dir(i);
    fs::create_directories(at);
    for (int f = 0; f < 12; ++f, ++made) {
      std::string text;
      for (int line = 0; line < static_cast<int>(random() % 5); ++line) text += "line\n";
      if (random() % 3 != 0) text += "a needle here\n";
      write_file(at + "/f" + std::to_string(made) + ".txt", text);
    }
  }
  // Secrets, skipped trees and non-text, all holding the needle.
  write_file(at_dir(1) + "/.env", "needle");
  write_file(at_dir(2) + "/id_rsa", "needle");
  write_file(at_dir(3) + "/.ssh/config", "needle");
  write_file(at_dir(4) + "/node_modules/m/index.js", "needle");
  write_file(at_dir(5) + "/binary.dat", std::string("needle\xff", 7));
  write_file(base_ + "/outside/.ssh/known", "needle");
  write_file(base_ + "/outside/plain/p.txt", "x\nneedle");
  // Links to directories inside the tree (some listed before their target, some
  // after), cycles back up, links out of the tree, to secrets, and dangling.
  for (int i = 0; i < 25; ++i) {
    const std::size_t from = random() % dirs.size();
    const std::size_t to = random() % dirs.size();
    fs::create_directory_symlink(at_dir(to), at_dir(from) + "/link" + std::to_string(i));
  }
  fs::create_directory_symlink(base_ + "/outside", at_dir(6) + "/out");
  fs::create_directory_symlink(base_ + "/outside/.ssh", at_dir(7) + "/keys");
  fs::create_symlink(at_dir(1) + "/.env", at_dir(8) + "/notes.txt");
  fs::create_symlink(base_ + "/missing", at_dir(9) + "/dangling");

  for (std::string_view query : {"needle", "", "line\nline\na needle"}) {
    SCOPED_TRACE(std::string(query));
    std::set<std::pair<dev_t, ino_t>> visited;
    std::vector<SearchMatch> all;
    reference_walk(root_, root_, "", query, SIZE_MAX, visited, all);
    ASSERT_GT(all.size(), 50u);
    for (std::size_t maximum : {std::size_t{1}, std::size_t{7}, std::size_t{30}, all.size() / 2, SIZE_MAX}) {
      SCOPED_TRACE(maximum);
      const std::vector<SearchMatch> expected(all.begin(),
                                              all.begin() + static_cast<std::ptrdiff_t>(std::min(maximum, all.size())));
      for (unsigned workers : {0u, 1u, 3u, 8u}) {
        SCOPED_TRACE(workers);
        EXPECT_EQ(search_tree(root_, query, maximum, SearchOptions{workers}), expected);
      }
    }
  }
}

TEST_F(SearchTest, TheToolClampsItsMaximumAndNeedsAQuery) {
  ::setenv("HOME", base_.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (base_ + "/data").c_str(), 1);
  auto state = make_serving_state();
  // The directories the calls name lie inside one the user chose.
  ASSERT_TRUE(storage::update_settings(*state->storage, [&](storage::Settings& s) { s.default_cwd = base_; }));
  auto run = [&](const common::json& args) {
    return tool_result(testing::run_handler(handle_search, state, "session-1", "client", "velmora_search", args));
  };
  for (int i = 0; i < 150; ++i) write_file(root_ + "/f" + std::to_string(i) + ".txt", "needle");

  const common::json missing = {{"code", "INVALID_ARGUMENT"}, {"message", "query is required"}, {"success", false}};
  EXPECT_EQ(run(common::json{{"path", root_}}), missing);
  EXPECT_EQ(run(common::json{{"path", root_}, {"query", 1}}), missing);

  struct Case {
    const char* name;
    common::json max_results;
    std::size_t expect;
  };
  const Case kCases[] = {
      {"absent", nullptr, 30}, {"zero", 0, 1},    {"large", 500, 100}, {"negative", -1, 30},
      {"fraction", 2.5, 30},   {"text", "5", 30}, {"in range", 7, 7},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    common::json args = {{"path", root_}, {"query", "needle"}};
    if (!c.max_results.is_null()) args["max_results"] = c.max_results;
    auto result = run(args);
    EXPECT_EQ(result["success"], true);
    EXPECT_EQ(result["matches"].size(), c.expect);
  }
  // "directory" wins over "path"; each match is {"line", "path"}.
  write_file(base_ + "/other/only.txt", "x\nneedle");
  EXPECT_EQ(run(common::json{{"directory", base_ + "/other"}, {"path", root_}, {"query", "needle"}}),
            (common::json{{"matches", {{{"line", 2}, {"path", "only.txt"}}}}, {"success", true}}));
}

}  // namespace
}  // namespace velmora::control
