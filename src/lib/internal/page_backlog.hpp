// What waits to be evaluated in the page: replies and events as ready scripts,
// and terminal output kept as text so that a terminal's consecutive chunks go
// out as one larger "output" event. Kept apart from GTK so it runs in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "terminal/terminal.hpp"

namespace velmora::lib::internal {

// Not thread-safe: its owner locks around it.
class PageBacklog {
 public:
  // A merged event stays below this size, so the page parses it in slices of
  // about a frame's work.
  static constexpr std::size_t kMergeLimit = 256 * 1024;

  void add_script(std::string script);
  // Joins `output` to its terminal's latest waiting output when nothing sent
  // after that output could be reordered by it: no script (a reply or any
  // other event) came in between, the chunk is the next one of the same
  // session (seq + 1, so a restarted terminal's first chunk starts anew), no
  // snapshot was taken between the two, and the size stays within the limit.
  // Output of other terminals in between does not matter: terminals are not
  // ordered against each other.
  void add_output(terminal::OutputEvent output);

  using Item = std::variant<std::string, terminal::OutputEvent>;

  [[nodiscard]] bool empty() const { return m_items.empty(); }
  // Bytes of terminal output waiting, all terminals together.
  [[nodiscard]] std::size_t output_bytes() const { return m_output_bytes; }
  // Everything waiting, in the order added; the backlog is left empty.
  [[nodiscard]] std::vector<Item> take() {
    m_output_bytes = 0;
    return std::exchange(m_items, {});
  }
  // The same as one script.
  [[nodiscard]] std::string take_script();

 private:
  std::vector<Item> m_items;
  std::size_t m_output_bytes = 0;
};

// The script that emits one output event.
[[nodiscard]] std::string output_script(const terminal::OutputEvent& output);

}  // namespace velmora::lib::internal
