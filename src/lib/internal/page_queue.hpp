// Scripts and terminal output on their way to the page, batched and paced
// without GTK: the window shell supplies the main loop and the page through
// `PageHost`.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/mutex.hpp"
#include "lib/internal/page_backlog.hpp"
#include "terminal/terminal.hpp"

namespace velmora::lib::internal {

// The main loop and the page shown in the window. `schedule` may be called
// from any thread; everything else is called on the main loop, and the
// callbacks it is given run there.
class PageHost {
 public:
  using Source = unsigned;  // 0 is none

  virtual ~PageHost() = default;
  // Runs `run` once on the main loop: when it is idle (`delay` zero) or after `delay`.
  [[nodiscard]] virtual Source schedule(std::chrono::milliseconds delay, std::function<void()> run) = 0;
  // Drops a scheduled run that has not started.
  virtual void cancel(Source source) = 0;
  // Whether the page shown is one of ours: only it hears replies and events.
  [[nodiscard]] virtual bool shows_our_page() = 0;
  // Whether `text` can be handed to the page as a function argument.
  [[nodiscard]] virtual bool passes_as_argument(std::string_view text) = 0;
  // `done` runs once the page has run `script` or it failed.
  virtual void evaluate(const std::string& script, std::function<void()> done) = 0;
  // Hands `output` to the page's "terminal-event" listeners with its text as
  // function arguments; `done` runs once the page has handled it or it failed.
  virtual void call_output(const terminal::OutputEvent& output, std::function<void()> done) = 0;
};

// Scripts for the page, queued from any thread and evaluated on the main loop
// in the order posted, several per evaluation. Scripts go at once while no
// output is being handled by the page (the page runs them in the order sent, so
// an echo need not wait for the reply to its keystroke). While output is in
// flight, what follows waits so that output arriving meanwhile goes out merged
// into fewer, larger events: until the page is done, until a piece of
// kPiece bytes of output has gathered (up to kOutputsInFlight evaluations
// carrying output at once, so that a flood never waits a round trip per
// piece), until output comes from a terminal with none in flight (an echo in
// one tile does not wait behind another's flood), and at most a frame. Shared by every poster, so it outlives them;
// after close() everything posted is dropped. The host must outlive close().
class PageQueue : public std::enable_shared_from_this<PageQueue> {
 public:
  static constexpr std::chrono::milliseconds kFrame{16};
  // Together about the window's flow-control window: the page always has the
  // next pieces at hand while it parses one.
  static constexpr std::size_t kPiece = 64 * 1024;
  static constexpr int kOutputsInFlight = 4;

  explicit PageQueue(PageHost& host) : m_host(host) {}

  void post(std::string script);
  void post_output(terminal::OutputEvent output);
  // Main thread only.
  void close();

 private:
  void schedule_locked() REQUIRES(m_mutex);
  [[nodiscard]] bool may_send_now_locked() const REQUIRES(m_mutex);
  void flush();
  void send();
  // `terminals`: whose output the evaluation carries, once per piece.
  void evaluate(const std::string& scripts, std::vector<std::string> terminals);
  void call_output(const terminal::OutputEvent& output);
  void note_evaluating(const std::vector<std::string>& terminals);
  std::function<void()> on_finished(std::vector<std::string> terminals);

  PageHost& m_host;
  common::Mutex m_mutex;
  PageBacklog m_backlog GUARDED_BY(m_mutex);
  PageHost::Source m_source GUARDED_BY(m_mutex) = 0;
  bool m_source_waits_frame GUARDED_BY(m_mutex) = false;
  int m_outputs_in_flight GUARDED_BY(m_mutex) = 0;
  // Pieces of output in flight per terminal.
  std::map<std::string, int, std::less<>> m_terminals_in_flight GUARDED_BY(m_mutex);
  // Output waits from a terminal that had none in flight when it came.
  bool m_fresh_output GUARDED_BY(m_mutex) = false;
  bool m_closed GUARDED_BY(m_mutex) = false;
};

}  // namespace velmora::lib::internal
