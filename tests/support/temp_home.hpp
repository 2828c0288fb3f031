// Test helper: gives the test process a fresh HOME and data directory, so settings
// files and terminals never touch the developer's own.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace velmora::testing {

inline std::string make_temp_home() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-home-XXXXXX").string();
  const char* dir = ::mkdtemp(pattern.data());
  if (!dir) return {};
  ::setenv("HOME", dir, 1);
  ::setenv("XDG_DATA_HOME", (std::string(dir) + "/data").c_str(), 1);
  return dir;
}

// Define one in a test file: `const TempHome kHome;` sets the variables before main runs.
struct TempHome {
  TempHome() : path(make_temp_home()) {}
  ~TempHome() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

}  // namespace velmora::testing
