// Readers of the commands' arguments: each takes one key of the page's argument
// object and checks its JSON type, failing with INVALID_ARGUMENT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/json.hpp"
#include "storage/storage.hpp"
#include "terminal/terminal.hpp"

namespace velmora::commands {

[[nodiscard]] common::Result<std::string> read_text(const common::json& args, std::string_view key);
[[nodiscard]] common::Result<bool> read_flag(const common::json& args, std::string_view key);
[[nodiscard]] common::Result<std::uint16_t> read_u16(const common::json& args, std::string_view key);
[[nodiscard]] common::Result<std::uint64_t> read_count(const common::json& args, std::string_view key);

// A record given as an object (unknown keys ignored) or as an array of its
// fields in declaration order, turned into an object of the keys present.
[[nodiscard]] common::Result<common::json> read_record(const common::json& args, std::string_view key,
                                                       std::initializer_list<std::string_view> fields);

[[nodiscard]] common::Result<terminal::CreateTerminalRequest> read_create_terminal_request(const common::json& args,
                                                                                           std::string_view key);

// The twelve changeable settings; absent or null members leave theirs alone.
struct SettingsPatch {
  std::optional<std::string> theme;
  std::optional<bool> debug;
  std::optional<std::uint16_t> font_size;
  std::optional<std::string> shell;
  std::optional<std::string> default_cwd;
  std::optional<bool> restore_workspaces;
  std::optional<std::string> active_workspace;
  std::optional<storage::WindowSettings> window;
  std::optional<bool> ai_mcp;
  std::optional<std::string> ai_permission;
  std::optional<bool> ai_screenshots;
  std::optional<bool> ai_clipboard;
};

[[nodiscard]] common::Result<SettingsPatch> read_settings_patch(const common::json& args, std::string_view key);
// Applies a patch by its rules (exact theme and permission labels, font size
// clamped to 10..22, blank shell or directory clears it, empty workspace clears it).
void apply_settings_patch(storage::Settings& settings, const SettingsPatch& patch);

}  // namespace velmora::commands
