// libFuzzer target: the command classifiers on arbitrary text. They must never
// crash, and the gate must never rank below destructive a line the terminal holds.
#include <cstdint>
#include <string_view>

#include "common/shell_words.hpp"
#include "control/internal/classify.hpp"
#include "terminal/terminal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool held = velmora::terminal::is_dangerous_command(text);
  const auto risk = velmora::control::classify_command(text);
  if (held && risk != velmora::control::RiskClass::kDestructive) __builtin_trap();
  for (const auto& command : velmora::common::parse_shell_text(text).commands) {
    (void)velmora::common::view_command(command);
  }
  return 0;
}
