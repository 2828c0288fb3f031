// Project detection by marker files and the detected build, test, lint and
// development-server commands, typed into the workspace terminal by the runner.
#include "control/internal/project_tools.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "control/app_state.hpp"
#include "control/catalogue.hpp"
#include "control/internal/handlers.hpp"
#include "control/internal/path_policy.hpp"
#include "control/results.hpp"
#include "control/internal/runner.hpp"

namespace velmora::control {
namespace {

using common::json;

struct MarkerRow {
  std::string_view marker;
  std::string_view technology;
  std::string_view package_manager;  // empty: none
};

// Checked in this order; the .NET row (any *.csproj entry) sits between
// CMakeLists.txt and Dockerfile.
constexpr std::array kMarkersBeforeDotNet{
    MarkerRow{"package.json", "Node.js", "npm"},    MarkerRow{"pnpm-lock.yaml", "pnpm", "pnpm"},
    MarkerRow{"yarn.lock", "yarn", "yarn"},         MarkerRow{"bun.lockb", "bun", "bun"},
    MarkerRow{"Cargo.toml", "Rust", "cargo"},       MarkerRow{"pyproject.toml", "Python", "pip"},
    MarkerRow{"requirements.txt", "Python", "pip"}, MarkerRow{"go.mod", "Go", "go"},
    MarkerRow{"pom.xml", "Java", "maven"},          MarkerRow{"build.gradle", "Java", "gradle"},
    MarkerRow{"composer.json", "PHP", "composer"},  MarkerRow{"Gemfile", "Ruby", "gem"},
    MarkerRow{"CMakeLists.txt", "C/C++", ""},
};
constexpr MarkerRow kDotNetRow{"", ".NET", "dotnet"};
constexpr std::array kMarkersAfterDotNet{
    MarkerRow{"Dockerfile", "Docker", ""},
    MarkerRow{"docker-compose.yml", "Docker Compose", ""},
    MarkerRow{"src-tauri/tauri.conf.json", "Tauri", ""},
};

struct FrameworkRow {
  std::string_view quoted_dependency;
  std::string_view technology;
};

constexpr std::array kFrameworks{
    FrameworkRow{"\"react\"", "React"},  FrameworkRow{"\"vue\"", "Vue"},   FrameworkRow{"\"svelte\"", "Svelte"},
    FrameworkRow{"\"next\"", "Next.js"}, FrameworkRow{"\"nuxt\"", "Nuxt"},
};

struct CommandRow {
  ProjectMode mode;
  std::string_view marker;
  std::string_view command;
};

// Within one mode, the first row whose marker exists wins.
constexpr std::array kCommands{
    CommandRow{ProjectMode::kBuild, "Cargo.toml", "cargo build"},
    CommandRow{ProjectMode::kBuild, "package.json", "npm run build"},
    CommandRow{ProjectMode::kBuild, "go.mod", "go build"},
    CommandRow{ProjectMode::kBuild, "pom.xml", "mvn -q package"},
    CommandRow{ProjectMode::kTest, "Cargo.toml", "cargo test"},
    CommandRow{ProjectMode::kTest, "package.json", "npm test"},
    CommandRow{ProjectMode::kTest, "pyproject.toml", "pytest"},
    CommandRow{ProjectMode::kTest, "pytest.ini", "pytest"},
    CommandRow{ProjectMode::kTest, "go.mod", "go test ./..."},
    CommandRow{ProjectMode::kLint, "Cargo.toml", "cargo clippy -- -D warnings"},
    CommandRow{ProjectMode::kLint, "package.json", "npm run lint"},
    CommandRow{ProjectMode::kDev, "package.json", "npm run dev"},
    CommandRow{ProjectMode::kDev, "Cargo.toml", "cargo run"},
};

std::string join_path(std::string_view directory, std::string_view relative) {
  std::string path(directory);
  if (!path.empty() && path.back() != '/') path += '/';
  path += relative;
  return path;
}

// Readable metadata, following symbolic links.
bool marker_exists(std::string_view directory, std::string_view marker) {
  struct stat info {};
  return ::stat(join_path(directory, marker).c_str(), &info) == 0;
}

// A name whose extension (the text after its last dot, the dot not leading) is
// exactly "csproj".
bool is_csproj_name(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "csproj";
}

bool has_csproj_entry(std::string_view directory) {
  const std::string path = directory.empty() ? std::string(".") : std::string(directory);
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (is_csproj_name(entry->d_name)) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// The whole file when it is a regular file. Opened without blocking so that a
// FIFO named package.json cannot stall detection.
std::optional<std::string> read_regular_file(const std::string& path) {
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got == 0) return text;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

void append_row(ProjectInfo& info, const MarkerRow& row) {
  info.technologies.emplace_back(row.technology);
  if (!row.package_manager.empty()) info.package_managers.emplace_back(row.package_manager);
}

}  // namespace

std::string project_name(std::string_view directory) {
  std::string_view last;
  std::size_t start = 0;
  while (start <= directory.size()) {
    auto end = directory.find('/', start);
    if (end == std::string_view::npos) end = directory.size();
    const auto component = directory.substr(start, end - start);
    if (!component.empty() && component != ".") last = component;
    start = end + 1;
  }
  if (last.empty() || last == ".." || !common::is_valid_utf8(last)) return "project";
  return std::string(last);
}

ProjectInfo detect_project(std::string_view directory) {
  ProjectInfo info;
  info.directory = common::utf8_lossy(directory);
  info.name = project_name(directory);
  for (const auto& row : kMarkersBeforeDotNet) {
    if (marker_exists(directory, row.marker)) append_row(info, row);
  }
  if (has_csproj_entry(directory)) append_row(info, kDotNetRow);
  for (const auto& row : kMarkersAfterDotNet) {
    if (marker_exists(directory, row.marker)) append_row(info, row);
  }
  if (auto text = read_regular_file(join_path(directory, "package.json")); text && common::is_valid_utf8(*text)) {
    for (const auto& row : kFrameworks) {
      if (text->find(row.quoted_dependency) != std::string::npos) info.technologies.emplace_back(row.technology);
    }
  }
  info.git = marker_exists(directory, ".git");
  return info;
}

json project_info_json(const ProjectInfo& info) {
  return json{{"directory", info.directory},
              {"git", info.git},
              {"name", info.name},
              {"packageManagers", info.package_managers},
              {"technologies", info.technologies}};
}

std::optional<std::string> project_command(std::string_view directory, ProjectMode mode) {
  for (const auto& row : kCommands) {
    if (row.mode == mode && marker_exists(directory, row.marker)) return std::string(row.command);
  }
  return std::nullopt;
}

std::string default_dev_command() { return std::string(kDefaultDevCommand); }

ToolOutcome handle_project_detect(const ToolCall& call) {
  VELMORA_TRY_ASSIGN(root, call.resolved.checked_root);
  return project_info_json(detect_project(root));
}

ToolOutcome handle_project_command(const ToolCall& call) {
  if (call.row == nullptr || !call.row->project_mode) {
    return common::fail(common::codes::kInvalidArgument, "Unknown tool " + std::string(call.tool));
  }
  const auto command = project_command(call.resolved.root, *call.row->project_mode);
  if (!command) return common::fail(common::codes::kInvalidArgument, kNoProjectCommandText);
  return run_command(call, *command, RunMode::kForeground);
}

ToolOutcome handle_dev_start(const ToolCall& call) {
  // The AI's own command, when it sent one, runs as given (and is refused by
  // the runner when it is not a non-blank text).
  if (call.resolved.given.shell_text_from(call.row)) {
    return run_command(call, given_command(call), RunMode::kBackground);
  }
  const auto command = project_command(call.resolved.root, ProjectMode::kDev).value_or(default_dev_command());
  return run_command(call, command, RunMode::kBackground);
}

}  // namespace velmora::control
