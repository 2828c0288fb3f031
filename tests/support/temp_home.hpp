// Test helper: gives the test process a fresh HOME and data directory, so settings
// files and terminals never touch the developer's own.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace velmora::testing {

inline std::string make_temp_home() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-home-XXXXXX").string();
  const char* dir = ::mkdtemp(pattern.data());
  if (!dir) return {};
  std::error_code ignored;
  // fish's first start would otherwise leave a completion generator running.
  std::filesystem::create_directories(std::string(dir) + "/data/fish/generated_completions", ignored);
  ::setenv("HOME", dir, 1);
  ::setenv("XDG_DATA_HOME", (std::string(dir) + "/data").c_str(), 1);
  return dir;
}

// Points HOME and XDG_DATA_HOME at a fresh temporary directory for its lifetime.
// A test file may define one before main runs: `const TempHome kHome;`.
struct TempHome {
  TempHome() : path(make_temp_home()) {}
  ~TempHome() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  [[nodiscard]] std::filesystem::path root() const { return path; }
  [[nodiscard]] std::filesystem::path data_dir() const { return root() / "data" / "velmora"; }

  void write_settings(const std::string& text) const {
    std::filesystem::create_directories(data_dir());
    std::ofstream(data_dir() / "settings.json") << text;
  }

  std::string path;
};

}  // namespace velmora::testing
