// This application's own secret files.
#include "control/internal/app_files.hpp"

#include <cstdlib>
#include <memory>
#include <string>

#include "control/path_policy.hpp"
#include "platform/data_dir.hpp"

namespace velmora::control::internal {
namespace {

std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

}  // namespace

bool is_app_credentials_file(std::string_view path) {
  // Cheap test first: this runs for every file a search looks at.
  if (path.size() < 10 || lower_ascii(path.substr(path.size() - 10)) != "config.env") {
    std::string_view trimmed = path;
    while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '.')) trimmed.remove_suffix(1);
    if (trimmed.size() == path.size()) return false;
  }
  const std::string normalized = normalize_path(path);
  const std::size_t slash = normalized.rfind('/');
  const std::string_view name = slash == std::string::npos ? std::string_view(normalized)
                                                          : std::string_view(normalized).substr(slash + 1);
  // Compared without case so a case-insensitive file system cannot hide it.
  if (lower_ascii(name) != "config.env") return false;
  const std::string parent = slash == std::string::npos ? std::string() : normalized.substr(0, slash == 0 ? 1 : slash);

  const std::string data_dir = platform::app_data_dir().string();
  if (parent == normalize_path(data_dir)) return true;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(data_dir.c_str(), nullptr), &std::free);
  return real && parent == normalize_path(real.get());
}

}  // namespace velmora::control::internal
