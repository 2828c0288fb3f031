// What the page and the window say to each other, kept apart from GTK and
// WebKit so it runs in tests: the page's calls as they arrive, the window
// operations the page may ask for, and the scripts that settle a call or hand
// the page an event.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.hpp"
#include "common/json.hpp"

namespace velmora::lib::internal {

// Whether `uri` is a page of our own scheme: only such a page is heard, and
// only it hears replies and events.
[[nodiscard]] bool on_our_scheme(const char* uri);
// Navigation stays on our scheme (or the blank page).
[[nodiscard]] bool may_navigate_to(const char* uri);

// The script that settles the page's call `call` with `reply`.
[[nodiscard]] std::string settle_script(std::uint64_t call, const commands::CommandReply& reply);
// The script that hands `payload` (compact JSON) to the page's listeners of `event`.
[[nodiscard]] std::string emit_script(std::string_view event, std::string_view payload);

// One call from the page: {"id", "kind": "invoke" | "window", "name", "args"}.
// A member of the wrong type reads as missing; "args" defaults to {}.
struct PageCall {
  std::uint64_t id = 0;
  std::string kind;
  std::string name;
  common::json args;
};
// Nothing unless `text` is a JSON object with an unsigned integer "id": a
// message without one cannot be answered.
[[nodiscard]] std::optional<PageCall> parse_page_call(std::string_view text);

// The window as the page's window operations see it. Sizes and positions are
// in logical pixels; the page is told physical ones.
class PageWindow {
 public:
  struct Size {
    int width = 0;
    int height = 0;
  };
  struct Point {
    int x = 0;
    int y = 0;
  };

  virtual ~PageWindow() = default;
  virtual void close() = 0;
  virtual void minimize() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  [[nodiscard]] virtual bool is_maximized() = 0;
  // A move that follows the pointer from the last button press, if any.
  virtual void start_dragging() = 0;
  [[nodiscard]] virtual int scale_factor() = 0;
  // The web view's allocated size.
  [[nodiscard]] virtual Size view_size() = 0;
  [[nodiscard]] virtual Point position() = 0;
};

// Runs the window operation `name`; any other name is refused.
[[nodiscard]] commands::CommandReply run_window_operation(PageWindow& window, std::string_view name);

// Where the page's calls go: window operations run on `window` and are settled
// through `post`, commands go to `submit` (which settles them itself), and any
// other kind is refused.
struct PageCallTargets {
  PageWindow& window;
  std::function<void(std::uint64_t call, std::string name, common::json args)> submit;
  std::function<void(std::string script)> post;
};
// Handles one message from the page; one that is not a call is dropped.
void receive_page_message(std::string_view text, const PageCallTargets& targets);

// The page hears of the window's size and position only when they change.
class WindowGeometryReports {
 public:
  // The "window-resized" and "window-moved" scripts for what changed since the
  // last call, in that order and in physical pixels.
  [[nodiscard]] std::vector<std::string> update(int width, int height, int x, int y, int scale);

 private:
  int m_width = -1;
  int m_height = -1;
  int m_x = INT32_MIN;
  int m_y = INT32_MIN;
};

}  // namespace velmora::lib::internal
