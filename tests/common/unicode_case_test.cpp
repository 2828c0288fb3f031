// Lower-casing through ICU opened on first use: full mappings in the root
// locale, ASCII without ICU, invalid bytes replaced.
#include "common/unicode_case.hpp"

#include <gtest/gtest.h>

namespace velmora::common {
namespace {

TEST(UnicodeCase, LowersLikeTheRootLocale) {
  struct Case {
    const char* name;
    std::string text;
    std::string lowered;
  };
  const Case kCases[] = {
      {"empty", "", ""},
      {"ASCII", "RM -RF / && Echo OK", "rm -rf / && echo ok"},
      {"ASCII controls and digits stay", std::string("A\0B\t9\x7f", 6), std::string("a\0b\t9\x7f", 6)},
      {"Latin letters", "\xc3\x80\xc3\x89\xc3\x8e", "\xc3\xa0\xc3\xa9\xc3\xae"},
      // Full mappings: a letter may become two characters, or become ASCII.
      {"dotted capital I becomes i and a combining dot", "\xc4\xb0", "i\xcc\x87"},
      {"Kelvin sign becomes k",
       "M\xe2\x84\xaa"
       "FS",
       "mkfs"},
      // The root locale has no Turkish rule: dotless i is not produced.
      {"capital I stays i", "I", "i"},
      {"invalid bytes become U+FFFD",
       "A\xff"
       "B\xc3",
       "a\xef\xbf\xbd"
       "b\xef\xbf\xbd"},
      {"emoji pass through", "X\xf0\x9f\x98\x80", "x\xf0\x9f\x98\x80"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lower_case(c.text), c.lowered);
  }
}

TEST(UnicodeCase, LongTextGrowsTheBuffers) {
  // Each U+0130 (two bytes) lowers to three bytes, past the first guess of the output size.
  std::string text;
  std::string lowered;
  for (int i = 0; i < 5000; ++i) {
    text += "\xc4\xb0";
    lowered += "i\xcc\x87";
  }
  EXPECT_EQ(lower_case(text), lowered);
}

}  // namespace
}  // namespace velmora::common
