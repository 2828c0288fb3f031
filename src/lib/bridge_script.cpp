// The page-side API, injected at document start into pages of our scheme: the
// command promise table keyed by call id, the event listeners, and the window
// operations. Replies and events arrive through __VELMORA_SETTLE__ and
// __VELMORA_EMIT__, which the shell evaluates on the main loop.
#include <fmt/format.h>

#include "common/json.hpp"
#include "lib/internal/shell_parts.hpp"
#include "state/state.hpp"

namespace velmora::lib::internal {
namespace {

// Before the list of event names.
constexpr std::string_view kScriptHead = R"js((() => {
  if (window.__VELMORA__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmora;
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  const failure = (message) => ({ code: "COMMAND_FAILED", message });
  const call = (kind, name, args) => new Promise((resolve, reject) => {
    if (!channel) { reject(failure("The desktop bridge is not available.")); return; }
    const id = nextCall++;
    pending.set(id, { resolve, reject });
    try {
      channel.postMessage(JSON.stringify({ id, kind, name: String(name), args: args === undefined ? {} : args }));
    } catch (error) {
      pending.delete(id);
      reject(failure(String(error)));
    }
  });
  const on = (event, handler) => {
    let set = listeners.get(event);
    if (!set) { set = new Set(); listeners.set(event, set); }
    const entry = (message) => handler(message);
    set.add(entry);
    return () => { set.delete(entry); };
  };
  const EVENTS = new Set()js";

// After the list of event names.
constexpr std::string_view kScriptTail = R"js();
  Object.defineProperty(window, "__VELMORA_SETTLE__", {
    value: (id, ok, value) => {
      const entry = pending.get(id);
      if (!entry) return;
      pending.delete(id);
      if (ok) entry.resolve(value); else entry.reject(value);
    },
  });
  Object.defineProperty(window, "__VELMORA_EMIT__", {
    value: (event, payload) => {
      const set = listeners.get(event);
      if (!set) return;
      for (const handler of [...set]) {
        try { handler({ event, payload }); } catch (error) { console.error(error); }
      }
    },
  });
  const windowCall = (name) => () => call("window", name, {});
  const api = {
    invoke: (name, args) => call("invoke", name, args),
    listen: (event, handler) => EVENTS.has(event)
      ? Promise.resolve(on(event, handler))
      : Promise.reject(failure("Unknown event.")),
    window: Object.freeze({
      close: windowCall("close"),
      minimize: windowCall("minimize"),
      toggleMaximize: windowCall("toggleMaximize"),
      startDragging: windowCall("startDragging"),
      scaleFactor: windowCall("scaleFactor"),
      innerSize: windowCall("innerSize"),
      outerPosition: windowCall("outerPosition"),
      isMaximized: windowCall("isMaximized"),
      onResized: (handler) => Promise.resolve(on("window-resized", (message) => handler(message.payload))),
      onMoved: (handler) => Promise.resolve(on("window-moved", (message) => handler(message.payload))),
    }),
  };
  Object.defineProperty(window, "__VELMORA__", { value: Object.freeze(api) });
})();)js";

}  // namespace

// kScriptHead ends inside `new Set(` and kScriptTail opens with `);`, so the spliced names become
// the Set that listen checks, and any event outside state::kEventNames is rejected with "Unknown
// event." The head's early return on an existing __VELMORA__ makes a second injection into a page
// do nothing, and defineProperty's defaults leave the three globals non-writable.
std::string bridge_script() {
  common::json names = common::json::array();
  // Each name goes in as a JSON string, and the dumped array is also a valid JavaScript array
  // literal, so quotes or backslashes in a name stay escaped inside the script.
  for (const auto name : state::kEventNames) names.push_back(name);
  // In the script, call ids count up from 1 per page and replies find their promise by that id; a
  // reply for an unknown or already settled id is ignored. Window helpers send kind "window" with
  // empty args, while invoke turns omitted args into {}.
  return fmt::format("{}{}{}", kScriptHead, names.dump(), kScriptTail);
}

}  // namespace velmora::lib::internal
