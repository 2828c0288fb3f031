// Reading members of a tool call's arguments: a member counts as given only when
// its key is present and its value has the right type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "control/catalogue.hpp"

namespace velmora::control::internal {

// The member as text when it is a JSON string.
[[nodiscard]] inline std::optional<std::string> string_member(const common::json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Which of the two members the arguments give: `member` when present (whatever
// its value), else the alternative (when there is none, `member`).
[[nodiscard]] inline std::string_view present_member(const common::json& args, const ArgumentMember& argument) {
  if (argument.alternative.empty() || (args.is_object() && args.contains(argument.member))) return argument.member;
  return argument.alternative;
}

// The member as a count: a non-negative JSON integer (fractions, negative
// numbers and other types count as not given).
[[nodiscard]] inline std::optional<std::uint64_t> count_member(const common::json& args, std::string_view key) {
  return common::json_count_member(args, key);
}

}  // namespace velmora::control::internal
