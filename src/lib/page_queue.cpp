// The page queue's pacing: at once while the page is free, merged while it is
// still handling output, a piece at a time or at least once a frame meanwhile.
#include "lib/internal/page_queue.hpp"

#include <utility>
#include <variant>
#include <vector>

namespace velmora::lib::internal {

void PageQueue::post(std::string script) {
  common::MutexLock lock(m_mutex);
  if (m_closed) return;
  m_backlog.add_script(std::move(script));
  schedule_locked();
}

void PageQueue::post_output(terminal::OutputEvent output) {
  common::MutexLock lock(m_mutex);
  if (m_closed) return;
  if (!m_terminals_in_flight.contains(output.id)) m_fresh_output = true;
  m_backlog.add_output(std::move(output));
  schedule_locked();
}

void PageQueue::close() {
  common::MutexLock lock(m_mutex);
  m_closed = true;
  m_backlog = {};
  m_fresh_output = false;
  if (m_source != 0) m_host.cancel(m_source);
  m_source = 0;
}

bool PageQueue::may_send_now_locked() const {
  // Fresh output is at most one evaluation per terminal beyond the window.
  return m_outputs_in_flight == 0 || m_fresh_output ||
         (m_outputs_in_flight < kOutputsInFlight && m_backlog.output_bytes() >= kPiece);
}

void PageQueue::schedule_locked() {
  const bool now = may_send_now_locked();
  if (m_source != 0) {
    // A piece gathered while waiting for the frame goes at once.
    if (!now || !m_source_waits_frame) return;
    m_host.cancel(m_source);
  }
  // The run holds the queue weakly: dropping a cancelled one under the lock
  // never ends the queue there.
  m_source_waits_frame = !now;
  m_source = m_host.schedule(now ? std::chrono::milliseconds(0) : kFrame, [owner = weak_from_this()] {
    if (const auto self = owner.lock()) self->flush();
  });
}

void PageQueue::flush() {
  {
    common::MutexLock lock(m_mutex);
    m_source = 0;
  }
  send();
}

// Main thread only. A run still scheduled is cancelled: this sends what it
// would have sent. Output text goes to the page as a function argument, not
// inside a script, so neither side has to escape or parse it as source.
void PageQueue::send() {
  std::vector<PageBacklog::Item> items;
  {
    common::MutexLock lock(m_mutex);
    if (m_source != 0) m_host.cancel(m_source);
    m_source = 0;
    if (m_closed) return;
    items = m_backlog.take();
    m_fresh_output = false;
  }
  // Only a page of our own scheme hears replies and events.
  if (items.empty() || !m_host.shows_our_page()) return;
  std::string scripts;
  std::vector<std::string> scripts_carry;
  for (auto& item : items) {
    if (auto* script = std::get_if<std::string>(&item)) {
      scripts += *script;
      continue;
    }
    auto& output = std::get<terminal::OutputEvent>(item);
    if (!m_host.passes_as_argument(output.id) || !m_host.passes_as_argument(output.data)) {
      scripts += output_script(output);
      scripts_carry.push_back(output.id);
      continue;
    }
    evaluate(std::exchange(scripts, {}), std::exchange(scripts_carry, {}));
    call_output(output);
  }
  evaluate(scripts, std::move(scripts_carry));
}

void PageQueue::evaluate(const std::string& scripts, std::vector<std::string> terminals) {
  if (scripts.empty()) return;
  note_evaluating(terminals);
  m_host.evaluate(scripts, on_finished(std::move(terminals)));
}

void PageQueue::call_output(const terminal::OutputEvent& output) {
  std::vector<std::string> terminals{output.id};
  note_evaluating(terminals);
  m_host.call_output(output, on_finished(std::move(terminals)));
}

void PageQueue::note_evaluating(const std::vector<std::string>& terminals) {
  if (terminals.empty()) return;
  common::MutexLock lock(m_mutex);
  ++m_outputs_in_flight;
  for (const auto& id : terminals) ++m_terminals_in_flight[id];
}

// Main thread: an evaluation has finished (or failed); whatever waited for it
// goes now.
std::function<void()> PageQueue::on_finished(std::vector<std::string> terminals) {
  return [owner = weak_from_this(), terminals = std::move(terminals)] {
    const auto self = owner.lock();
    if (!self) return;
    bool send_now = false;
    {
      common::MutexLock lock(self->m_mutex);
      if (!terminals.empty()) --self->m_outputs_in_flight;
      for (const auto& id : terminals) {
        const auto found = self->m_terminals_in_flight.find(id);
        if (found != self->m_terminals_in_flight.end() && --found->second == 0) {
          self->m_terminals_in_flight.erase(found);
        }
      }
      send_now = !self->m_closed && !self->m_backlog.empty() && self->may_send_now_locked();
    }
    if (send_now) self->send();
  };
}

}  // namespace velmora::lib::internal
