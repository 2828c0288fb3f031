// The git tools: the fixed lines and the commit-message rules, then each tool
// typed into a real shell working on a real repository in a temporary directory.
#include "control/internal/git_tools.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "workspace_fixture.hpp"

namespace velmora::control {
namespace {

namespace fs = std::filesystem;
using common::json;

TEST(GitLines, EachToolHasItsFixedLine) {
  struct Case {
    std::string_view tool;
    std::optional<std::string_view> line;
  };
  const Case kCases[] = {
      {"velmora_git_status", "git --no-pager status --short --branch"},
      {"velmora_git_diff", "git --no-pager diff --stat"},
      {"velmora_git_log", "git --no-pager log -5 --oneline"},
      {"velmora_git_branch_list", "git --no-pager branch --list"},
      {"velmora_git_remote", "git --no-pager remote -v"},
      {"velmora_git_push", "git --no-pager push"},
      {"velmora_git_commit", std::nullopt},
      {"velmora_git_stat", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tool);
    EXPECT_EQ(git_command_line(c.tool), c.line);
  }
}

TEST(GitLines, CommitMessageRules) {
  struct Case {
    const char* name;
    std::string message;
    std::optional<std::string> line;  // none: refused
  };
  const Case kCases[] = {
      {"plain", "Fix the parser", "git --no-pager commit -m 'Fix the parser'"},
      {"trimmed", "  \t Fix it \n ", "git --no-pager commit -m 'Fix it'"},
      {"shell_characters_stay_literal", "Use \"$HOME\" and `date` ; rm -rf x",
       "git --no-pager commit -m 'Use \"$HOME\" and `date` ; rm -rf x'"},
      {"non_ascii", "caf\xc3\xa9 \xc2\xa0 \xe2\x9c\x93",
       "git --no-pager commit -m 'caf\xc3\xa9 \xc2\xa0 \xe2\x9c\x93'"},
      {"empty", "", std::nullopt},
      {"only_spaces", "   ", std::nullopt},
      {"line_feed_inside", "first\nsecond", std::nullopt},
      {"carriage_return_inside", "first\rsecond", std::nullopt},
      {"apostrophe", "Don't break", std::nullopt},
      {"tab_inside", "a\tb", std::nullopt},
      {"escape_sequence", "up\x1b[A", std::nullopt},
      {"ctrl_u", "kill\x15line", std::nullopt},
      {"nul", std::string("a\0b", 3), std::nullopt},
      {"delete",
       "a\x7f"
       "b",
       std::nullopt},
      {"c1_csi",
       "a\xc2\x9b"
       "b",
       std::nullopt},
      {"c1_first",
       "a\xc2\x80"
       "b",
       std::nullopt},
      {"invalid_utf8",
       "a\xff"
       "b",
       std::nullopt},
      {"lone_c1_byte",
       "a\x9b"
       "b",
       std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto line = commit_command_line(c.message);
    if (c.line) {
      ASSERT_TRUE(line.has_value()) << line.error().message;
      EXPECT_EQ(*line, *c.line);
    } else {
      ASSERT_FALSE(line.has_value());
      EXPECT_EQ(line.error().code, "INVALID_ARGUMENT");
      EXPECT_EQ(line.error().message, "Commit message must be a single line without quotes.");
    }
  }
}

// A repository with one commit on "main", its identity, pager and colours set
// locally so that neither the user's files nor a pager in the terminal play a part.
class GitToolsTest : public testing::WorkspaceTest {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    repo = init_repo();
    write("README", "first\n");
    git({"add", "README"});
    git({"commit", "-q", "-m", "Initial commit"});
  }

  std::string git(const std::vector<std::string>& args) { return git_in(repo, args); }

  void write(const std::string& name, const std::string& text) { std::ofstream(repo / name) << text; }

  json git_tool(std::string_view tool, json args) {
    if (!args.contains("timeout")) args["timeout"] = 60000;
    return call(tool, args);
  }

  fs::path repo;
};

TEST_F(GitToolsTest, ReadToolsTypeTheirFixedLineWhateverCommandIsSent) {
  git({"remote", "add", "origin", "https://example.invalid/velmora.git"});
  write("README", "first\nchanged\n");
  const std::string id = create_workspace("/bin/bash", {{"directory", repo.string()}});
  ASSERT_FALSE(id.empty());

  struct Case {
    std::string_view tool;
    std::string_view line;
    std::string_view shown;  // text git prints for this repository
  };
  const Case kCases[] = {
      {"velmora_git_status", "git --no-pager status --short --branch", "## main"},
      {"velmora_git_diff", "git --no-pager diff --stat", "README | 1 +"},
      {"velmora_git_log", "git --no-pager log -5 --oneline", "Initial commit"},
      {"velmora_git_branch_list", "git --no-pager branch --list", "* main"},
      {"velmora_git_remote", "git --no-pager remote -v", "origin\thttps://example.invalid/velmora.git (fetch)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tool);
    const json result = git_tool(c.tool, {{"workspace_id", id}, {"command", "echo hijacked"}});
    ASSERT_EQ(result["success"], true) << result.dump();
    EXPECT_EQ(result["command"], c.line);
    EXPECT_EQ(result["exit_code"], 0);
    EXPECT_EQ(result["running"], false);
    EXPECT_EQ(result["workspace_id"], id);
    const std::string output = result["output"];
    EXPECT_NE(output.find(c.shown), std::string::npos) << output;
    EXPECT_EQ(output.find("hijacked"), std::string::npos) << output;
  }
}

// The remotes tool and a read of the repository's config show remotes without
// credentials, however the URL carries them.
TEST_F(GitToolsTest, RemotesAreShownWithoutCredentials) {
  const std::string token = "f3a9c21b7d4e8a6b5c0d1e2f3a4b5c6d7e8f9a0b";
  git({"remote", "add", "plain", "https://" + token + "@example.invalid/a.git"});
  git({"remote", "add", "filler", "https://" + token + ":x-oauth-basic@example.invalid/b.git"});
  // A password after a user name is blanked and learnt; the pair's is another
  // value, so what is learnt from it hides nothing of the others.
  git({"remote", "add", "pair", "https://someone:other-password-1@example.invalid/c.git"});
  git({"remote", "add", "ssh", "ssh://git@example.invalid/d.git"});
  const std::string id = create_workspace("/bin/bash", {{"directory", repo.string()}});
  ASSERT_FALSE(id.empty());
  for (const json& result : {git_tool("velmora_git_remote", {{"workspace_id", id}}),
                             git_tool("velmora_execute", {{"workspace_id", id}, {"command", "cat .git/config"}})}) {
    ASSERT_EQ(result["success"], true) << result.dump();
    const std::string output = result["output"];
    EXPECT_EQ(output.find(token), std::string::npos) << output;
    EXPECT_EQ(output.find("other-password-1"), std::string::npos) << output;
    EXPECT_NE(output.find("ssh://git@example.invalid/d.git"), std::string::npos) << output;
  }
}

TEST_F(GitToolsTest, CommitTakesWhatIsStagedWithTheMessageLiterally) {
  for (const auto& shell : testing::installed_shells()) {
    SCOPED_TRACE(shell);
    const std::string id = create_workspace(shell, {{"directory", repo.string()}});
    ASSERT_FALSE(id.empty());
    const std::string file = "notes-" + fs::path(shell).filename().string();
    write(file, "staged\n");
    git({"add", file});
    write("unstaged-" + file, "left alone\n");

    const std::string message = "Add \"notes\" for $HOME, `whoami` & $(id) in " + shell;
    const json result = git_tool("velmora_git_commit", {{"workspace_id", id}, {"message", "  " + message + "  "}});
    ASSERT_EQ(result["success"], true) << result.dump();
    EXPECT_EQ(result["exit_code"], 0) << result.dump();
    EXPECT_EQ(result["command"], "git --no-pager commit -m '" + message + "'");
    EXPECT_EQ(git({"log", "-1", "--format=%s"}), message + "\n");
    EXPECT_EQ(git({"show", "--name-only", "--format=", "HEAD"}), file + "\n");
    EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "");
    EXPECT_NE(git({"status", "--porcelain"}).find("?? unstaged-" + file + "\n"), std::string::npos);
  }
}

TEST_F(GitToolsTest, GitFailuresAreSuccessfulCallsWithTheExitCode) {
  const std::string id = create_workspace("/bin/bash", {{"directory", repo.string()}});
  ASSERT_FALSE(id.empty());
  // Nothing staged: git refuses, the call does not.
  const json nothing = git_tool("velmora_git_commit", {{"workspace_id", id}, {"message", "Empty"}});
  ASSERT_EQ(nothing["success"], true) << nothing.dump();
  EXPECT_EQ(nothing["exit_code"], 1);

  const fs::path outside = home.root() / "not-a-repo";
  fs::create_directories(outside);
  const std::string plain = create_workspace("/bin/bash", {{"directory", outside.string()}});
  const json status = git_tool("velmora_git_status", {{"workspace_id", plain}});
  ASSERT_EQ(status["success"], true) << status.dump();
  EXPECT_EQ(status["exit_code"], 128);
  EXPECT_NE(status["output"].get<std::string>().find("not a git repository"), std::string::npos) << status.dump();
}

TEST_F(GitToolsTest, RefusedMessagesTypeAndRecordNothing) {
  const std::string id = create_workspace("/bin/bash", {{"directory", repo.string()}});
  ASSERT_FALSE(id.empty());
  const json refusal = {{"code", "INVALID_ARGUMENT"},
                        {"message", "Commit message must be a single line without quotes."},
                        {"success", false}};
  const std::size_t history_before = call("velmora_execute_history")["history"].size();
  const json kMessages[] = {json(nullptr), json(42), json("   "), json("one\ntwo"), json("it's"), json("a\x1b[Ab")};
  for (const auto& message : kMessages) {
    SCOPED_TRACE(message.dump());
    EXPECT_EQ(git_tool("velmora_git_commit", {{"workspace_id", id}, {"message", message}}), refusal);
  }
  EXPECT_EQ(git_tool("velmora_git_commit", {{"workspace_id", id}}), refusal);
  EXPECT_EQ(call("velmora_execute_history")["history"].size(), history_before);
  EXPECT_EQ(retained_output(id).find("git commit"), std::string::npos);
  EXPECT_EQ(git({"rev-list", "--count", "HEAD"}), "1\n");

  // A good message without a workspace fails in the runner.
  EXPECT_EQ(call("velmora_git_commit", {{"message", "Fine"}}),
            (json{{"code", "WORKSPACE_NOT_FOUND"},
                  {"message", "workspace_id is required. Create or list a workspace first."},
                  {"success", false}}));
}

TEST_F(GitToolsTest, PushSendsTheBranchToItsUpstream) {
  const fs::path bare = home.root() / "remote.git";
  ASSERT_EQ(velmora::testing::run_process("/usr/bin/git", {"init", "-q", "--bare", bare.string()}).status, 0);
  git({"remote", "add", "origin", bare.string()});
  git({"push", "-q", "-u", "origin", "main"});
  write("README", "second\n");
  git({"commit", "-q", "-am", "Second"});

  const std::string id = create_workspace("/bin/bash", {{"directory", repo.string()}});
  ASSERT_FALSE(id.empty());
  const json result = git_tool("velmora_git_push", {{"workspace_id", id}});
  ASSERT_EQ(result["success"], true) << result.dump();
  EXPECT_EQ(result["command"], "git --no-pager push");
  EXPECT_EQ(result["exit_code"], 0) << result.dump();
  const auto remote_head =
      velmora::testing::run_process("/usr/bin/git", {"--git-dir", bare.string(), "rev-parse", "main"});
  EXPECT_EQ(remote_head.out, git({"rev-parse", "HEAD"}));
}

// Output longer than the terminal, with the pagers a machine may have in front:
// `more` (every Debian), `less` where installed, and one that waits for a key
// whatever the length. The tools never page, so each answers with its whole
// output and exit code and leaves the shell at its prompt.
TEST_F(GitToolsTest, ReadToolsNeverWaitInAPager) {
  git({"config", "--unset", "core.pager"});
  for (int i = 0; i < 80; ++i) write("file" + std::to_string(i), "x\n");
  git({"add", "."});
  git({"commit", "-q", "-m", "Eighty files"});
  for (int i = 0; i < 80; ++i) write("file" + std::to_string(i), "y\n");
  for (int i = 0; i < 40; ++i) git({"commit", "-q", "--allow-empty", "-m", "Empty " + std::to_string(i)});
  const fs::path waiting = home.root() / "waiting-pager";
  velmora::testing::write_file(waiting, "#!/bin/sh\ncat\nread answer </dev/tty\n");
  fs::permissions(waiting, fs::perms::owner_all);

  std::vector<std::string> pagers = {"more", waiting.string()};
  if (::access("/usr/bin/less", X_OK) == 0) pagers.emplace_back("less");
  for (const auto& pager : pagers) {
    SCOPED_TRACE(pager);
    velmora::testing::ScopedEnv env;
    env.set("PAGER", pager.c_str());
    env.set("GIT_PAGER", nullptr);
    env.set("LESS", nullptr);
    const std::string id = create_workspace("/bin/bash", {{"directory", repo.string()}});
    ASSERT_FALSE(id.empty());

    const json diff = git_tool("velmora_git_diff", {{"workspace_id", id}, {"timeout", 15000}});
    ASSERT_EQ(diff["success"], true) << diff.dump();
    EXPECT_EQ(diff["exit_code"], 0);
    EXPECT_EQ(diff["running"], false);
    const std::string stat = diff["output"];
    EXPECT_NE(stat.find("file0 "), std::string::npos) << stat;
    EXPECT_NE(stat.find("file79 "), std::string::npos) << stat;
    EXPECT_NE(stat.find("80 files changed"), std::string::npos) << stat;

    const json log = git_tool("velmora_git_log", {{"workspace_id", id}, {"timeout", 15000}});
    ASSERT_EQ(log["success"], true) << log.dump();
    EXPECT_EQ(log["exit_code"], 0);
    EXPECT_NE(log["output"].get<std::string>().find("Empty 39"), std::string::npos) << log.dump();

    // The shell is back at its prompt: the next command runs.
    const json next = run(id, "echo after");
    EXPECT_EQ(next["exit_code"], 0) << next.dump();
  }
}

}  // namespace
}  // namespace velmora::control
