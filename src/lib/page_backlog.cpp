// The page's backlog: ready scripts in order, and each terminal's consecutive
// output merged into one event carrying the last chunk's seq.
#include "lib/internal/page_backlog.hpp"

#include "common/json.hpp"
#include "lib/internal/page_protocol.hpp"
#include "state/state.hpp"

namespace velmora::lib::internal {
namespace {

// Looking further back than this for a terminal's latest output is not worth
// it: the item then simply goes out as an event of its own.
constexpr std::size_t kMergeLookBack = 32;

bool continues(const terminal::OutputEvent& earlier, const terminal::OutputEvent& later) {
  return later.seq == earlier.seq + 1 && later.snapshots_before == earlier.snapshots_before &&
         earlier.data.size() + later.data.size() <= PageBacklog::kMergeLimit;
}

}  // namespace

void PageBacklog::add_script(std::string script) { m_items.emplace_back(std::move(script)); }

void PageBacklog::add_output(terminal::OutputEvent output) {
  m_output_bytes += output.data.size();
  const std::size_t stop = m_items.size() > kMergeLookBack ? m_items.size() - kMergeLookBack : 0;
  for (std::size_t i = m_items.size(); i > stop; --i) {
    auto* waiting = std::get_if<terminal::OutputEvent>(&m_items[i - 1]);
    if (waiting == nullptr) break;  // a script: nothing may overtake it
    if (waiting->id != output.id) continue;
    if (!continues(*waiting, output)) break;
    waiting->data += output.data;
    waiting->seq = output.seq;
    return;
  }
  m_items.emplace_back(std::move(output));
}

std::string output_script(const terminal::OutputEvent& output) {
  return emit_script(state::kTerminalEventName, common::to_compact(state::terminal_event_json(output)));
}

std::string PageBacklog::take_script() {
  std::string script;
  for (const auto& item : take()) {
    if (const auto* text = std::get_if<std::string>(&item)) {
      script += *text;
      continue;
    }
    script += output_script(std::get<terminal::OutputEvent>(item));
  }
  return script;
}

}  // namespace velmora::lib::internal
