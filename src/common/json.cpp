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

std::optional<std::uint64_t> json_count_member(const json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const auto member = value.find(key);
  if (member == value.end()) return std::nullopt;
  if (member->is_number_unsigned()) return member->get<std::uint64_t>();
  if (member->is_number_integer() && member->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(member->get<std::int64_t>());
  }
  return std::nullopt;
}

std::string to_compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string to_compact(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

void append_json_string(std::string& out, std::string_view text) {
  if (!is_valid_utf8(text)) {
    out += to_compact(json(std::string(text)));  // the serializer's replacement rules
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t copied = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(text.substr(copied, at - copied));
    copied = at + 1;
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
  }
  out.append(text.substr(copied));
  out += '"';
}

}  // namespace velmora::common
