// Project detection from well-known marker files, and the build, test, lint and
// development-server command each kind of project usually runs. Detection only
// looks at the file system; it never runs anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "control/catalogue.hpp"

namespace velmora::control {

struct AppState;

inline constexpr std::string_view kDefaultDevCommand = "npm run dev";
inline constexpr std::string_view kNoProjectCommandText = "No build, test, or lint command was detected.";

struct ProjectInfo {
  std::string directory;
  std::string name;
  std::vector<std::string> technologies;  // duplicates and table order kept
  std::vector<std::string> package_managers;
  bool git = false;
};

// Never fails: markers that cannot be read count as absent.
[[nodiscard]] ProjectInfo detect_project(std::string_view directory);

// {"directory", "git", "name", "packageManagers", "technologies"}.
[[nodiscard]] common::json project_info_json(const ProjectInfo& info);

// The last component of the directory, or "project" when it has none that is
// valid text (the root, ".", "..").
[[nodiscard]] std::string project_name(std::string_view directory);

// The command of the mode for a project directory: the first marker of the
// mode's list that exists wins.
[[nodiscard]] std::optional<std::string> project_command(std::string_view directory, ProjectMode mode);

// The development-server command when none is detected.
[[nodiscard]] std::string default_dev_command();

}  // namespace velmora::control
