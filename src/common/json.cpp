// JSON value helpers.
#include "common/json.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/text.hpp"

namespace velmora::common {

std::optional<std::string> json_nonempty_string(const json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const auto member = value.find(key);
  if (member == value.end() || !member->is_string()) return std::nullopt;
  // Trimming comes before the empty test, so a member holding only spaces counts as missing.
  std::string trimmed = trim(member->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::uint64_t> json_count_member(const json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const auto member = value.find(key);
  if (member == value.end()) return std::nullopt;
  // nlohmann parses non-negative integers as unsigned, but a value built in code can hold a signed
  // one, so both kinds are accepted; -1 or 2.5 gives none.
  if (member->is_number_unsigned()) return member->get<std::uint64_t>();
  if (member->is_number_integer() && member->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(member->get<std::int64_t>());
  }
  return std::nullopt;
}

// The indent of -1 writes compact text, and ensure_ascii false passes UTF-8 through unescaped; the
// replace handler writes U+FFFD for invalid bytes instead of throwing.
std::string to_compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string to_compact(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

namespace {

// Whether none of the eight bytes from `at` needs an escape (a control byte,
// '"' or '\\'): tested together, as most text has none.
bool plain_word_at(std::string_view text, std::size_t at) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  // With fewer than 8 bytes left the answer is false, so the tail is checked one byte at a time.
  if (text.size() - at < sizeof(std::uint64_t)) return false;
  std::uint64_t word;
  std::memcpy(&word, text.data() + at, sizeof word);
  // Subtracting 1 from every byte borrows into the high bit only where a byte was zero, and `& ~w`
  // drops bytes that already had it set. XOR with a repeated '"' or '\\' turns those bytes into
  // zero.
  const auto has_zero = [](std::uint64_t w) { return ((w - kOnes) & ~w & kHighs) != 0; };
  // Subtracting 0x20 flags bytes below 0x20, for example 0x0A wraps to 0xEA. Bytes of 0x80 or
  // more, such as UTF-8 continuation bytes, are excluded.
  const bool has_control = ((word - kOnes * 0x20) & ~word & kHighs) != 0;
  return !has_control && !has_zero(word ^ (kOnes * '"')) && !has_zero(word ^ (kOnes * '\\'));
}

// Appends `text` with every byte that JSON does not allow bare in a string
// escaped; `times` 2 escapes each escape again, for text that is read twice as
// JSON (a string inside compact text that itself sits inside a string).
void append_escaped(std::string& out, std::string_view text, int times) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t copied = 0;
  std::size_t words_from = 0;  // bytes before this are in a word known to need an escape
  for (std::size_t at = 0; at < text.size(); ++at) {
    // After a word fails its test, its 8 bytes are examined singly, and words_from stops each of
    // them from testing a word again.
    if (at >= words_from) {
      if (plain_word_at(text, at)) {
        // This is one less than the word because the loop's ++ adds the last byte.
        at += sizeof(std::uint64_t) - 1;
        continue;
      }
      words_from = at + sizeof(std::uint64_t);
    }
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    // The run of plain bytes since the last escape is copied in one append.
    out.append(text.substr(copied, at - copied));
    copied = at + 1;
    char once[6] = {'\\', 0, 0, 0, 0, 0};
    std::size_t length = 2;
    switch (byte) {
      case '"':
      case '\\':
        once[1] = static_cast<char>(byte);
        break;
      case '\b':
        once[1] = 'b';
        break;
      case '\f':
        once[1] = 'f';
        break;
      case '\n':
        once[1] = 'n';
        break;
      case '\r':
        once[1] = 'r';
        break;
      case '\t':
        once[1] = 't';
        break;
      default:
        once[1] = 'u';
        once[2] = '0';
        once[3] = '0';
        once[4] = kHex[byte >> 4];
        once[5] = kHex[byte & 0xF];
        length = 6;
    }
    const std::string_view escape(once, length);
    // For example, a newline becomes `\n` once and `\\n` twice, and a quote becomes `\"` and then
    // `\\\"`.
    if (times == 2) {
      // An escape is printable ASCII: escaped again, only '\\' and '"' change.
      char twice[2 * sizeof once];
      std::size_t used = 0;
      for (const char c : escape) {
        if (c == '\\' || c == '"') twice[used++] = '\\';
        twice[used++] = c;
      }
      out.append(twice, used);
    } else if (times > 1) {
      append_escaped(out, escape, times - 1);
    } else {
      out.append(escape);
    }
  }
  // This appends the plain run after the last escaped byte.
  out.append(text.substr(copied));
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  // Invalid UTF-8 goes through the serializer so that the replacement bytes match to_compact's.
  if (!is_valid_utf8(text)) {
    out += to_compact(json(std::string(text)));  // the serializer's replacement rules
    return;
  }
  // Room is reserved for the text and its two quotes; escapes may still grow the string.
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  append_escaped(out, text, 1);
  out += '"';
}

namespace {

// Whether every string in the value is valid UTF-8 and nothing needs the
// serializer's own rules (fractions, binary values).
bool writes_plainly(const json& value) {
  // Floats fall to the default and are refused, because only the serializer's number formatting
  // reproduces to_compact's bytes.
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::boolean:
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return true;
    case json::value_t::string:
      return is_valid_utf8(value.get_ref<const std::string&>());
    case json::value_t::array:
      return std::all_of(value.begin(), value.end(), writes_plainly);
    case json::value_t::object:
      // Iteration follows the object's stored key order, the same order dump writes.
      for (const auto& [key, member] : value.items()) {
        if (!is_valid_utf8(key) || !writes_plainly(member)) return false;
      }
      return true;
    default:
      return false;
  }
}

void append_compact_escaped(std::string& out, const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      out += "null";
      return;
    case json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    case json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    case json::value_t::string:
      // The quotes of an inner string are themselves escaped once, as `\"`, inside the outer
      // literal.
      out += "\\\"";
      append_escaped(out, value.get_ref<const std::string&>(), 2);
      out += "\\\"";
      return;
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        append_compact_escaped(out, item);
      }
      out += ']';
      return;
    }
    case json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        out += "\\\"";
        append_escaped(out, key, 2);
        out += "\\\":";
        append_compact_escaped(out, member);
      }
      out += '}';
      return;
    }
    default:
      return;  // writes_plainly keeps the other kinds away
  }
}

}  // namespace

void append_compact_as_json_string(std::string& out, const json& value) {
  // A value with floats, binary data or invalid UTF-8 takes two passes: serialize, then escape the
  // text.
  if (!writes_plainly(value)) {
    append_json_string(out, to_compact(value));
    return;
  }
  out += '"';
  append_compact_escaped(out, value);
  out += '"';
}

}  // namespace velmora::common
