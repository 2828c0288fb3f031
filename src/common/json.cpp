// JSON value helpers.
#include "common/json.hpp"

#include "common/text.hpp"

namespace velmora::common {

json json_string(std::string_view text) { return json(std::string(text)); }

std::optional<std::string> json_nonempty_string(const json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const auto member = value.find(key);
  if (member == value.end() || !member->is_string()) return std::nullopt;
  std::string trimmed = trim(member->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::string to_compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string to_compact(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace velmora::common
