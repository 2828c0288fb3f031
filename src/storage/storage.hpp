// Settings storage: the data directory's settings.json, its records and
// defaults, atomic file replacement, and the permission level's labels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/mutex.hpp"

namespace velmora::storage {

inline constexpr std::string_view kUserAgent = "Velmora/0.1.0";

struct SavedWorkspace {
  std::string id;
  std::string title;
  std::string cwd;
  std::string shell;
  std::uint64_t created_at = 0;

  bool operator==(const SavedWorkspace&) const = default;
};

struct SavedMcp {
  std::string id;
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  bool auto_start = false;

  bool operator==(const SavedMcp&) const = default;
};

struct WindowSettings {
  double width = 1280.0;
  double height = 800.0;
  std::optional<double> x;
  std::optional<double> y;
  bool maximized = false;

  bool operator==(const WindowSettings&) const = default;
};

// Member order is the order of settings.json.
struct Settings {
  std::string theme = "dark";
  bool debug = false;
  std::uint16_t font_size = 13;
  std::optional<std::string> shell;
  std::optional<std::string> default_cwd;
  bool restore_workspaces = true;
  std::vector<SavedWorkspace> workspaces;
  std::optional<std::string> active_workspace;
  WindowSettings window;
  std::vector<SavedMcp> mcp_servers;
  bool ai_mcp = true;
  std::string ai_permission = "confirm";
  bool ai_screenshots = false;
  bool ai_clipboard = false;

  bool operator==(const Settings&) const = default;
};

enum class PermissionLevel : std::uint8_t { kReadOnly = 0, kSafe = 1, kConfirm = 2, kFullControl = 3 };

// The paths of settings.json and session.bin and the in-memory settings.
// Shared by reference for the life of the process; every read and change of
// the settings goes through the one lock.
class Storage {
 public:
  Storage(std::filesystem::path settings_path, std::filesystem::path session_path, Settings settings);
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  [[nodiscard]] const std::filesystem::path& settings_path() const { return m_settings_path; }
  [[nodiscard]] const std::filesystem::path& session_path() const { return m_session_path; }

  // Runs `fn` on the settings with the lock held and returns its result. A
  // change made here is saved by calling save_settings(*this, settings) inside
  // `fn`. `fn` must not take other locks or call back into this Storage.
  template <typename Fn>
  decltype(auto) with_settings(Fn&& fn) {
    common::MutexLock lock(m_mutex);
    return std::forward<Fn>(fn)(m_settings);
  }
  template <typename Fn>
  decltype(auto) with_settings(Fn&& fn) const {
    common::MutexLock lock(m_mutex);
    return std::forward<Fn>(fn)(static_cast<const Settings&>(m_settings));
  }

 private:
  const std::filesystem::path m_settings_path;
  const std::filesystem::path m_session_path;
  mutable common::Mutex m_mutex;
  Settings m_settings GUARDED_BY(m_mutex);
};

[[nodiscard]] Settings default_settings();

// Storage in the platform data directory. Never fails: a missing, unreadable
// or invalid settings.json gives the defaults; nothing is written. Temporary
// files that killed saves left behind are removed.
[[nodiscard]] std::shared_ptr<Storage> load_storage();
// The same in a given data directory (created when missing).
[[nodiscard]] std::shared_ptr<Storage> load_storage_in(const std::filesystem::path& data_dir);

// A copy of the settings taken under the lock.
[[nodiscard]] Settings snapshot_settings(const Storage& storage);

// Writes `settings` to settings.json. The caller holds the settings lock and
// passes the locked value (see Storage::with_settings).
[[nodiscard]] common::Result<void> save_settings(const Storage& storage, const Settings& settings);

// Applies `change` and saves, all under the lock. The change stays in memory
// even when the save fails.
[[nodiscard]] common::Result<void> update_settings(Storage& storage, const std::function<void(Settings&)>& change);

// Replaces `target` with `bytes` through an owner-only temporary sibling that
// is flushed to stable storage before the rename. The temporary name is unique
// to this process and call, so concurrent writers never share one.
[[nodiscard]] common::Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// Replaces the first saved workspace with the same id in place, else appends.
// A failed save is also logged as a warning, here and in remove_saved_workspace.
[[nodiscard]] common::Result<void> upsert_saved_workspace(Storage& storage, SavedWorkspace workspace);
// Removes every saved workspace with this id, clears a matching
// activeWorkspace, and saves even when nothing changed.
[[nodiscard]] common::Result<void> remove_saved_workspace(Storage& storage, std::string_view id);

[[nodiscard]] PermissionLevel parse_permission_level(std::string_view text);
[[nodiscard]] std::string_view permission_label(PermissionLevel level);

// The client configuration being built, with the product's User-Agent set.
[[nodiscard]] common::HttpClientOptions apply_user_agent(common::HttpClientOptions options);

// The settings.json reader: all or nothing. Any error anywhere fails.
[[nodiscard]] common::Result<Settings> parse_settings(std::string_view text);
// The settings.json layout: two-space indent, no trailing newline.
[[nodiscard]] std::string write_settings(const Settings& settings);
// The JSON form of settings and its records, members in declared order.
[[nodiscard]] common::ordered_json to_json(const Settings& settings);
[[nodiscard]] common::ordered_json to_json(const SavedWorkspace& workspace);
[[nodiscard]] common::ordered_json to_json(const SavedMcp& server);
[[nodiscard]] common::ordered_json to_json(const WindowSettings& window);

}  // namespace velmora::storage
