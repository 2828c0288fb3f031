// getopt and getopt_long as a table-driven reader over shell words: what a
// program takes for an option, for its value and for an operand.
#include "common/options.hpp"

#include <algorithm>

namespace velmora::common {
namespace {

bool listed(const std::vector<std::string_view>& list, std::string_view name) {
  return std::ranges::find(list, name) != list.end();
}

// A word whose first characters the shell fills in: it may become "-rf" or
// several words, so it may hold options the table never saw.
bool may_spell_option(const ShellWord& word, const OptionSpec& spec) {
  const std::string_view text = word.text;
  if (text.empty()) return word.expands;
  if (word.expands && (text.front() == '$' || text.front() == '`') && !is_home_word(word)) return true;
  if (word.globs && !spec.globs_as_operands && std::string_view("*?[{").find(text.front()) != std::string_view::npos) {
    return true;
  }
  return false;
}

enum class Step { kOption, kOperand, kFailed };

// One word that starts with "--" and is not "--" itself.
Step read_long(const OptionSpec& spec, std::span<const ShellWord> words, std::size_t& i, ReadOptions& out) {
  const std::string& w = words[i].text;
  const std::size_t equals = w.find('=');
  const auto name = find_long_option(spec, std::string_view(w).substr(0, equals));
  if (!name) return Step::kFailed;
  GivenOption option{std::string(*name), std::nullopt, i, false};
  if (listed(spec.long_with_value, *name)) {
    if (equals != std::string::npos) {
      option.value = w.substr(equals + 1);
      option.attached = true;
    } else {
      if (i + 1 >= words.size()) return Step::kFailed;
      option.word = ++i;
      option.value = words[i].text;
    }
  } else if (listed(spec.long_optional, *name)) {
    if (equals != std::string::npos) {
      option.value = w.substr(equals + 1);
      option.attached = true;
    }
  } else if (equals != std::string::npos) {
    return Step::kFailed;  // a flag given a value
  }
  out.options.push_back(std::move(option));
  return Step::kOption;
}

// One cluster: -abc, -ofile, -o file.
Step read_short(const OptionSpec& spec, std::span<const ShellWord> words, std::size_t& i, ReadOptions& out) {
  const std::string& w = words[i].text;
  const std::size_t at = i;
  for (std::size_t k = 1; k < w.size(); ++k) {
    const char c = w[k];
    GivenOption option{std::string{'-', c}, std::nullopt, at, false};
    if (spec.short_with_value.find(c) != std::string_view::npos) {
      if (k + 1 < w.size()) {
        option.value = w.substr(k + 1);
        option.attached = true;
      } else {
        if (i + 1 >= words.size()) return Step::kFailed;
        option.word = ++i;
        option.value = words[i].text;
      }
      out.options.push_back(std::move(option));
      return Step::kOption;
    }
    if (spec.short_optional.find(c) != std::string_view::npos) {
      if (k + 1 < w.size()) {
        option.value = w.substr(k + 1);
        option.attached = true;
      }
      out.options.push_back(std::move(option));
      return Step::kOption;
    }
    if (spec.short_flags.find(c) == std::string_view::npos) return Step::kFailed;
    out.options.push_back(std::move(option));
  }
  return Step::kOption;
}

}  // namespace

bool is_home_word(const ShellWord& word) {
  const std::string_view text = word.text;
  for (const std::string_view prefix : {"${HOME}", "$HOME"}) {
    if (text.starts_with(prefix) && (text.size() == prefix.size() || text[prefix.size()] == '/') &&
        text.find('$', prefix.size()) == std::string_view::npos && text.find('`') == std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// Only the table's own options are candidates: a prefix of an option the table
// leaves out (time --o for --output) matches nothing here, and a prefix the
// program would find ambiguous is ambiguous here too, or names one option the
// program would refuse; either way the call is not taken for a read.
std::optional<std::string_view> find_long_option(const OptionSpec& spec, std::string_view name) {
  if (!name.starts_with("--") || name.size() < 3) return std::nullopt;
  std::optional<std::string_view> found;
  bool ambiguous = false;
  for (const auto* list : {&spec.long_flags, &spec.long_with_value, &spec.long_optional}) {
    for (const auto candidate : *list) {
      if (candidate == name) return candidate;
      if (!spec.long_prefixes || !candidate.starts_with(name)) continue;
      if (found && *found != candidate) ambiguous = true;
      found = candidate;
    }
  }
  if (ambiguous) return std::nullopt;
  return found;
}

std::optional<ReadOptions> read_options(const OptionSpec& spec, std::span<const ShellWord> words) {
  ReadOptions out;
  std::size_t i = 0;
  bool options_done = false;
  for (; i < words.size(); ++i) {
    const ShellWord& word = words[i];
    const std::string& w = word.text;
    if (options_done) {
      out.operands.push_back(i);
      continue;
    }
    if (w == "--" && !word.expands) {
      options_done = true;
      out.end = i + 1;
      continue;
    }
    if (may_spell_option(word, spec)) return std::nullopt;
    if (!w.starts_with('-') || w == "-") {
      out.operands.push_back(i);
      if (!spec.permute) {
        out.end = i;
        options_done = true;
      }
      continue;
    }
    const Step step = w.starts_with("--") ? read_long(spec, words, i, out) : read_short(spec, words, i, out);
    if (step == Step::kFailed) return std::nullopt;
  }
  if (!options_done) out.end = words.size();
  return out;
}

}  // namespace velmora::common
