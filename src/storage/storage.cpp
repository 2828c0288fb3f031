// The Storage object: loading with defaults, saving, saved-workspace changes.
#include "storage/storage.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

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
  return update_settings(storage, [&](Settings& settings) {
    for (auto& existing : settings.workspaces) {
      if (existing.id == workspace.id) {
        existing = std::move(workspace);
        return;
      }
    }
    settings.workspaces.push_back(std::move(workspace));
  });
}

common::Result<void> remove_saved_workspace(Storage& storage, std::string_view id) {
  return update_settings(storage, [&](Settings& settings) {
    std::erase_if(settings.workspaces, [&](const SavedWorkspace& w) { return w.id == id; });
    if (settings.active_workspace == id) settings.active_workspace.reset();
  });
}

}  // namespace velmora::storage
