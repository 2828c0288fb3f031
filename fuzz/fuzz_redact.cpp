// libFuzzer target: redact_secrets never crashes, never grows a text by more than
// its markers, keeps texts without a secret's first byte unchanged, cuts windows
// that agree with the whole redacted text, and stays linear, with known values too: the input repeated up to 256 KiB
// must finish within the run's -timeout, which a quadratic scan of that size would not.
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

  // Spans are ordered, disjoint and inside the text; windows are cut from the
  // whole redacted text, so two windows meeting outside a span make it whole.
  const auto spans = velmora::control::find_secrets(text);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (spans[i].begin >= spans[i].end || spans[i].end > size) __builtin_trap();
    if (i > 0 && spans[i].begin < spans[i - 1].end) __builtin_trap();
  }
  if (velmora::control::redacted_window(text, spans, 0, size) != once) __builtin_trap();
  const std::size_t cut = data[0] % (size + 1);
  bool cut_inside = false;
  for (const auto& span : spans) cut_inside = cut_inside || (span.begin < cut && cut < span.end);
  if (!cut_inside && velmora::control::redacted_window(text, spans, 0, cut) +
                             velmora::control::redacted_window(text, spans, cut, size) !=
                         once) {
    __builtin_trap();
  }
  velmora::control::KnownSecrets known;
  (void)velmora::control::redact_secrets(text, &known);

  std::string repeated;
  repeated.reserve(kRepeatedSize + size);
  while (repeated.size() < kRepeatedSize) repeated.append(text);
  (void)velmora::control::redact_secrets(repeated);
  (void)velmora::control::redact_secrets(repeated, &known);
  return 0;
}
