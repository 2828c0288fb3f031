// Project detection and the detected commands, on real directories; the
// build and dev-server tools typed into a real workspace terminal.
#include "control/internal/project_tools.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/app_state.hpp"
#include "control/internal/executor.hpp"
#include "control/internal/handlers.hpp"
#include "support/files.hpp"
#include "workspace_fixture.hpp"

namespace velmora::control {
namespace {

using velmora::testing::write_file;

namespace fs = std::filesystem;
using common::json;

class ProjectToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velmora-project-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = fs::canonical(pattern);
    fs::create_directories(base_ / "home");
    ::setenv("HOME", (base_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (base_ / "home" / "data").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  // A fresh project directory holding the given files (empty unless a text is given).
  fs::path make_project(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    const fs::path dir = base_ / name;
    fs::create_directories(dir);
    for (const auto& [file, text] : files) write_file(dir / file, text);
    return dir;
  }

  fs::path base_;
};

using Files = std::vector<std::pair<std::string, std::string>>;
using Texts = std::vector<std::string>;

TEST_F(ProjectToolsTest, MarkerAndFrameworkTable) {
  struct Case {
    const char* name;
    Files files;
    Texts technologies;
    Texts package_managers;
  };
  const Case kCases[] = {
      {"empty", {}, {}, {}},
      {"rust_and_node", {{"Cargo.toml", ""}, {"package.json", "{}"}}, {"Node.js", "Rust"}, {"npm", "cargo"}},
      {"python_twice", {{"pyproject.toml", ""}, {"requirements.txt", ""}}, {"Python", "Python"}, {"pip", "pip"}},
      {"java_twice", {{"pom.xml", ""}, {"build.gradle", ""}}, {"Java", "Java"}, {"maven", "gradle"}},
      {"next_and_react",
       {{"package.json", R"({"dependencies": {"next": "14.0.0", "react": "18.2.0"}})"}},
       {"Node.js", "React", "Next.js"},
       {"npm"}},
      {"every_framework",
       {{"package.json", R"({"nuxt": 1, "next": 1, "svelte": 1, "vue": 1, "react": 1})"}},
       {"Node.js", "React", "Vue", "Svelte", "Next.js", "Nuxt"},
       {"npm"}},
      {"longer_names_do_not_count",
       {{"package.json", R"({"dependencies": {"nuxtjs": "1", "react-dom": "1", "@vue/cli": "1"}})"}},
       {"Node.js"},
       {"npm"}},
      {"lock_files",
       {{"package.json", "{}"}, {"pnpm-lock.yaml", ""}, {"yarn.lock", ""}, {"bun.lockb", ""}},
       {"Node.js", "pnpm", "yarn", "bun"},
       {"npm", "pnpm", "yarn", "bun"}},
      {"go_php_ruby",
       {{"go.mod", ""}, {"composer.json", ""}, {"Gemfile", ""}},
       {"Go", "PHP", "Ruby"},
       {"go", "composer", "gem"}},
      {"dotnet_between_cmake_and_docker",
       {{"Dockerfile", ""}, {"App.csproj", ""}, {"Other.csproj", ""}, {"CMakeLists.txt", ""}},
       {"C/C++", ".NET", "Docker"},
       {"dotnet"}},
      {"not_csproj_extensions", {{".csproj", ""}, {"App.csproj.bak", ""}, {"App.CSPROJ", ""}}, {}, {}},
      {"csproj_only_at_top", {{"sub/App.csproj", ""}}, {}, {}},
      {"docker_compose_and_tauri",
       {{"docker-compose.yml", ""}, {"src-tauri/tauri.conf.json", "{}"}},
       {"Docker Compose", "Tauri"},
       {}},
      {"framework_in_invalid_utf8", {{"package.json", "\"react\" \xff\xfe"}}, {"Node.js"}, {"npm"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto dir = make_project(c.name, c.files);
    const auto info = detect_project(dir.string());
    EXPECT_EQ(info.technologies, c.technologies);
    EXPECT_EQ(info.package_managers, c.package_managers);
    EXPECT_EQ(info.directory, dir.string());
    EXPECT_EQ(info.name, c.name);
    EXPECT_FALSE(info.git);
  }
}

TEST_F(ProjectToolsTest, MarkersFollowLinksAndOddFilesDoNotStallDetection) {
  const auto dir = make_project("links", {{"real/Cargo.toml", ""}});
  fs::create_symlink(dir / "real" / "Cargo.toml", dir / "Cargo.toml");
  fs::create_symlink(dir / "missing.txt", dir / "go.mod");  // dangling: absent
  ASSERT_EQ(::mkfifo((dir / "package.json").c_str(), 0600), 0);
  fs::create_directories(dir / ".git");

  const auto info = detect_project(dir.string());
  EXPECT_EQ(info.technologies, (Texts{"Node.js", "Rust"}));
  EXPECT_EQ(info.package_managers, (Texts{"npm", "cargo"}));
  EXPECT_TRUE(info.git);
}

TEST_F(ProjectToolsTest, GitFileOfAWorktreeCounts) {
  const auto dir = make_project("worktree", {{".git", "gitdir: /elsewhere\n"}});
  EXPECT_TRUE(detect_project(dir.string()).git);
}

TEST_F(ProjectToolsTest, ProjectNames) {
  struct Case {
    std::string directory;
    std::string name;
  };
  const Case kCases[] = {
      {"/", "project"},
      {".", "project"},
      {"./", "project"},
      {"", "project"},
      {"/srv/app", "app"},
      {"/srv/app/", "app"},
      {"/srv/app/.", "app"},
      {"/srv/app/..", "project"},
      {"relative/dir", "dir"},
      {"/srv/caf\xc3\xa9", "caf\xc3\xa9"},
      {"/srv/bad\xff", "project"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.directory);
    EXPECT_EQ(project_name(c.directory), c.name);
  }
}

TEST_F(ProjectToolsTest, CommandTable) {
  struct Case {
    const char* name;
    Files files;
    std::optional<std::string> build, test, lint, dev;
  };
  const Case kCases[] = {
      {"empty", {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"rust_and_node",
       {{"Cargo.toml", ""}, {"package.json", "{}"}},
       "cargo build",
       "cargo test",
       "cargo clippy -- -D warnings",
       "npm run dev"},
      {"node", {{"package.json", "{}"}}, "npm run build", "npm test", "npm run lint", "npm run dev"},
      {"rust", {{"Cargo.toml", ""}}, "cargo build", "cargo test", "cargo clippy -- -D warnings", "cargo run"},
      {"pytest_ini", {{"pytest.ini", ""}}, std::nullopt, "pytest", std::nullopt, std::nullopt},
      {"pyproject", {{"pyproject.toml", ""}, {"go.mod", ""}}, "go build", "pytest", std::nullopt, std::nullopt},
      {"go", {{"go.mod", ""}}, "go build", "go test ./...", std::nullopt, std::nullopt},
      {"maven", {{"pom.xml", ""}}, "mvn -q package", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto dir = make_project(c.name, c.files).string();
    EXPECT_EQ(project_command(dir, ProjectMode::kBuild), c.build);
    EXPECT_EQ(project_command(dir, ProjectMode::kTest), c.test);
    EXPECT_EQ(project_command(dir, ProjectMode::kLint), c.lint);
    EXPECT_EQ(project_command(dir, ProjectMode::kDev), c.dev);
  }
  EXPECT_EQ(default_dev_command(), "npm run dev");
}

TEST_F(ProjectToolsTest, DetectToolsAnswerTheSameRecord) {
  const auto state = make_serving_state();
  // The directory is one the user chose.
  ASSERT_TRUE(storage::update_settings(*state->storage, [&](storage::Settings& s) { s.default_cwd = base_.string(); }));
  const auto dir = make_project("web", {{"package.json", R"({"react": "1"})"}});
  fs::create_directories(dir / ".git");
  const json expected = {{"success", true}, {"directory", dir.string()},  {"git", true},
                         {"name", "web"},   {"packageManagers", {"npm"}}, {"technologies", {"Node.js", "React"}}};
  for (const char* tool : {"velmora_project_detect", "velmora_project_info", "velmora_package_manager_detect"}) {
    SCOPED_TRACE(tool);
    EXPECT_EQ(execute_tool(state, "s", "c", tool, json{{"directory", dir.string()}}), expected);
    // "path" names the directory when "directory" is missing.
    EXPECT_EQ(execute_tool(state, "s", "c", tool, json{{"path", dir.string()}}), expected);
  }
  // Keys in ascending byte order.
  EXPECT_EQ(
      execute_tool(state, "s", "c", "velmora_project_detect", json{{"directory", dir.string()}}).dump(),
      R"({"directory":")" + dir.string() +
          R"(","git":true,"name":"web","packageManagers":["npm"],"success":true,"technologies":["Node.js","React"]})");
}

TEST_F(ProjectToolsTest, DetectWithoutDirectoryUsesTheProcessDirectory) {
  const auto dir = make_project("here", {{"go.mod", ""}});
  const auto old = fs::current_path();
  fs::current_path(dir);
  // Started here: the directory counts as chosen.
  const auto state = make_serving_state();
  const auto result = execute_tool(state, "s", "c", "velmora_project_detect", json::array());
  fs::current_path(old);
  EXPECT_EQ(result["technologies"], json({"Go"}));
  EXPECT_EQ(result["name"], "here");
}

// The build tools in a real workspace terminal: detection follows the
// terminal's directory and the detected command is what gets typed.
class ProjectCommandTest : public testing::WorkspaceTest {
 protected:
  fs::path project(const std::string& name, const Files& files) {
    const fs::path dir = home.root() / name;
    fs::create_directories(dir);
    for (const auto& [file, text] : files) write_file(dir / file, text);
    return dir;
  }
  std::size_t history_size() { return call("velmora_execute_history")["history"].size(); }
};

TEST_F(ProjectCommandTest, BuildToolsTypeTheDetectedCommandInTheTerminalsDirectory) {
  const auto dir = project("py", {{"pytest.ini", ""}});
  const auto elsewhere = project("rust", {{"Cargo.toml", ""}});
  const std::string id = create_workspace("/bin/bash", {{"directory", dir.string()}});
  ASSERT_FALSE(id.empty());
  // The terminal's directory wins over "directory", and the AI's command is replaced.
  const json result =
      call("velmora_test",
           {{"workspace_id", id}, {"directory", elsewhere.string()}, {"command", "echo hijacked"}, {"timeout", 60000}});
  ASSERT_EQ(result["success"], true) << result.dump();
  EXPECT_EQ(result["command"], "pytest");
  EXPECT_EQ(result["running"], false);
  EXPECT_TRUE(result["exit_code"].is_number_integer());
  EXPECT_EQ(result["output"].get<std::string>().find("hijacked"), std::string::npos);

  for (const char* tool : {"velmora_build", "velmora_lint"}) {
    SCOPED_TRACE(tool);
    const std::size_t before = history_size();
    EXPECT_EQ(call(tool, {{"workspace_id", id}, {"timeout", 60000}}),
              (json{{"code", "INVALID_ARGUMENT"},
                    {"message", "No build, test, or lint command was detected."},
                    {"success", false}}));
    EXPECT_EQ(history_size(), before);
  }
}

TEST_F(ProjectCommandTest, WithoutWorkspaceTheRunnerRefuses) {
  const auto dir = project("rust", {{"Cargo.toml", ""}});
  EXPECT_EQ(call("velmora_build", {{"directory", dir.string()}}),
            (json{{"code", "WORKSPACE_NOT_FOUND"},
                  {"message", "workspace_id is required. Create or list a workspace first."},
                  {"success", false}}));
}

TEST_F(ProjectCommandTest, DevServerStartsInTheBackground) {
  const auto empty = project("empty", {});
  const auto both = project("both", {{"Cargo.toml", ""}, {"package.json", "{}"}});
  const auto rust = project("rust", {{"Cargo.toml", ""}});
  struct Case {
    const char* name;
    fs::path dir;
    std::string command;
  };
  const Case kCases[] = {
      {"default", empty, "npm run dev"},
      {"package_json_first", both, "npm run dev"},
      {"cargo", rust, "cargo run"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string id = create_workspace("/bin/bash", {{"directory", c.dir.string()}});
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(
        call("velmora_dev_start", {{"workspace_id", id}}),
        (json{{"success", true}, {"running", true}, {"workspace_id", id}, {"command", c.command}, {"process_id", id}}));
  }

  // The AI's own command runs as given.
  const std::string id = create_workspace("/bin/bash", {{"directory", empty.string()}});
  const fs::path flag = empty / "dev-started";
  const json own = call("velmora_dev_start", {{"workspace_id", id}, {"command", "touch " + flag.string()}});
  ASSERT_EQ(own["success"], true) << own.dump();
  EXPECT_EQ(own["command"], "touch " + flag.string());
  EXPECT_TRUE(testing::wait_until([&] { return fs::exists(flag); }));

  for (const json& command : {json(5), json("   "), json(nullptr)}) {
    SCOPED_TRACE(command.dump());
    EXPECT_EQ(call("velmora_dev_start", {{"workspace_id", id}, {"command", command}}),
              (json{{"code", "INVALID_ARGUMENT"}, {"message", "command is required"}, {"success", false}}));
  }
}

}  // namespace
}  // namespace velmora::control
