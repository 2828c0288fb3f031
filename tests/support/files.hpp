// Test helper: whole-file writes and reads for fixtures.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace velmora::testing {

// Replaces the file's contents, creating missing parent directories.
inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The file's contents; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A Python program saved under this process's temporary directory, as the command
// that runs it: the terminal holds inline code (`python3 -c`) for the user, while
// a program in a file runs as typed.
// Python turns Ctrl+C into an exception only between steps of the program: one
// that comes just before a blocking read or sleep waits for the next Ctrl+C. A
// test program that must end on the first one lets the signal kill it instead.
inline constexpr std::string_view kDieOnCtrlC = "import signal\nsignal.signal(signal.SIGINT, signal.SIG_DFL)\n";

inline std::string python_program(std::string_view name, std::string_view code) {
  // Removed when the test process ends.
  static const struct Folder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("velmora-programs-" + std::to_string(::getpid()));
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } folder;
  const auto path = folder.path / name;
  write_file(path, code);
  return "/usr/bin/python3 " + path.string();
}

}  // namespace velmora::testing
