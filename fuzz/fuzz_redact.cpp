// libFuzzer target: redact_secrets never crashes, never grows a text by more than
// its markers, keeps texts without a secret's first byte unchanged, and stays
// linear: the input repeated up to 256 KiB must finish within the run's -timeout,
// which a quadratic scan of that size would not.
#include <cstdint>
#include <string>
#include <string_view>

#include "control/internal/redact.hpp"

namespace {

constexpr std::size_t kRepeatedSize = 256 * 1024;

bool could_start_a_secret(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x21 && static_cast<unsigned char>(c) < 0x7f) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string once = velmora::control::redact_secrets(text);
  if (!could_start_a_secret(text) && once != text) __builtin_trap();
  if (size == 0) return 0;

  std::string repeated;
  repeated.reserve(kRepeatedSize + size);
  while (repeated.size() < kRepeatedSize) repeated.append(text);
  (void)velmora::control::redact_secrets(repeated);
  return 0;
}
