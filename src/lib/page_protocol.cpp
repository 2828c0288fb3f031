// The page's calls, the window operations and the scripts that answer the
// page, without GTK: the window shell only feeds them its messages and window.
#include "lib/internal/page_protocol.hpp"

#include <utility>

#include <fmt/format.h>

namespace velmora::lib::internal {
namespace {

constexpr std::string_view kSchemePrefix = "velmora://";

// run_window_operation matches the page's "name" against this name exactly. The result of run is
// compacted into the reply's JSON text.
struct WindowOperation {
  std::string_view name;
  common::ordered_json (*run)(PageWindow& window);
};

// Operations that only act settle with JSON null. The lookup stops at the first entry whose name
// matches.
const WindowOperation kWindowOperations[] = {
    {"close",
     [](PageWindow& window) -> common::ordered_json {
       window.close();
       return nullptr;
     }},
    {"minimize",
     [](PageWindow& window) -> common::ordered_json {
       window.minimize();
       return nullptr;
     }},
    {"toggleMaximize",
     [](PageWindow& window) -> common::ordered_json {
       if (window.is_maximized()) {
         window.unmaximize();
       } else {
         window.maximize();
       }
       return nullptr;
     }},
    {"startDragging",
     [](PageWindow& window) -> common::ordered_json {
       window.start_dragging();
       return nullptr;
     }},
    {"scaleFactor", [](PageWindow& window) -> common::ordered_json { return window.scale_factor(); }},
    {"innerSize",
     [](PageWindow& window) -> common::ordered_json {
       // Logical sizes are turned into physical ones here. For example, a 1280x800 view at scale 2
       // gives {"width":2560,"height":1600}.
       const int scale = window.scale_factor();
       const auto size = window.view_size();
       return {{"width", size.width * scale}, {"height", size.height * scale}};
     }},
    {"outerPosition",
     [](PageWindow& window) -> common::ordered_json {
       const auto position = window.position();
       const int scale = window.scale_factor();
       return {{"x", position.x * scale}, {"y", position.y * scale}};
     }},
    {"isMaximized", [](PageWindow& window) -> common::ordered_json { return window.is_maximized(); }},
};

}  // namespace

// A null URI, as before any page has loaded, counts as not ours.
bool on_our_scheme(const char* uri) { return uri != nullptr && std::string_view(uri).starts_with(kSchemePrefix); }

bool may_navigate_to(const char* uri) {
  return on_our_scheme(uri) || (uri != nullptr && std::string_view(uri) == "about:blank");
}

// The "&&" guard makes the script a no-op on a page where the bridge is not defined. reply.json is
// inserted verbatim as a script expression, so it must be valid JSON text.
std::string settle_script(std::uint64_t call, const commands::CommandReply& reply) {
  return fmt::format("window.__VELMORA_SETTLE__&&window.__VELMORA_SETTLE__({},{},{});\n", call,
                     reply.ok ? "true" : "false", reply.json);
}

// The event name is JSON-encoded, so it arrives as a quoted and escaped string literal. The
// payload is inserted verbatim.
std::string emit_script(std::string_view event, std::string_view payload) {
  return fmt::format("window.__VELMORA_EMIT__&&window.__VELMORA_EMIT__({},{});\n",
                     common::to_compact(common::json(event)), payload);
}

std::optional<PageCall> parse_page_call(std::string_view text) {
  // Parsing runs with exceptions off: bad text yields a discarded value, which is not an object
  // and so gives nullopt.
  const auto message = common::json::parse(text, nullptr, false);
  // Negative, fractional or string ids are rejected, because is_number_unsigned is false for them.
  if (!message.is_object() || !message.contains("id") || !message["id"].is_number_unsigned()) return std::nullopt;
  const auto string_member = [&](const char* key) {
    return message.contains(key) && message[key].is_string() ? message[key].get<std::string>() : std::string();
  };
  // "args" is kept whatever its type; only a missing member becomes an empty object.
  return PageCall{
      .id = message["id"].get<std::uint64_t>(),
      .kind = string_member("kind"),
      .name = string_member("name"),
      .args = message.contains("args") ? message["args"] : common::json::object(),
  };
}

commands::CommandReply run_window_operation(PageWindow& window, std::string_view name) {
  for (const auto& operation : kWindowOperations) {
    if (operation.name == name) return {true, common::to_compact(operation.run(window))};
  }
  return commands::refused_command_reply();
}

void receive_page_message(std::string_view text, const PageCallTargets& targets) {
  auto call = parse_page_call(text);
  if (!call) return;
  // Window operations run at once on the receiving thread, and their reply goes out through post
  // like any other script.
  if (call->kind == "window") {
    targets.post(settle_script(call->id, run_window_operation(targets.window, call->name)));
    return;
  }
  // A missing or non-string "kind" reads as empty and is refused here too.
  if (call->kind != "invoke") {
    targets.post(settle_script(call->id, commands::refused_command_reply()));
    return;
  }
  targets.submit(call->id, std::move(call->name), std::move(call->args));
}

// The starting values -1 and INT32_MIN never match a real geometry, so the first call reports both
// size and position. For example, 1280x800 at (10,20) with scale 2 reports 2560x1600 and (20,40).
std::vector<std::string> WindowGeometryReports::update(int width, int height, int x, int y, int scale) {
  std::vector<std::string> scripts;
  if (width != m_width || height != m_height) {
    m_width = width;
    m_height = height;
    scripts.push_back(emit_script(
        "window-resized", common::to_compact(common::json{{"width", width * scale}, {"height", height * scale}})));
  }
  if (x != m_x || y != m_y) {
    m_x = x;
    m_y = y;
    scripts.push_back(
        emit_script("window-moved", common::to_compact(common::json{{"x", x * scale}, {"y", y * scale}})));
  }
  return scripts;
}

}  // namespace velmora::lib::internal
