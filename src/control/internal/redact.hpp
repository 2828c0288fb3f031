// Redaction of secrets from texts shown to an AI or kept in the logs.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/mutex.hpp"

namespace velmora::control {

// Bytes [begin, end) of a text that are shown as "[REDACTED]".
struct SecretSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool operator==(const SecretSpan&) const = default;
};

// Values shorter than this are not blanked wherever they appear: they would
// blank ordinary words. Where they stand as a secret's value they still go.
inline constexpr std::size_t kShortestKnownValue = 8;

class ValueMatcher;

// Secret values blanked wherever they appear: those of secret-named variables
// of our environment and env files, and every value the redactor has blanked
// before (the ones it learns stay until kLearnedLimit newer ones push them out).
class KnownSecrets {
 public:
  static constexpr std::size_t kLearnedLimit = 256;

  KnownSecrets();
  ~KnownSecrets();
  KnownSecrets(const KnownSecrets&) = delete;
  KnownSecrets& operator=(const KnownSecrets&) = delete;

  // Keeps the values of the entries whose names are secret names.
  void add_named_values(std::span<const std::pair<std::string, std::string>> entries) EXCLUDES(m_mutex);
  // Keeps the blanked values of `spans` in `text` (single lines of a sensible length).
  void learn(std::string_view text, std::span<const SecretSpan> spans) EXCLUDES(m_mutex);
  // The values as they are now; never null.
  [[nodiscard]] std::shared_ptr<const ValueMatcher> matcher() const EXCLUDES(m_mutex);

 private:
  void add_locked(std::string_view value) REQUIRES(m_mutex);

  mutable common::Mutex m_mutex;
  std::vector<std::string> m_fixed GUARDED_BY(m_mutex);
  std::deque<std::string> m_learned GUARDED_BY(m_mutex);
  mutable std::shared_ptr<const ValueMatcher> m_matcher GUARDED_BY(m_mutex);  // null when out of date
};

// The secret values of our own environment and of the env files of `data_dir`
// ("config.env", ".env").
[[nodiscard]] std::shared_ptr<KnownSecrets> load_known_secrets(const std::filesystem::path& data_dir);

// Whether a variable, key or option name names a secret.
[[nodiscard]] bool is_secret_name(std::string_view name);

enum class Learn : bool { kNo, kYes };

// The spans of `text` to blank, in order and disjoint: private-key blocks,
// well-known token formats, secret-looking assignments and options, and, when
// `known` is given, its values; with Learn::kYes the values found are kept in it.
[[nodiscard]] std::vector<SecretSpan> find_secrets(std::string_view text, KnownSecrets* known = nullptr,
                                                   Learn learn = Learn::kYes);

// The spans of find_secrets without known values, found by trying the rules at
// every byte one can start with instead of at the byte pairs that start one:
// slower, and kept as the reference the faster scan is tested against.
[[nodiscard]] std::vector<SecretSpan> find_rule_secrets_bytewise(std::string_view text);

// Bytes [begin, end) of `text` as the whole redacted text shows them: what lies
// outside the spans as it is, and one "[REDACTED]" for every span the window
// touches, so no window shows a piece of a secret.
[[nodiscard]] std::string redacted_window(std::string_view text, std::span<const SecretSpan> spans, std::size_t begin,
                                          std::size_t end);

// Where the first occurrence of `query` in the redacted text begins, as an
// offset into `text` (a match that starts inside a "[REDACTED]" names its span's
// start).
[[nodiscard]] std::optional<std::size_t> find_in_redacted(std::string_view text, std::span<const SecretSpan> spans,
                                                          std::string_view query);

// Blanks secrets with "[REDACTED]"; everything else is copied unchanged.
[[nodiscard]] std::string redact_secrets(std::string_view text);
// The same with the known values, learning what it blanks.
[[nodiscard]] std::string redact_secrets(std::string_view text, KnownSecrets* known);

}  // namespace velmora::control
