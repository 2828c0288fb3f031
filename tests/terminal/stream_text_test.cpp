// Output decoding across reads, working-directory reports and the bounded buffer.
#include <gtest/gtest.h>

#include <random>

#include "terminal/internal/output_buffer.hpp"
#include "terminal/internal/stream_text.hpp"

namespace velmora::terminal::internal {
namespace {

std::vector<std::string> decode_reads(const std::vector<std::string>& reads) {
  Utf8Carry carry;
  std::vector<std::string> chunks;
  for (const auto& read : reads) {
    std::string text;
    carry.decode(read, text);
    chunks.push_back(text);
  }
  return chunks;
}

TEST(Utf8Carry, SplitCharacterComesOutWholeInTheSecondChunk) {
  const auto chunks = decode_reads({"ab\xe2",
                                    "\x82\xac"
                                    "cd"});
  EXPECT_EQ(chunks[0], "ab");
  EXPECT_EQ(chunks[1],
            "\xe2\x82\xac"
            "cd");
}

TEST(Utf8Carry, InvalidByteWithMoreThanEightAfterIsDropped) {
  const auto chunks =
      decode_reads({"abc\xff"
                    "0123456789"});
  EXPECT_EQ(chunks[0], "abc0123456789");
}

TEST(Utf8Carry, ShortInvalidTailWaitsForTheNextRead) {
  const auto chunks =
      decode_reads({"abc\xff"
                    "de",
                    "fghijklm"});
  EXPECT_EQ(chunks[0], "abc");
  EXPECT_EQ(chunks[1], "defghijklm");
}

TEST(Utf8Carry, RandomBytesNeverCarryMoreThanEight) {
  std::mt19937 random(7);
  Utf8Carry carry;
  for (int i = 0; i < 2000; ++i) {
    std::string bytes(1 + random() % 64, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    std::string text;
    carry.decode(bytes, text);
    EXPECT_LE(carry.carried(), Utf8Carry::kMaxCarry);
    EXPECT_EQ(valid_utf8_prefix(text), text.size());
  }
}

TEST(ValidUtf8Prefix, RejectsOverlongSurrogatesAndOutOfRange) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t valid;
  };
  const Case kCases[] = {
      {"ascii", "hello world, long enough", 24},
      {"two-byte", "\xc3\xa9", 2},
      {"overlong", "a\xc0\xaf", 1},
      {"surrogate", "a\xed\xa0\x80", 1},
      {"above U+10FFFF", "a\xf4\x90\x80\x80", 1},
      {"four-byte", "\xf0\x9f\x98\x80", 4},
      {"truncated", "abcdefgh\xe2\x82", 8},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(valid_utf8_prefix(c.bytes), c.valid);
  }
}

TEST(FindCwdReport, Table) {
  struct Case {
    const char* name;
    std::string chunk;
    std::optional<std::string> cwd;
  };
  const Case kCases[] = {
      {"BEL with a percent-encoded space", "x\x1b]7;file://host/Users/me/My%20Dir\ay", "/Users/me/My Dir"},
      {"ESC backslash terminator", "\x1b]7;file://host/tmp/a\x1b\\", "/tmp/a"},
      {"raw space", "\x1b]7;file://h/tmp/a b\a", "/tmp/a b"},
      {"no terminator yet", "\x1b]7;file://host/tmp/a", std::nullopt},
      {"unterminated report before a complete one", "\x1b]7;file://h/one\x1b]7;file://h/two\a", "/two"},
      {"last of two reports counts", "\x1b]7;file://h/one\a\x1b]7;file://h/two\a", "/two"},
      {"last complete report counts", "\x1b]7;file://h/one\a\x1b]7;file://h/two", "/one"},
      {"no scheme separator", "\x1b]7;/tmp/a\a", std::nullopt},
      {"no slash after the host", "\x1b]7;file://host\a", std::nullopt},
      {"host ignored", "\x1b]7;file://anything:with@stuff/p\a", "/p"},
      {"percent with one byte left", "\x1b]7;file://h/a%4\a", "/a%4"},
      {"percent with non-hex", "\x1b]7;file://h/a%zz\a", "/a%zz"},
      {"percent plus sign and one digit", "\x1b]7;file://h/a%+9\a", "/a\t"},
      {"percent-encoded letter", "\x1b]7;file://h/x%41y\a", "/xAy"},
      {"invalid UTF-8 after decoding", "\x1b]7;file://h/a%ff\a", "/a\xef\xbf\xbd"},
      {"no report", "plain text", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_cwd_report(c.chunk), c.cwd);
  }
}

TEST(OutputBuffer, TrimsToTheLimitOnACharacterBoundary) {
  OutputBuffer buffer;
  const std::string filler(OutputBuffer::kLimit, 'a');
  EXPECT_EQ(buffer.append(filler), 1u);
  EXPECT_EQ(buffer.text().size(), OutputBuffer::kLimit);
  EXPECT_EQ(buffer.append("b"), 2u);
  EXPECT_EQ(buffer.text().size(), OutputBuffer::kLimit);
  EXPECT_EQ(buffer.text().back(), 'b');
  EXPECT_EQ(buffer.trimmed_bytes(), 1u);
  EXPECT_EQ(buffer.total_bytes(), OutputBuffer::kLimit + 1);

  // The cut would fall inside the three-byte character at the front: it goes whole.
  OutputBuffer split;
  split.append("\xe2\x82\xac" + std::string(OutputBuffer::kLimit - 3, 'a'));
  split.append("b");
  EXPECT_EQ(split.text().size(), OutputBuffer::kLimit - 2);
  EXPECT_EQ(split.text().front(), 'a');
  EXPECT_EQ(split.trimmed_bytes(), 3u);
}

TEST(OutputBuffer, PositionsStayConsistentOverMegabytes) {
  OutputBuffer buffer;
  std::string everything;
  std::mt19937 random(3);
  const std::string pieces[] = {"line of text\n", "\xc3\xa9t\xc3\xa9 ", "\xf0\x9f\x98\x80", "x"};
  for (int i = 0; i < 3000; ++i) {
    std::string chunk;
    const int count = 1 + random() % 200;
    for (int j = 0; j < count; ++j) chunk += pieces[random() % 4];
    everything += chunk;
    buffer.append(chunk);
    ASSERT_LE(buffer.text().size(), OutputBuffer::kLimit);
    ASSERT_EQ(buffer.total_bytes(), everything.size());
    ASSERT_EQ(buffer.text(), std::string_view(everything).substr(buffer.trimmed_bytes()));
  }
  EXPECT_EQ(buffer.seq(), 3000u);
  EXPECT_GT(buffer.trimmed_bytes(), 0u);
}

}  // namespace
}  // namespace velmora::terminal::internal
