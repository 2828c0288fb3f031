// Secret redaction.
#include "control/redact.hpp"

#include <array>

#include "common/text.hpp"

namespace velmora::control {

namespace {

constexpr std::string_view kRedacted = "[REDACTED]";
constexpr std::string_view kPemOpening = "-----BEGIN ";
constexpr std::string_view kPemClosing = "-----END ";
constexpr std::string_view kPemDashes = "-----";
constexpr std::string_view kPrivateKeyLabelEnd = "PRIVATE KEY-----";
constexpr std::array<std::string_view, 2> kKeyPrefixes = {"sk-", "AKIA"};
constexpr std::size_t kMinimumKeyRun = 12;

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Start of the last occurrence of `needle`, or npos; "r contains X" is then a comparison.
std::size_t last_occurrence(std::string_view text, std::string_view needle) { return text.rfind(needle); }

bool contains_from(std::size_t last, std::size_t p) { return last != std::string_view::npos && last >= p; }

// True when the opening boundary at `p` names a private key ("-----BEGIN ... PRIVATE KEY-----"
// on its own line).
bool opens_private_key(std::string_view text, std::size_t p) {
  const std::size_t label = p + kPemOpening.size();
  const std::size_t dashes = text.find(kPemDashes, label);
  if (dashes == std::string_view::npos) return false;
  if (text.substr(label, dashes - label).find('\n') != std::string_view::npos) return false;
  const std::size_t label_end_start = dashes + kPemDashes.size();
  if (label_end_start < kPrivateKeyLabelEnd.size()) return false;
  return text.compare(label_end_start - kPrivateKeyLabelEnd.size(), kPrivateKeyLabelEnd.size(),
                      kPrivateKeyLabelEnd) == 0 &&
         label_end_start - kPrivateKeyLabelEnd.size() >= label;
}

// End (exclusive) of the PEM span starting at `p`, or npos when rule 1 does not apply.
std::size_t pem_span_end(std::string_view text, std::size_t p, std::size_t last_label, std::size_t last_closing) {
  if (text.compare(p, kPemOpening.size(), kPemOpening) != 0) return std::string_view::npos;
  if (contains_from(last_label, p) && contains_from(last_closing, p)) {
    const std::size_t closing = text.find(kPemClosing, p);
    const std::size_t line_feed = text.find('\n', closing);
    return line_feed == std::string_view::npos ? text.size() : line_feed + 1;
  }
  // A private key cut off before its closing boundary (a window of a key file) must not show
  // its body either.
  if (!contains_from(last_closing, p) && opens_private_key(text, p)) return text.size();
  return std::string_view::npos;
}

std::size_t key_run_end(std::string_view text, std::size_t p) {
  bool prefixed = false;
  for (const auto prefix : kKeyPrefixes) {
    if (text.compare(p, prefix.size(), prefix) == 0) prefixed = true;
  }
  if (!prefixed) return std::string_view::npos;
  std::size_t end = p;
  while (end < text.size() && is_token_char(text[end])) ++end;
  return end - p >= kMinimumKeyRun ? end : std::string_view::npos;
}

// Position of the next '-', 's' or 'A' (the only bytes a secret can start
// with) at or after `p`, or npos.
std::size_t next_secret_start(std::string_view text, std::size_t p) {
  for (; p < text.size(); ++p) {
    const char c = text[p];
    if (c == '-' || c == 's' || c == 'A') return p;
  }
  return std::string_view::npos;
}

}  // namespace

// Works on bytes: every pattern is ASCII, so a UTF-8 sequence never matches inside, and
// each rule only looks forward from the current position.
std::string redact_secrets(std::string_view text) {
  const std::size_t last_label = last_occurrence(text, kPrivateKeyLabelEnd);
  const std::size_t last_closing = last_occurrence(text, kPemClosing);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;  // text before this is already in `out`
  std::size_t p = 0;
  // Only '-' (a PEM line) and 's'/'A' (a key) can start a secret; the text in
  // between is copied in whole runs.
  while ((p = next_secret_start(text, p)) != std::string_view::npos) {
    const std::size_t end = text[p] == '-' ? pem_span_end(text, p, last_label, last_closing) : key_run_end(text, p);
    if (end == std::string_view::npos) {
      ++p;
      continue;
    }
    out.append(text.substr(copied, p - copied));
    out += kRedacted;
    p = end;
    copied = end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace velmora::control
