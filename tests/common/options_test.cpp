// The option reader: options, values and operands as getopt_long finds them
// in the words the shell reader gives, and a failure for anything it cannot know.
#include "common/options.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::common {
namespace {

// A made-up program with one option of each kind.
OptionSpec spec(bool permute) {
  return {.short_flags = "abc",
          .short_with_value = "o",
          .short_optional = "i",
          .long_flags = {"--all", "--almost-all", "--brief"},
          .long_with_value = {"--output", "--lines"},
          .long_optional = {"--color"},
          .permute = permute};
}

// "name=value@word" per option, then "|" and the operand words' texts.
std::string summary(const ReadOptions& read, const std::vector<ShellWord>& words) {
  std::string out;
  for (const auto& option : read.options) {
    out += option.name;
    if (option.value) out += "=" + *option.value + "@" + std::to_string(option.word);
    out += ' ';
  }
  out += "|";
  for (const std::size_t i : read.operands) out += " " + words[i].text;
  return out;
}

std::vector<ShellWord> words_of(std::string_view text) {
  const ShellText parsed = parse_shell_text(text);
  if (parsed.commands.empty()) return {};
  return parsed.commands.front().words;
}

TEST(ReadOptions, AsGetoptLongReadsThem) {
  struct Case {
    std::string words;
    bool permute;
    std::string expected;  // "" when the reading fails
  };
  const Case kCases[] = {
      // Clusters and values attached or in the next word.
      {"-abc f", true, "-a -b -c | f"},
      {"-ao out f", true, "-a -o=out@1 | f"},
      {"-aoout f", true, "-a -o=out@0 | f"},
      {"-oa f", true, "-o=a@0 | f"},  // the rest of the cluster is the value
      {"-ia f", true, "-i=a@0 | f"},  // an optional value is only attached
      {"-i f", true, "-i | f"},
      {"-ai", true, "-a -i |"},
      // Long options: exact, prefixes, values.
      {"--all", true, "--all |"},
      {"--almost", true, "--almost-all |"},
      {"--al", true, ""},  // --all or --almost-all
      {"--b", true, "--brief |"},
      {"--out=x f", true, "--output=x@0 | f"},
      {"--out x f", true, "--output=x@1 | f"},
      {"--lines= f", true, "--lines=@0 | f"},
      {"--color f", true, "--color | f"},  // never the next word
      {"--col=auto f", true, "--color=auto@0 | f"},
      {"--brief=yes", true, ""},  // a flag takes no value
      {"--", true, "|"},
      {"--frob", true, ""},
      {"--=x", true, ""},
      {"-", true, "| -"},
      // Missing values and unknown letters.
      {"-o", true, ""},
      {"-ao", true, ""},
      {"--output", true, ""},
      {"-az f", true, ""},
      // Operands and where the options stop.
      {"f -a", true, "-a | f"},
      {"f -a", false, "| f -a"},
      {"-a -- -b f", true, "-a | -b f"},
      {"-a f -- -b", true, "-a | f -b"},
      {"-o -- f", true, "-o=--@1 | f"},  // a value may look like anything
      // Values the shell fills in.
      {"-o \"$X\" f", true, "-o=$X@1 | f"},
      {"-o$X f", true, "-o=$X@0 | f"},
      {"\"$X\" f", true, ""},  // may become an option
      {"$X f", true, ""},
      {"-a \"$X\"", false, ""},
      {"f \"$X\"", false, "| f $X"},  // options have stopped
      {"-a -- \"$X\"", true, "-a | $X"},
      {"$HOME/x -a", true, "-a | $HOME/x"},
      {"${HOME} -a", true, "-a | ${HOME}"},
      {"-$X", true, ""},
      {"* -a", true, ""},  // a glob may match a file named like an option
      {"x* -a", true, "-a | x*"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.words + (c.permute ? " (permuting)" : " (stopping)"));
    const auto words = words_of(c.words);
    const auto read = read_options(spec(c.permute), words);
    ASSERT_EQ(read.has_value(), !c.expected.empty());
    if (read) {
      EXPECT_EQ(summary(*read, words), c.expected);
    }
  }
}

TEST(ReadOptions, EndIsTheFirstOperandOrPastTheDashes) {
  struct Case {
    std::string words;
    std::size_t end;
  };
  const Case kCases[] = {
      {"-a -o x cmd -b", 3},
      {"-a -- cmd", 2},
      {"cmd", 0},
      {"-a -b", 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.words);
    const auto read = read_options(spec(false), words_of(c.words));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->end, c.end);
  }
}

TEST(ReadOptions, PrefixesOnlyWhereTheProgramTakesThem) {
  OptionSpec exact = spec(true);
  exact.long_prefixes = false;
  EXPECT_FALSE(read_options(exact, words_of("--almost")).has_value());
  EXPECT_TRUE(read_options(exact, words_of("--almost-all")).has_value());
  EXPECT_EQ(find_long_option(spec(true), "--lin"), "--lines");
  EXPECT_EQ(find_long_option(spec(true), "--"), std::nullopt);
  EXPECT_EQ(find_long_option(spec(true), "--x"), std::nullopt);
}

TEST(ReadOptions, GlobsAsOperandsWhereEveryOptionOnlyReads) {
  OptionSpec lenient = spec(true);
  lenient.globs_as_operands = true;
  const auto words = words_of("* -a");
  const auto read = read_options(lenient, words);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(summary(*read, words), "-a | *");
  // An expansion is still no operand there: it may become several words.
  EXPECT_FALSE(read_options(lenient, words_of("\"$X\" -a")).has_value());
}

}  // namespace
}  // namespace velmora::common
