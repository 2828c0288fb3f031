// A /proc text file kept open and read afresh: each read from offset 0 makes
// the kernel print the file anew, without the path lookup an open costs.
#pragma once

#include <optional>
#include <string>

#include "common/mutex.hpp"
#include "common/unique_fd.hpp"

namespace velmora::platform {

// Safe to read from several threads at once. The file is opened at the first
// read; when it cannot be, every read tries the path again.
class HeldProcFile {
 public:
  explicit HeldProcFile(std::string path) : m_path(std::move(path)) {}

  // The whole current text, or nothing when the file cannot be read.
  [[nodiscard]] std::optional<std::string> read();

 private:
  const std::string m_path;
  common::Mutex m_mutex;
  // Once set it stays until destruction, so reads use its number unlocked.
  common::UniqueFd m_file GUARDED_BY(m_mutex);
};

}  // namespace velmora::platform
