// Small JSON helpers shared by the subsystems.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::common {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// The member `key` of an object value as trimmed text, unless missing, not a
// string, or blank.
[[nodiscard]] std::optional<std::string> json_nonempty_string(const json& value, std::string_view key);

// The member `key` of an object value as a count: a non-negative JSON integer
// (fractions, negative numbers and other types count as not given).
[[nodiscard]] std::optional<std::uint64_t> json_count_member(const json& value, std::string_view key);

// Compact JSON text. Invalid UTF-8 in strings is replaced rather than thrown on.
[[nodiscard]] std::string to_compact(const json& value);
[[nodiscard]] std::string to_compact(const ordered_json& value);

// Appends `text` as a JSON string literal, the same bytes `to_compact` writes
// for it, copying unescaped runs whole: large texts (file contents inside a
// tool result) are escaped many times faster than by the serializer.
void append_json_string(std::string& out, std::string_view text);

// Appends the compact JSON text of `value` as a JSON string literal, the same
// bytes as append_json_string(out, to_compact(value)), in one pass over the
// value: a tool result travels this way inside its reply.
void append_compact_as_json_string(std::string& out, const json& value);

}  // namespace velmora::common
