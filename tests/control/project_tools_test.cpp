// Project detection and the detected commands, on real directories; the
// build and dev-server tools typed into a real workspace terminal.
#include "control/project_tools.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/app_state.hpp"
#include "control/executor.hpp"
#include "control/handlers.hpp"

namespace velmora::control {
namespace {

namespace fs = std::filesystem;
using common::json;

void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << text;
}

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
    for (const auto& [file, text] : files) write_text(dir / file, text);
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
      {"go_php_ruby", {{"go.mod", ""}, {"composer.json", ""}, {"Gemfile", ""}}, {"Go", "PHP", "Ruby"},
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
      {"rust_and_node", {{"Cargo.toml", ""}, {"package.json", "{}"}}, "cargo build", "cargo test",
       "cargo clippy -- -D warnings", "npm run dev"},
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
    EXPECT_EQ(project_command(dir, ProjectMode::Build), c.build);
    EXPECT_EQ(project_command(dir, ProjectMode::Test), c.test);
    EXPECT_EQ(project_command(dir, ProjectMode::Lint), c.lint);
    EXPECT_EQ(project_command(dir, ProjectMode::Dev), c.dev);
  }
  EXPECT_EQ(default_dev_command(), "npm run dev");
}

TEST_F(ProjectToolsTest, DetectToolsAnswerTheSameRecord) {
  const auto state = make_serving_state();
  const auto dir = make_project("web", {{"package.json", R"({"react": "1"})"}});
  fs::create_directories(dir / ".git");
  const json expected = {{"success", true},
                         {"directory", dir.string()},
                         {"git", true},
                         {"name", "web"},
                         {"packageManagers", {"npm"}},
                         {"technologies", {"Node.js", "React"}}};
  for (const char* tool : {"velmora_project_detect", "velmora_project_info", "velmora_package_manager_detect"}) {
    SCOPED_TRACE(tool);
    EXPECT_EQ(execute_tool(state, "s", "c", tool, json{{"directory", dir.string()}}), expected);
    // "path" names the directory when "directory" is missing or not a string.
    EXPECT_EQ(execute_tool(state, "s", "c", tool, json{{"directory", 7}, {"path", dir.string()}}), expected);
  }
  // Keys in ascending byte order.
  EXPECT_EQ(execute_tool(state, "s", "c", "velmora_project_detect", json{{"directory", dir.string()}}).dump(),
            R"({"directory":")" + dir.string() +
                R"(","git":true,"name":"web","packageManagers":["npm"],"success":true,"technologies":["Node.js","React"]})");
}

TEST_F(ProjectToolsTest, DetectWithoutDirectoryUsesTheProcessDirectory) {
  const auto state = make_serving_state();
  const auto dir = make_project("here", {{"go.mod", ""}});
  const auto old = fs::current_path();
  fs::current_path(dir);
  const auto result = execute_tool(state, "s", "c", "velmora_project_detect", json::array());
  fs::current_path(old);
  EXPECT_EQ(result["technologies"], json({"Go"}));
  EXPECT_EQ(result["name"], "here");
}

}  // namespace
}  // namespace velmora::control
