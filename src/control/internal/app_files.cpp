// This application's own secret files: the whole data directory.
#include "control/internal/app_files.hpp"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "common/mutex.hpp"
#include "control/internal/path_policy.hpp"
#include "platform/data_dir.hpp"

namespace velmora::control::internal {
namespace {

bool is_at_or_below(std::string_view path, std::string_view dir) {
  if (dir.empty() || dir == "/") return false;
  if (!path.starts_with(dir)) return false;
  return path.size() == dir.size() || path[dir.size()] == '/';
}

// The data directory with its links resolved. This runs for every file a search
// looks at, so the answer is kept until the directory's name changes; a
// directory that does not exist yet is looked up again next time.
std::optional<std::string> resolved_data_dir(const std::string& named) {
  static common::Mutex mutex;
  static std::string cached_name GUARDED_BY(mutex);
  static std::optional<std::string> cached_real GUARDED_BY(mutex);
  common::MutexLock lock(mutex);
  if (named == cached_name && cached_real) return cached_real;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(named.c_str(), nullptr), &std::free);
  cached_name = named;
  cached_real = real ? std::optional<std::string>(normalize_path(real.get())) : std::nullopt;
  return cached_real;
}

}  // namespace

bool is_in_app_data_dir(std::string_view normalized) {
  const std::string named = normalize_path(platform::app_data_dir().string());
  if (is_at_or_below(normalized, named)) return true;
  const auto real = resolved_data_dir(named);
  return real && is_at_or_below(normalized, *real);
}

}  // namespace velmora::control::internal
