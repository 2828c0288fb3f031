// The application-wide AI permission level: labels and lenient parsing.
#include <algorithm>
#include <string>

#include "common/text.hpp"
#include "storage/storage.hpp"

namespace velmora::storage {
namespace {

// Pairs one accepted spelling with its level; several spellings may lead to the same level.
struct LevelWord {
  std::string_view word;
  PermissionLevel level;
};

// There is no row for "confirm": any word that matches nothing, "confirm" included, already falls
// through to kConfirm.
constexpr LevelWord kLevelWords[] = {
    {"readonly", PermissionLevel::kReadOnly},        {"read-only", PermissionLevel::kReadOnly},
    {"read_only", PermissionLevel::kReadOnly},       {"safe", PermissionLevel::kSafe},
    {"full", PermissionLevel::kFullControl},         {"full-control", PermissionLevel::kFullControl},
    {"full_control", PermissionLevel::kFullControl},
};

constexpr std::string_view kLabels[] = {"read-only", "safe", "confirm", "full-control"};

}  // namespace

PermissionLevel parse_permission_level(std::string_view text) {
  std::string word(common::trim_view(text));
  // Only ASCII A to Z are lowered, after trimming, so " Full-Control " becomes "full-control" and
  // maps to kFullControl. All other bytes pass through unchanged.
  std::transform(word.begin(), word.end(), word.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  for (const auto& row : kLevelWords) {
    if (row.word == word) return row.level;
  }
  return PermissionLevel::kConfirm;
}

std::string_view permission_label(PermissionLevel level) {
  const auto index = static_cast<std::size_t>(level);
  // The enumerator's numeric value indexes kLabels, so their orders must match. Any value past the
  // table reads as "confirm".
  return index < std::size(kLabels) ? kLabels[index] : kLabels[2];
}

}  // namespace velmora::storage
