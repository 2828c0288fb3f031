// settings.json: the all-or-nothing reader and the fixed pretty layout.
#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "common/text.hpp"
#include "storage/storage.hpp"

namespace velmora::storage {
namespace {

using common::json;
using common::ordered_json;

// A reading failure; any one makes the whole file unusable.
struct BadSettings {
  // The reason alone; parse_settings prefixes it with "settings.json is invalid: ", giving for
  // example "settings.json is invalid: window lacks \"width\"".
  std::string what;
};

// Which objects are records, whose keys may not repeat; an "env" map may.
enum class Frame { kRoot, kWorkspaceList, kWorkspace, kServerList, kServer, kWindow, kOther };

// Tracks the open objects and arrays while parsing and spots a key given twice
// in one record.
class DuplicateKeyCheck {
 public:
  // Called by json::parse for each parse event. It always returns true so nothing is dropped from
  // the document, and only the last repeated key found is kept for the report.
  bool on_event(json::parse_event_t event, const json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        // The frame is worked out before the push, because child_frame reads the enclosing frame
        // from the top of the stack, whose last_key still names the key that introduced this
        // value.
        m_stack.push_back({child_frame(event == json::parse_event_t::object_start), {}, {}});
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!m_stack.empty()) m_stack.pop_back();
        break;
      case json::parse_event_t::key: {
        // A key event only occurs inside an object, so an object_start has already pushed a frame
        // here.
        auto& top = m_stack.back();
        top.last_key = parsed.get<std::string>();
        // insert reports false for a key already seen. Only records are checked, so
        // {"theme":"a","theme":"b"} sets the duplicate to "theme", while a repeated name inside an
        // "env" map passes.
        if (is_record(top.frame) && !top.keys.insert(top.last_key).second) m_duplicate = top.last_key;
        break;
      }
      case json::parse_event_t::value:
        break;
    }
    return true;
  }
  [[nodiscard]] const std::optional<std::string>& duplicate() const { return m_duplicate; }

 private:
  // One open object or array; last_key is the key most recently read in it, and keys holds every
  // key seen so far, used only for records.
  struct Open {
    Frame frame;
    std::string last_key;
    std::set<std::string> keys;
  };

  // The root, each workspace, each MCP server and the window object are records; every other
  // object or array is not.
  static bool is_record(Frame frame) {
    return frame == Frame::kRoot || frame == Frame::kWorkspace || frame == Frame::kServer || frame == Frame::kWindow;
  }

  // Example: at the root with last_key "workspaces", an array becomes kWorkspaceList and an object
  // inside it becomes kWorkspace. Anything nested in a server or workspace, such as "env", falls
  // to kOther.
  Frame child_frame(bool is_object) const {
    if (m_stack.empty()) return is_object ? Frame::kRoot : Frame::kOther;
    const Open& parent = m_stack.back();
    switch (parent.frame) {
      case Frame::kRoot:
        if (!is_object && parent.last_key == "workspaces") return Frame::kWorkspaceList;
        if (!is_object && parent.last_key == "mcpServers") return Frame::kServerList;
        if (is_object && parent.last_key == "window") return Frame::kWindow;
        return Frame::kOther;
      case Frame::kWorkspaceList:
        return is_object ? Frame::kWorkspace : Frame::kOther;
      case Frame::kServerList:
        return is_object ? Frame::kServer : Frame::kOther;
      default:
        return Frame::kOther;
    }
  }

  std::vector<Open> m_stack;
  std::optional<std::string> m_duplicate;
};

// Typed access to the members of one record.
class Record {
 public:
  // Both `value` and `name` are kept by pointer and view, so they must outlive the Record; every
  // caller here passes a document element and a string literal.
  Record(const json& value, std::string_view name) : m_name(name) {
    if (!value.is_object()) throw BadSettings{fmt::format("{} is not an object", name)};
    m_object = &value;
  }

  const json* find(std::string_view key) const {
    const auto it = m_object->find(key);
    return it == m_object->end() ? nullptr : &*it;
  }
  // Missing keys fail as "<name> lacks \"<key>\"", for example "workspace lacks \"cwd\"".
  const json& require(std::string_view key) const {
    const json* value = find(key);
    if (value == nullptr) throw BadSettings{fmt::format("{} lacks \"{}\"", m_name, key)};
    return *value;
  }

  // The type is checked before get, so a mismatch becomes BadSettings with the member's name
  // rather than a library type error.
  std::string text(const json& value, std::string_view key) const {
    if (!value.is_string()) throw wrong_type(key);
    return value.get<std::string>();
  }
  bool boolean(const json& value, std::string_view key) const {
    if (!value.is_boolean()) throw wrong_type(key);
    return value.get<bool>();
  }
  // Only unsigned integers pass: -1 and 13.0 are rejected, and so is 70000 when `max` is 65535,
  // which keeps the fontSize cast from truncating.
  std::uint64_t unsigned_integer(const json& value, std::string_view key, std::uint64_t max) const {
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > max) throw wrong_type(key);
    return value.get<std::uint64_t>();
  }
  // Any JSON number is accepted, so an integer width such as 1280 reads as 1280.0.
  double floating(const json& value, std::string_view key) const {
    if (!value.is_number()) throw wrong_type(key);
    return value.get<double>();
  }
  // A null gives nullopt; any other non-string still fails as the wrong type.
  std::optional<std::string> optional_text(const json& value, std::string_view key) const {
    if (value.is_null()) return std::nullopt;
    return text(value, key);
  }
  std::optional<double> optional_floating(const json& value, std::string_view key) const {
    if (value.is_null()) return std::nullopt;
    return floating(value, key);
  }
  // Returns the value itself so callers can iterate over it directly.
  const json& array(const json& value, std::string_view key) const {
    if (!value.is_array()) throw wrong_type(key);
    return value;
  }

 private:
  BadSettings wrong_type(std::string_view key) const {
    return BadSettings{fmt::format("{}: \"{}\" has the wrong type", m_name, key)};
  }

  const json* m_object = nullptr;
  std::string_view m_name;
};

// All five members are required; members other than these are ignored.
SavedWorkspace read_workspace(const json& value) {
  const Record r(value, "workspace");
  SavedWorkspace out;
  out.id = r.text(r.require("id"), "id");
  out.title = r.text(r.require("title"), "title");
  out.cwd = r.text(r.require("cwd"), "cwd");
  out.shell = r.text(r.require("shell"), "shell");
  out.created_at = r.unsigned_integer(r.require("createdAt"), "createdAt", std::numeric_limits<std::uint64_t>::max());
  return out;
}

// "args" is required and each entry must be a string; "env" and "autoStart" may be absent, leaving
// an empty map and false.
SavedMcp read_server(const json& value) {
  const Record r(value, "mcp server");
  SavedMcp out;
  out.id = r.text(r.require("id"), "id");
  out.name = r.text(r.require("name"), "name");
  out.command = r.text(r.require("command"), "command");
  for (const auto& arg : r.array(r.require("args"), "args")) out.args.push_back(r.text(arg, "args"));
  if (const json* env = r.find("env")) {
    if (!env->is_object()) throw BadSettings{"mcp server: \"env\" has the wrong type"};
    for (const auto& [name, val] : env->items()) out.env[name] = r.text(val, "env");
  }
  if (const json* auto_start = r.find("autoStart")) out.auto_start = r.boolean(*auto_start, "autoStart");
  return out;
}

// "x" and "y" may be absent or null, both giving nullopt; width, height and maximized are
// required.
WindowSettings read_window(const json& value) {
  const Record r(value, "window");
  WindowSettings out;
  out.width = r.floating(r.require("width"), "width");
  out.height = r.floating(r.require("height"), "height");
  if (const json* x = r.find("x")) out.x = r.optional_floating(*x, "x");
  if (const json* y = r.find("y")) out.y = r.optional_floating(*y, "y");
  out.maximized = r.boolean(r.require("maximized"), "maximized");
  return out;
}

// One row per top-level member: its key and how it is read into Settings.
struct Member {
  std::string_view key;
  // A plain function pointer, which the captureless lambdas below convert to.
  void (*read)(const Record&, const json&, Settings&);
};

// Absent keys keep their defaults and unknown top-level keys are ignored. The "window" entry
// ignores the root Record because read_window builds its own.
const Member kMembers[] = {
    {"theme", [](const Record& r, const json& v, Settings& s) { s.theme = r.text(v, "theme"); }},
    {"debug", [](const Record& r, const json& v, Settings& s) { s.debug = r.boolean(v, "debug"); }},
    {"fontSize",
     [](const Record& r, const json& v, Settings& s) {
       s.font_size = static_cast<std::uint16_t>(r.unsigned_integer(v, "fontSize", 65535));
     }},
    {"shell", [](const Record& r, const json& v, Settings& s) { s.shell = r.optional_text(v, "shell"); }},
    {"defaultCwd",
     [](const Record& r, const json& v, Settings& s) { s.default_cwd = r.optional_text(v, "defaultCwd"); }},
    {"restoreWorkspaces",
     [](const Record& r, const json& v, Settings& s) { s.restore_workspaces = r.boolean(v, "restoreWorkspaces"); }},
    {"workspaces",
     [](const Record& r, const json& v, Settings& s) {
       for (const auto& item : r.array(v, "workspaces")) s.workspaces.push_back(read_workspace(item));
     }},
    {"activeWorkspace",
     [](const Record& r, const json& v, Settings& s) { s.active_workspace = r.optional_text(v, "activeWorkspace"); }},
    {"window", [](const Record&, const json& v, Settings& s) { s.window = read_window(v); }},
    {"mcpServers",
     [](const Record& r, const json& v, Settings& s) {
       for (const auto& item : r.array(v, "mcpServers")) s.mcp_servers.push_back(read_server(item));
     }},
    {"aiMcp", [](const Record& r, const json& v, Settings& s) { s.ai_mcp = r.boolean(v, "aiMcp"); }},
    {"aiPermission", [](const Record& r, const json& v, Settings& s) { s.ai_permission = r.text(v, "aiPermission"); }},
    {"aiScreenshots",
     [](const Record& r, const json& v, Settings& s) { s.ai_screenshots = r.boolean(v, "aiScreenshots"); }},
    {"aiClipboard", [](const Record& r, const json& v, Settings& s) { s.ai_clipboard = r.boolean(v, "aiClipboard"); }},
};

ordered_json optional_json(const std::optional<std::string>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// JSON has no NaN or infinity, so a non-finite value is written as null.
ordered_json float_json(double value) { return std::isfinite(value) ? ordered_json(value) : ordered_json(nullptr); }

ordered_json optional_float_json(const std::optional<double>& value) {
  return value ? float_json(*value) : ordered_json(nullptr);
}

}  // namespace

// Steps, each ending the whole read on failure: UTF-8 check, byte-order mark check, parse with
// duplicate tracking, the duplicate report, then the typed read of every known member.
common::Result<Settings> parse_settings(std::string_view text) {
  const auto invalid = [](std::string_view why) {
    return common::fail(common::codes::kStorageError, fmt::format("settings.json is invalid: {}", why));
  };
  if (!common::is_valid_utf8(text)) return invalid("not valid UTF-8");
  // The JSON library skips a byte-order mark; the format allows only whitespace.
  if (text.starts_with("\xEF\xBB\xBF")) return invalid("a byte-order mark precedes the value");
  // Records each duplicate during parsing, but it is reported only once parsing has succeeded, so
  // a syntax error takes precedence.
  DuplicateKeyCheck check;
  json document;
  try {
    document = json::parse(
        text, [&check](int, json::parse_event_t event, json& parsed) { return check.on_event(event, parsed); });
  } catch (const json::exception& error) {
    // The library's message is passed through as the reason.
    return invalid(error.what());
  }
  if (check.duplicate()) return invalid(fmt::format("duplicate key \"{}\"", *check.duplicate()));
  try {
    const Record root(document, "settings");
    // Reading starts from the defaults, so a file holding only {"theme":"light"} keeps every other
    // default and appends workspaces and servers to the default empty lists.
    Settings settings = default_settings();
    for (const auto& member : kMembers) {
      if (const json* value = root.find(member.key)) member.read(root, *value, settings);
    }
    return settings;
  } catch (const BadSettings& bad) {
    return invalid(bad.what);
  } catch (const json::exception& error) {
    // Any library exception raised while reading members becomes the same invalid result as a
    // BadSettings.
    return invalid(error.what());
  }
}

// Keys go in insertion order, matching the order parse_settings reads.
ordered_json to_json(const SavedWorkspace& workspace) {
  ordered_json out = ordered_json::object();
  out["id"] = workspace.id;
  out["title"] = workspace.title;
  out["cwd"] = workspace.cwd;
  out["shell"] = workspace.shell;
  out["createdAt"] = workspace.created_at;
  return out;
}

// "env" and "autoStart" are always written, even when empty or false; env entries come out in the
// map's sorted key order.
ordered_json to_json(const SavedMcp& server) {
  ordered_json out = ordered_json::object();
  out["id"] = server.id;
  out["name"] = server.name;
  out["command"] = server.command;
  out["args"] = ordered_json::array();
  for (const auto& arg : server.args) out["args"].push_back(arg);
  out["env"] = ordered_json::object();
  for (const auto& [name, value] : server.env) out["env"][name] = value;
  out["autoStart"] = server.auto_start;
  return out;
}

ordered_json to_json(const WindowSettings& window) {
  ordered_json out = ordered_json::object();
  out["width"] = float_json(window.width);
  out["height"] = float_json(window.height);
  out["x"] = optional_float_json(window.x);
  out["y"] = optional_float_json(window.y);
  out["maximized"] = window.maximized;
  return out;
}

// Every member is written, defaults included, so a saved file always holds the full layout.
ordered_json to_json(const Settings& settings) {
  ordered_json out = ordered_json::object();
  out["theme"] = settings.theme;
  out["debug"] = settings.debug;
  out["fontSize"] = settings.font_size;
  out["shell"] = optional_json(settings.shell);
  out["defaultCwd"] = optional_json(settings.default_cwd);
  out["restoreWorkspaces"] = settings.restore_workspaces;
  out["workspaces"] = ordered_json::array();
  for (const auto& workspace : settings.workspaces) out["workspaces"].push_back(to_json(workspace));
  out["activeWorkspace"] = optional_json(settings.active_workspace);
  out["window"] = to_json(settings.window);
  out["mcpServers"] = ordered_json::array();
  for (const auto& server : settings.mcp_servers) out["mcpServers"].push_back(to_json(server));
  out["aiMcp"] = settings.ai_mcp;
  out["aiPermission"] = settings.ai_permission;
  out["aiScreenshots"] = settings.ai_screenshots;
  out["aiClipboard"] = settings.ai_clipboard;
  return out;
}

// Indent of two spaces, and non-ASCII text is written as UTF-8 rather than escaped, because
// ensure_ascii is false.
std::string write_settings(const Settings& settings) {
  // Invalid UTF-8 (a path taken from the terminal, say) is replaced rather than
  // allowed to make every later save fail.
  return to_json(settings).dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace velmora::storage
