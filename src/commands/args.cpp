// The argument readers and the settings patch rules.
#include "commands/internal/args.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/text.hpp"

namespace velmora::commands {
namespace {

using common::json;

// Produces messages such as "invalid argument `debug`: expected a boolean".
common::AppError invalid(std::string_view key, std::string_view expected) {
  return common::app_error_with_message(common::codes::kInvalidArgument,
                                        fmt::format("invalid argument `{}`: expected {}", key, expected));
}

common::AppError missing(std::string_view key) {
  return common::app_error_with_message(common::codes::kInvalidArgument,
                                        fmt::format("missing required argument `{}`", key));
}

// Gives null for a non-object record or an absent key. The returned pointer is valid only while
// `object` lives.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Only JSON integers from 0 to 65535 pass. Floats such as 8080.0 and negative numbers fail.
bool is_u16(const json& value) {
  // Unsigned values are checked first because large unsigned values do not fit in int64_t.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= 65535;
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    return n >= 0 && n <= 65535;
  }
  return false;
}

// Optional members: absent or null is none; any other type than the expected fails.
common::Result<std::optional<std::string>> optional_text(const json& record, std::string_view key) {
  const json* value = member(record, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) return std::unexpected(invalid(key, "a string"));
  return value->get<std::string>();
}

common::Result<std::optional<bool>> optional_flag(const json& record, std::string_view key) {
  const json* value = member(record, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_boolean()) return std::unexpected(invalid(key, "a boolean"));
  return value->get<bool>();
}

common::Result<std::optional<std::uint16_t>> optional_u16(const json& record, std::string_view key) {
  const json* value = member(record, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!is_u16(*value)) return std::unexpected(invalid(key, "an integer from 0 to 65535"));
  // The value is known to be non-negative and at most 65535, so reading it as uint64_t and
  // narrowing it loses nothing.
  return static_cast<std::uint16_t>(value->get<std::uint64_t>());
}

common::Result<std::optional<double>> optional_number(const json& record, std::string_view key) {
  const json* value = member(record, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  // Any number, integer or float, is read back as a double.
  if (!value->is_number()) return std::unexpected(invalid(key, "a number"));
  return value->get<double>();
}

// A null value counts as missing, just like an absent key.
common::Result<double> required_number(const json& record, std::string_view key) {
  VELMORA_TRY_ASSIGN(value, optional_number(record, key));
  if (!value) return std::unexpected(missing(key));
  return *value;
}

// Turns an array of fields in declaration order into the object form.
common::Result<json> record_object(const json& value, std::string_view key,
                                   std::initializer_list<std::string_view> fields) {
  // Objects pass through unchanged, and keys not in fields are kept.
  if (value.is_object()) return value;
  if (!value.is_array()) return std::unexpected(invalid(key, "an object or an array"));
  // For example, a "window" array of six items fails with "at most 5 fields".
  if (value.size() > fields.size()) {
    return std::unexpected(invalid(key, fmt::format("at most {} fields", fields.size())));
  }
  json object = json::object();
  std::size_t index = 0;
  for (const auto field : fields) {
    // A shorter array fills only the leading fields: ["dark", true] read with the settings fields
    // gives {"theme":"dark","debug":true}.
    if (index >= value.size()) break;
    object[std::string(field)] = value[index++];
  }
  return object;
}

common::Result<storage::WindowSettings> read_window(const json& value) {
  VELMORA_TRY_ASSIGN(object, record_object(value, "window", {"width", "height", "x", "y", "maximized"}));
  storage::WindowSettings window;
  VELMORA_TRY_ASSIGN(width, required_number(object, "width"));
  VELMORA_TRY_ASSIGN(height, required_number(object, "height"));
  VELMORA_TRY_ASSIGN(x, optional_number(object, "x"));
  VELMORA_TRY_ASSIGN(y, optional_number(object, "y"));
  VELMORA_TRY_ASSIGN(maximized, optional_flag(object, "maximized"));
  // maximized is read with the optional reader but is still required, so both null and absent
  // report it as missing.
  if (!maximized) return std::unexpected(missing("maximized"));
  window.width = width;
  window.height = height;
  window.x = x;
  window.y = y;
  window.maximized = *maximized;
  return window;
}

// Whitespace-only text counts as blank.
bool is_blank(std::string_view text) { return common::trim_view(text).empty(); }

}  // namespace

// Unlike the optional readers, null here is a present value that is not a string, so it is
// reported as invalid, not missing.
common::Result<std::string> read_text(const json& args, std::string_view key) {
  const json* value = member(args, key);
  if (value == nullptr) return std::unexpected(missing(key));
  if (!value->is_string()) return std::unexpected(invalid(key, "a string"));
  return value->get<std::string>();
}

common::Result<bool> read_flag(const json& args, std::string_view key) {
  const json* value = member(args, key);
  if (value == nullptr) return std::unexpected(missing(key));
  if (!value->is_boolean()) return std::unexpected(invalid(key, "a boolean"));
  return value->get<bool>();
}

common::Result<std::uint16_t> read_u16(const json& args, std::string_view key) {
  const json* value = member(args, key);
  if (value == nullptr) return std::unexpected(missing(key));
  if (!is_u16(*value)) return std::unexpected(invalid(key, "an integer from 0 to 65535"));
  return static_cast<std::uint16_t>(value->get<std::uint64_t>());
}

common::Result<std::uint64_t> read_count(const json& args, std::string_view key) {
  const json* value = member(args, key);
  if (value == nullptr) return std::unexpected(missing(key));
  // Floats, negative numbers and any other non-unsigned value are refused.
  if (!value->is_number_unsigned()) return std::unexpected(invalid(key, "a non-negative integer"));
  return value->get<std::uint64_t>();
}

common::Result<json> read_record(const json& args, std::string_view key,
                                 std::initializer_list<std::string_view> fields) {
  const json* value = member(args, key);
  if (value == nullptr) return std::unexpected(missing(key));
  return record_object(*value, key, fields);
}

common::Result<terminal::CreateTerminalRequest> read_create_terminal_request(const json& args, std::string_view key) {
  // In array form the positions are, in order, id, title, cwd and shell.
  VELMORA_TRY_ASSIGN(record, read_record(args, key, {"id", "title", "cwd", "shell"}));
  terminal::CreateTerminalRequest request;
  struct Field {
    std::string_view key;
    // A pointer to member lets one loop fill each optional text field.
    std::optional<std::string> terminal::CreateTerminalRequest::*member;
  };
  constexpr Field kFields[] = {{"id", &terminal::CreateTerminalRequest::id},
                               {"title", &terminal::CreateTerminalRequest::title},
                               {"cwd", &terminal::CreateTerminalRequest::cwd},
                               {"shell", &terminal::CreateTerminalRequest::shell}};
  for (const auto& field : kFields) {
    VELMORA_TRY_ASSIGN(value, optional_text(record, field.key));
    request.*field.member = std::move(value);
  }
  return request;
}

common::Result<SettingsPatch> read_settings_patch(const json& args, std::string_view key) {
  // The order of these names defines the array form, so reordering them would change what
  // positional callers set.
  VELMORA_TRY_ASSIGN(
      record, read_record(args, key,
                          {"theme", "debug", "fontSize", "shell", "defaultCwd", "restoreWorkspaces", "activeWorkspace",
                           "window", "aiMcp", "aiPermission", "aiScreenshots", "aiClipboard"}));
  const json& r = record;
  SettingsPatch patch;

  struct TextField {
    std::string_view key;
    std::optional<std::string> SettingsPatch::*member;
  };
  constexpr TextField kTexts[] = {{"theme", &SettingsPatch::theme},
                                  {"shell", &SettingsPatch::shell},
                                  {"defaultCwd", &SettingsPatch::default_cwd},
                                  {"activeWorkspace", &SettingsPatch::active_workspace},
                                  {"aiPermission", &SettingsPatch::ai_permission}};
  for (const auto& field : kTexts) {
    // The first field of the wrong type fails the whole patch; fields already read are discarded.
    VELMORA_TRY_ASSIGN(value, optional_text(r, field.key));
    patch.*field.member = std::move(value);
  }

  struct FlagField {
    std::string_view key;
    std::optional<bool> SettingsPatch::*member;
  };
  constexpr FlagField kFlags[] = {{"debug", &SettingsPatch::debug},
                                  {"restoreWorkspaces", &SettingsPatch::restore_workspaces},
                                  {"aiMcp", &SettingsPatch::ai_mcp},
                                  {"aiScreenshots", &SettingsPatch::ai_screenshots},
                                  {"aiClipboard", &SettingsPatch::ai_clipboard}};
  for (const auto& field : kFlags) {
    VELMORA_TRY_ASSIGN(value, optional_flag(r, field.key));
    patch.*field.member = value;
  }

  VELMORA_TRY_ASSIGN(font_size, optional_u16(r, "fontSize"));
  patch.font_size = font_size;

  // An absent or null window leaves patch.window empty. A window that is present but malformed
  // fails the whole patch.
  if (const json* window = member(r, "window"); window != nullptr && !window->is_null()) {
    VELMORA_TRY_ASSIGN(parsed, read_window(*window));
    patch.window = parsed;
  }
  return patch;
}

// Reading checks only types. Here, unknown theme or permission values are ignored instead of
// failing, and the other fields still apply.
void apply_settings_patch(storage::Settings& settings, const SettingsPatch& patch) {
  constexpr std::string_view kThemes[] = {"dark", "light"};
  constexpr std::string_view kPermissions[] = {"read-only", "safe", "confirm", "full-control"};
  const auto one_of = [](const std::string& text, const auto& labels) {
    return std::ranges::find(labels, std::string_view(text)) != std::ranges::end(labels);
  };
  const auto blank_clears = [](const std::string& text) -> std::optional<std::string> {
    if (is_blank(text)) return std::nullopt;
    return text;
  };

  if (patch.theme && one_of(*patch.theme, kThemes)) settings.theme = *patch.theme;
  if (patch.debug) settings.debug = *patch.debug;
  // Out-of-range sizes are clamped instead of refused: 8 becomes 10, and 40 becomes 22.
  if (patch.font_size) settings.font_size = std::clamp<std::uint16_t>(*patch.font_size, 10, 22);
  // A blank or whitespace-only value clears the setting. Any other value is stored as given,
  // without trimming.
  if (patch.shell) settings.shell = blank_clears(*patch.shell);
  if (patch.default_cwd) settings.default_cwd = blank_clears(*patch.default_cwd);
  if (patch.restore_workspaces) settings.restore_workspaces = *patch.restore_workspaces;
  if (patch.active_workspace) {
    // Only an exactly empty string clears the setting; whitespace-only text is stored, unlike
    // shell and default_cwd.
    settings.active_workspace =
        patch.active_workspace->empty() ? std::nullopt : std::optional<std::string>(*patch.active_workspace);
  }
  // The whole window record is replaced, never merged field by field.
  if (patch.window) settings.window = *patch.window;
  if (patch.ai_mcp) settings.ai_mcp = *patch.ai_mcp;
  if (patch.ai_permission && one_of(*patch.ai_permission, kPermissions)) {
    settings.ai_permission = *patch.ai_permission;
  }
  if (patch.ai_screenshots) settings.ai_screenshots = *patch.ai_screenshots;
  if (patch.ai_clipboard) settings.ai_clipboard = *patch.ai_clipboard;
}

}  // namespace velmora::commands
