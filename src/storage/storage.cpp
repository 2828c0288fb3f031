// The Storage object: loading with defaults, saving, saved-workspace changes.
#include "storage/storage.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

#include "common/log.hpp"
#include "platform/data_dir.hpp"

namespace velmora::storage {
namespace fs = std::filesystem;
namespace {

// The file's settings, or the defaults when it is missing, unreadable or invalid.
Settings read_settings_file(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return default_settings();
  std::ifstream in(path, std::ios::binary);
  if (!in) return default_settings();
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return default_settings();
  auto parsed = parse_settings(text.str());
  return parsed ? std::move(*parsed) : default_settings();
}

bool process_is_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// The writer's pid of a temporary file that write_file_atomic names
// "<stem>.<pid>.<n>.tmp" for settings.json and session.bin, or none.
std::optional<pid_t> temporary_file_writer(std::string_view name) {
  for (const std::string_view stem : {"settings.", "session."}) {
    if (!name.starts_with(stem) || !name.ends_with(".tmp")) continue;
    std::string_view rest = name.substr(stem.size(), name.size() - stem.size() - 4);
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view pid_text = rest.substr(0, dot);
    const std::string_view counter = rest.substr(dot + 1);
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    if (ec != std::errc() || end != pid_text.data() + pid_text.size() || pid <= 0) return std::nullopt;
    if (counter.empty() || counter.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    return pid;
  }
  return std::nullopt;
}

// A process killed in the middle of a save leaves its temporary file behind,
// under a name no later save reuses. One whose writer is gone is removed; a
// writer that is still alive (another process sharing the directory) keeps
// its own. This process has written nothing yet, so its pid is stale too.
void remove_stale_temporary_files(const fs::path& data_dir) {
  std::error_code error;
  for (fs::directory_iterator it(data_dir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const auto writer = temporary_file_writer(name);
    if (!writer || (*writer != ::getpid() && process_is_alive(*writer))) continue;
    if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}

// Every caller of a saved-workspace change keeps the change in memory whatever
// the save gives, and most have no one to tell; the log does.
common::Result<void> warn_if_unsaved(common::Result<void> saved) {
  if (!saved) {
    common::logger("velmora::storage")
        ->warn("could not save settings after a workspace change: {}", saved.error().message);
  }
  return saved;
}

}  // namespace

Storage::Storage(fs::path settings_path, fs::path session_path, Settings settings)
    : m_settings_path(std::move(settings_path)),
      m_session_path(std::move(session_path)),
      m_settings(std::move(settings)) {}

Settings default_settings() { return Settings{}; }

std::shared_ptr<Storage> load_storage() { return load_storage_in(platform::app_data_dir()); }

std::shared_ptr<Storage> load_storage_in(const fs::path& data_dir) {
  // A failure here is retried, and reported, by the first save.
  (void)platform::create_private_dir(data_dir);
  remove_stale_temporary_files(data_dir);
  fs::path settings_path = data_dir / "settings.json";
  Settings settings = read_settings_file(settings_path);
  return std::make_shared<Storage>(std::move(settings_path), data_dir / "session.bin", std::move(settings));
}

Settings snapshot_settings(const Storage& storage) {
  return storage.with_settings([](const Settings& settings) { return settings; });
}

common::Result<void> save_settings(const Storage& storage, const Settings& settings) {
  if (auto made = platform::create_private_dir(storage.settings_path().parent_path()); !made) return made;
  return write_file_atomic(storage.settings_path(), write_settings(settings));
}

common::Result<void> update_settings(Storage& storage, const std::function<void(Settings&)>& change) {
  return storage.with_settings([&](Settings& settings) {
    change(settings);
    return save_settings(storage, settings);
  });
}

common::Result<void> upsert_saved_workspace(Storage& storage, SavedWorkspace workspace) {
  return warn_if_unsaved(update_settings(storage, [&](Settings& settings) {
    for (auto& existing : settings.workspaces) {
      if (existing.id == workspace.id) {
        existing = std::move(workspace);
        return;
      }
    }
    settings.workspaces.push_back(std::move(workspace));
  }));
}

common::Result<void> remove_saved_workspace(Storage& storage, std::string_view id) {
  return warn_if_unsaved(update_settings(storage, [&](Settings& settings) {
    std::erase_if(settings.workspaces, [&](const SavedWorkspace& w) { return w.id == id; });
    if (settings.active_workspace == id) settings.active_workspace.reset();
  }));
}

}  // namespace velmora::storage
