// The output reader thread of one terminal.
#pragma once

#include <memory>
#include <thread>

#include "common/unique_fd.hpp"
#include "terminal/terminal.hpp"

namespace velmora::terminal::internal {

inline constexpr std::size_t kReadSize = 8192;

// Reads the master until the stream ends (or `stop` becomes readable), keeping
// the session's output and cwd and raising Cwd, Output and Exit through `sink`.
[[nodiscard]] std::thread start_reader(std::shared_ptr<TerminalSession> session, common::UniqueFd master,
                                       common::UniqueFd stop, TerminalEventSink sink);

}  // namespace velmora::terminal::internal
