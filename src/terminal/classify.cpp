// The dangerous-command classifier: a pure function of one command line.
#include <algorithm>
#include <array>

#include "common/text.hpp"
#include "common/unicode_case.hpp"
#include "terminal/terminal.hpp"

namespace velmora::terminal {
namespace {

// Decodes one character; a malformed byte counts as a character of its own.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  if (length == 0 || at + length > text.size()) return {0xFFFD, 1};
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {0xFFFD, 1};
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  return {value, length};
}

// Maximal runs of characters that are not Unicode White_Space.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t at = 0; at < text.size();) {
    const auto [code_point, length] = decode(text, at);
    if (common::is_unicode_white_space(code_point)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
    at += length;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::string join(std::span<const std::string_view> words) {
  std::string joined;
  for (const auto word : words) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return joined;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_assignment(std::string_view word) {
  const std::size_t equals = word.find('=');
  if (equals == std::string_view::npos || equals == 0) return false;
  const std::string_view name = word.substr(0, equals);
  if (!(name[0] == '_' || is_ascii_letter(name[0]))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return c == '_' || is_ascii_letter(c) || is_ascii_digit(c); });
}

constexpr std::string_view kWrapperWords[] = {"sudo ", "doas ", "command "};
constexpr std::string_view kOptionsWithArgument[] = {"-u", "-g", "--user", "--group"};

template <std::size_t N>
bool is_one_of(std::string_view text, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), text) != std::end(list);
}

template <std::size_t N>
bool begins_with_any(std::string_view text, const std::string_view (&list)[N]) {
  return std::any_of(std::begin(list), std::end(list), [&](std::string_view p) { return text.starts_with(p); });
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::string_view (&list)[N]) {
  return std::any_of(std::begin(list), std::end(list), [&](std::string_view p) { return text.find(p) != text.npos; });
}

// One normalising pass: strip a wrapper word with its options, or one leading
// NAME=VALUE assignment.
std::string normalise_pass(std::string_view current) {
  const std::string_view text = common::trim_view(current);
  for (const auto wrapper : kWrapperWords) {
    if (!text.starts_with(wrapper)) continue;
    const auto words = split_words(text.substr(wrapper.size()));
    std::size_t at = 0;
    while (at < words.size() && words[at].starts_with('-')) {
      at += is_one_of(words[at], kOptionsWithArgument) ? 2 : 1;
    }
    if (at >= words.size()) return {};
    return join(std::span(words).subspan(at));
  }
  const auto words = split_words(text);
  if (!words.empty() && is_assignment(words[0])) return join(std::span(words).subspan(1));
  return std::string(text);
}

std::string first_word(std::string_view normalized) { return std::string(normalized.substr(0, normalized.find(' '))); }

bool fork_bomb(std::string_view n) {
  return replace_char(n, U' ', "").find(":(){:|:&};:") != std::string::npos ||
         n.find(":(){ :|:& };:") != std::string_view::npos;
}

constexpr std::string_view kChmodRoot[] = {"chmod -r 777 /", "chmod -r 000 /"};
constexpr std::string_view kDiskutilErase[] = {"diskutil erasedisk", "diskutil erasevolume"};
constexpr std::string_view kDiskRedirections[] = {"> /dev/sd", "> /dev/nvme", "> /dev/mmc"};
constexpr std::string_view kPowerWords[] = {"halt", "reboot", "shutdown", "poweroff"};
constexpr std::string_view kPowerCommands[] = {"systemctl poweroff", "systemctl reboot", "systemctl halt", "init 0",
                                               "init 6"};
constexpr std::string_view kPackageRemovals[] = {"apt remove", "apt purge", "apt-get remove", "apt-get purge",
                                                 "dnf remove", "yum remove", "pacman -r",   "snap remove"};
constexpr std::string_view kRawCopyArguments[] = {"if=", "of=/dev/"};

struct Rule {
  std::string_view name;
  bool (*holds)(std::string_view n, std::string_view first);
};

const Rule kRules[] = {
    {"recursive permission change of the root",
     [](std::string_view n, std::string_view) { return begins_with_any(n, kChmodRoot); }},
    {"recursive ownership change of the root",
     [](std::string_view n, std::string_view) {
       return n.starts_with("chown -r ") && (n.ends_with(" /") || n.find(" / ") != n.npos);
     }},
    {"file system creation",
     [](std::string_view, std::string_view first) { return first == "mkfs" || first.starts_with("mkfs."); }},
    {"raw copy", [](std::string_view n, std::string_view first) { return first == "dd" && contains_any(n, kRawCopyArguments); }},
    {"device shredding",
     [](std::string_view n, std::string_view first) { return first == "shred" && n.find("/dev/") != n.npos; }},
    {"signature wiping", [](std::string_view, std::string_view first) { return first == "wipefs"; }},
    {"disk erasing on macOS", [](std::string_view n, std::string_view) { return begins_with_any(n, kDiskutilErase); }},
    {"redirection onto a disk device",
     [](std::string_view n, std::string_view) { return contains_any(n, kDiskRedirections) && !n.starts_with("echo "); }},
    {"power",
     [](std::string_view n, std::string_view first) {
       return is_one_of(first, kPowerWords) || begins_with_any(n, kPowerCommands);
     }},
    {"package removal", [](std::string_view n, std::string_view) { return begins_with_any(n, kPackageRemovals); }},
    {"recursive forced removal", [](std::string_view n, std::string_view) { return dangerous_rm(n); }},
    {"Windows", [](std::string_view n, std::string_view) { return dangerous_windows_delete(n); }},
};

constexpr std::string_view kProtectedRmTargets[] = {
    "/",      "*",      ".",      "~",      "/*",     "/.",      "~/",      "~/*",     "./*",     "/etc",
    "/usr",   "/bin",   "/var",   "/opt",   "$home",  "/home",   "/boot",   "/root",   "$home/",  "/etc/*",
    "/usr/*", "/bin/*", "/var/*", "/opt/*", "${home}", "/home/*", "/boot/*", "/root/*",
};

constexpr std::string_view kWindowsShutdownPrefixes[] = {"stop-computer", "restart-computer", "format-volume",
                                                         "clear-disk"};
constexpr std::string_view kWindowsDeleteVerbs[] = {"rd", "ri", "del", "erase", "rmdir", "remove-item"};
constexpr std::string_view kWindowsRecursiveFlags[] = {"-recurse", "/s"};
constexpr std::string_view kWindowsForceFlags[] = {"-force", "/f", "/q"};
constexpr std::string_view kProtectedWindowsTargets[] = {
    "/",          "\\",          "~",          "~\\",          "~/",           "c:\\",
    "c:/",        "c:\\*",       "c:/*",       "c:\\users",    "c:/users",     "c:\\windows",
    "c:/windows", "$env:systemroot", "$env:userprofile",
};

// The UTF-8 form of one code point; empty for a surrogate or a value past U+10FFFF.
std::string utf8_encode(char32_t c) {
  const auto byte = [](char32_t bits) { return static_cast<char>(bits); };
  if (c < 0x80) return std::string(1, byte(c));
  if (c < 0x800) return {byte(0xC0 | (c >> 6)), byte(0x80 | (c & 0x3F))};
  if (c >= 0xD800 && c <= 0xDFFF) return {};
  if (c < 0x10000) return {byte(0xE0 | (c >> 12)), byte(0x80 | ((c >> 6) & 0x3F)), byte(0x80 | (c & 0x3F))};
  if (c > 0x10FFFF) return {};
  return {byte(0xF0 | (c >> 18)), byte(0x80 | ((c >> 12) & 0x3F)), byte(0x80 | ((c >> 6) & 0x3F)),
          byte(0x80 | (c & 0x3F))};
}

std::string_view strip_surrounding(std::string_view word, char quote) {
  while (!word.empty() && word.front() == quote) word.remove_prefix(1);
  while (!word.empty() && word.back() == quote) word.remove_suffix(1);
  return word;
}

}  // namespace

std::string replace_char(std::string_view text, char32_t character, std::string_view replacement) {
  const std::string encoded = utf8_encode(character);
  if (encoded.empty()) return std::string(text);  // not a code point: nothing can match
  std::string result;
  result.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t found = text.find(encoded); found != std::string_view::npos; found = text.find(encoded, at)) {
    result.append(text.substr(at, found - at));
    result.append(replacement);
    at = found + encoded.size();
  }
  result.append(text.substr(at));
  return result;
}

bool dangerous_rm(std::string_view normalized) {
  if (!normalized.starts_with("rm ")) return false;
  bool recursive = false;
  bool force = false;
  bool protected_target = false;
  for (const auto word : split_words(normalized.substr(3))) {
    if (word == "-") continue;
    if (word.starts_with("--")) {
      if (word == "--recursive") {
        recursive = true;
      } else if (word == "--force") {
        force = true;
      } else {
        protected_target = protected_target || is_one_of(word, kProtectedRmTargets);
      }
      continue;
    }
    if (word.starts_with('-')) {
      recursive = recursive || word.find_first_of("rR") != word.npos;
      force = force || word.find('f') != word.npos;
      continue;
    }
    protected_target = protected_target || is_one_of(word, kProtectedRmTargets);
  }
  return recursive && force && protected_target;
}

bool dangerous_windows_delete(std::string_view normalized) {
  const std::string_view n = normalized;
  if (begins_with_any(n, kWindowsShutdownPrefixes)) return true;
  if (n.starts_with("format ")) {
    const auto words = split_words(n.substr(7));
    if (!words.empty() && words[0].size() >= 2 && is_ascii_letter(words[0][0]) && words[0][1] == ':') return true;
  }
  const std::size_t space = n.find(' ');
  const std::string_view verb = n.substr(0, space);
  const std::string_view rest = space == n.npos ? std::string_view() : n.substr(space + 1);
  if (!is_one_of(verb, kWindowsDeleteVerbs)) return false;
  const bool recursive = contains_any(rest, kWindowsRecursiveFlags) || verb == "rd" || verb == "rmdir";
  const bool force = contains_any(rest, kWindowsForceFlags);
  if (!recursive || !(force || verb == "del" || verb == "erase")) return false;
  return std::ranges::any_of(split_words(rest), [](std::string_view word) {
    return is_one_of(strip_surrounding(strip_surrounding(word, '"'), '\''), kProtectedWindowsTargets);
  });
}

bool is_dangerous_command(std::string_view line) {
  const std::string_view trimmed = common::trim_view(line);
  if (trimmed.starts_with('#')) return false;
  std::string text(trimmed);
  for (;;) {
    std::string next = normalise_pass(text);
    if (next == text) break;
    text = std::move(next);
  }
  const std::string n = common::lower_case(join(split_words(text)));
  if (n.empty()) return false;
  if (fork_bomb(n)) return true;
  const std::string first = first_word(n);
  return std::ranges::any_of(kRules, [&](const Rule& rule) { return rule.holds(n, first); });
}

}  // namespace velmora::terminal
