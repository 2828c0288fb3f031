// Text search over a project tree: which files contain a text, with the line of
// the first occurrence, skipping dependency and build directories, large files
// and secret files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::control {

class KnownSecrets;

inline constexpr std::uint64_t kSearchLargestFile = 200000;

struct SearchMatch {
  std::string path;  // relative to the search directory
  std::uint64_t line = 0;

  bool operator==(const SearchMatch&) const = default;
};

// Entry names never searched, whether directories or files.
[[nodiscard]] bool is_skipped_search_name(std::string_view name);

struct SearchOptions {
  // Threads that list directories and read files ahead of the walk; 0 does it
  // all on the calling thread. The results are the same either way, in the
  // walk's order.
  unsigned readers = default_search_readers();
  // Values blanked besides the redaction rules' own; may be null.
  KnownSecrets* known_secrets = nullptr;

  [[nodiscard]] static unsigned default_search_readers();
};

// The line of the first occurrence of `query` in a file's text as a read shows
// it, redacted, so a query cannot find out a secret's value; none when absent.
[[nodiscard]] std::optional<std::uint64_t> first_match_line(std::string_view text, std::string_view query,
                                                            KnownSecrets* known);

// Walks `base` depth first in the order the system lists each directory and
// returns at most `maximum` matches, one per file. Links are followed only
// while their target stays inside `base`, each directory at most once.
[[nodiscard]] std::vector<SearchMatch> search_tree(const std::string& base, std::string_view query, std::size_t maximum,
                                                   const SearchOptions& options = {});

}  // namespace velmora::control
