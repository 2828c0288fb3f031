// The output reader thread of one terminal.
#pragma once

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "common/mutex.hpp"
#include "common/unique_fd.hpp"
#include "terminal/terminal.hpp"

namespace velmora::terminal::internal {

inline constexpr std::size_t kReadSize = 8192;

// Joins the manager's reader threads. A reader ends by handing its session
// here, so a session's last reference is never dropped on its own reader and
// no reader ever has to join itself: the joiner's thread joins the reader, then
// drops the session. Its thread starts with the first reader.
class ReaderJoiner {
 public:
  ReaderJoiner() = default;
  // Waits until every reader started has been handed over, and joins it.
  ~ReaderJoiner();
  ReaderJoiner(const ReaderJoiner&) = delete;
  ReaderJoiner& operator=(const ReaderJoiner&) = delete;

  // Counted before the thread starts, so that the destructor waits for it.
  void reader_starting();
  // The reader's last act: it touches nothing of the joiner afterwards.
  void hand_over(std::shared_ptr<TerminalSession> session);

 private:
  void run();

  common::Mutex m_mutex;
  common::CondVar m_changed;
  std::vector<std::shared_ptr<TerminalSession>> m_ended GUARDED_BY(m_mutex);
  std::size_t m_running GUARDED_BY(m_mutex) = 0;
  bool m_stopping GUARDED_BY(m_mutex) = false;
  std::thread m_thread GUARDED_BY(m_mutex);
};

// Reads the master until the stream ends (or `stop` becomes readable), keeping
// the session's output and cwd and raising Cwd, Output and Exit through `sink`,
// then hands the session to `joiner`.
[[nodiscard]] std::thread start_reader(std::shared_ptr<TerminalSession> session, common::UniqueFd master,
                                       common::UniqueFd stop, TerminalEventSink sink, ReaderJoiner& joiner);

}  // namespace velmora::terminal::internal
