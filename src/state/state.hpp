// The desktop's event sinks: terminal and control events turned into the JSON
// payloads of "terminal-event" and "control-event" and handed to the window.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "control/records.hpp"
#include "storage/storage.hpp"
#include "terminal/terminal.hpp"

namespace velmora::state {

inline constexpr std::string_view kTerminalEventName = "terminal-event";
inline constexpr std::string_view kControlEventName = "control-event";
inline constexpr std::string_view kConnectionChangedName = "connection-changed";
// Every event the window receives; the page's own list is checked against this one.
inline constexpr std::array kEventNames = {kTerminalEventName, kControlEventName, kConnectionChangedName};

// Queues one event (name, compact JSON payload) for the window. Called from
// any thread; it must only post, never block on or call into the caller.
using EventPoster = std::function<void(std::string_view name, std::string payload)>;

// Queues one terminal's output for the window, which may send it together with
// that terminal's earlier output still waiting there (as one "output" event
// carrying the last chunk's seq). Same thread rules as EventPoster.
using OutputPoster = std::function<void(terminal::OutputEvent event)>;

// The payloads, members in their fixed order.
[[nodiscard]] common::ordered_json terminal_event_json(const terminal::TerminalEvent& event);
[[nodiscard]] common::ordered_json control_event_json(const control::ControlEvent& event);

// Saves a terminal's new working directory into its saved workspace, if it has
// one and the directory differs, after the changes the sinks have queued for
// the same storage. A failed save is dropped.
void update_workspace_cwd(storage::Storage& storage, std::string_view id, std::string_view cwd);

// A working-directory change is saved before it is posted, so it is on disk
// before the page hears of it; both happen on the sink's own saving thread,
// never on the terminal's reader. Output goes to `post_output` when given,
// else through `post` like every other event.
[[nodiscard]] terminal::TerminalEventSink desktop_terminal_sink(EventPoster post,
                                                                std::shared_ptr<storage::Storage> storage,
                                                                OutputPoster post_output = {});
// Runs under the control plane's sink lock: it only posts.
[[nodiscard]] control::ControlEventSink desktop_control_sink(EventPoster post);

}  // namespace velmora::state
