// Reads a program's options from its words as getopt and getopt_long would:
// clusters, attached values, --name=value, unambiguous long prefixes. One
// reader for every rule table that must know what an option does.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/shell_words.hpp"

namespace velmora::common {

// One program's options. Only what is listed is understood: a word that holds
// anything else makes the whole reading fail.
struct OptionSpec {
  std::string_view short_flags;
  std::string_view short_with_value;  // the rest of the word or, when empty, the next word
  std::string_view short_optional;    // only an attached value: -i[SUFFIX]
  std::vector<std::string_view> long_flags;
  std::vector<std::string_view> long_with_value;  // --name=VALUE or --name VALUE
  std::vector<std::string_view> long_optional;    // --name or --name=VALUE
  bool long_prefixes = true;                      // getopt_long takes an unambiguous prefix
  bool permute = true;                            // GNU: options may follow operands
  // A glob that could spell options is taken for operands: every option only
  // reads and none names a file, so what it spells changes nothing.
  bool globs_as_operands = false;
};

struct GivenOption {
  std::string name;  // "-n", or the long option's full name from the table
  std::optional<std::string> value;
  std::size_t word = 0;   // index of the word that holds the value, or the option when it has none
  bool attached = false;  // the value sits in the option's own word
};

struct ReadOptions {
  std::vector<GivenOption> options;
  std::vector<std::size_t> operands;  // indices of the operand words, in order
  std::size_t end = 0;                // where the options stop: the first operand unless permuting
};

// The options in `words` as the program reads them. Nothing when a word holds
// an option the table lacks, an ambiguous prefix, a missing value, a value given
// to a flag, or a value the shell fills in where an option could stand.
[[nodiscard]] std::optional<ReadOptions> read_options(const OptionSpec& spec, std::span<const ShellWord> words);

// The long option `name` ("--lin") names, exact or by an unambiguous prefix
// among the table's own options; nothing when none or several.
[[nodiscard]] std::optional<std::string_view> find_long_option(const OptionSpec& spec, std::string_view name);

// True for $HOME, ${HOME} and $HOME/PATH: an absolute path, never an option.
[[nodiscard]] bool is_home_word(const ShellWord& word);

}  // namespace velmora::common
