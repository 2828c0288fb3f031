// Shared records and helpers: errors, trimming, identifiers, JSON helpers.
#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <set>

#include "common/error.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "common/time.hpp"

namespace velmora::common {
namespace {

TEST(AppError, JsonHasCodeThenMessageAndEscapes) {
  const AppError error = new_app_error(codes::kStorageError, "a \"quoted\"\n\x01 text");
  EXPECT_EQ(to_compact(app_error_to_json(error)), R"({"code":"STORAGE_ERROR","message":"a \"quoted\"\n\u0001 text"})");
}

// The text is the system's description of the error number with " (os error N)" appended; the
// ENOENT and EACCES cases below expect the same form.
TEST(AppError, SystemErrorText) { EXPECT_EQ(system_error_text(2), "No such file or directory (os error 2)"); }

// from_errno takes the error number as an argument, while fail_from_errno reads errno itself. That
// is why errno is set right before that call, with nothing in between that could overwrite it.
TEST(AppError, FromErrnoCarriesTheCodeAndTheSystemErrorText) {
  EXPECT_EQ(from_errno(codes::kStorageError, ENOENT),
            (AppError{"STORAGE_ERROR", "No such file or directory (os error 2)"}));
  errno = EACCES;
  const Result<int> failed = fail_from_errno(codes::kPtyError);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (AppError{"PTY_ERROR", "Permission denied (os error 13)"}));
}

// Returns the character's value by subtracting '0', e.g. '7' gives 7. Any other character gives a
// BAD_REQUEST failure whose message names it, e.g. "not a digit: x".
Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return fail(codes::kBadRequest, std::string("not a digit: ") + c);
  return c - '0';
}

// VELMORA_TRY discards parse_digit's value. The test below shows a failure leaving this function
// just as it came, and only a success reaching the empty Result.
Result<void> check_digit(char c) {
  VELMORA_TRY(parse_digit(c));
  return {};
}

// Each step runs only while the earlier ones succeed; the first failure is returned unchanged.
Result<int> sum_of_digits(std::string_view text, int& steps) {
  int sum = 0;
  for (const char c : text) {
    VELMORA_TRY(check_digit(c));
    // VELMORA_TRY_ASSIGN declares digit from the success value. Each character is parsed twice,
    // but a non-digit has already left through check_digit, so steps counts only characters that
    // passed both calls.
    VELMORA_TRY_ASSIGN(digit, parse_digit(c));
    ++steps;
    sum += digit;
  }
  return sum;
}

// Traces: "123" sums 1+2+3 = 6 in three steps, and "" returns the starting 0 with none. "x12"
// fails before the first step. "1a2b" counts the '1' and then stops at 'a', so the later 'b' never
// produces its own failure.
TEST(AppError, TryPassesTheFirstFailureUpUnchanged) {
  struct Case {
    const char* name;
    std::string_view text;
    Result<int> expected;
    int steps;
  };
  const Case kCases[] = {
      {"all digits", "123", 6, 3},
      {"empty", "", 0, 0},
      {"fails at the start", "x12", std::unexpected(AppError{"BAD_REQUEST", "not a digit: x"}), 0},
      {"fails midway, first failure kept", "1a2b", std::unexpected(AppError{"BAD_REQUEST", "not a digit: a"}), 1},
  };
  for (const auto& c : kCases) {
    // The loop runs every case in one test, so the trace labels each failure with its case name.
    SCOPED_TRACE(c.name);
    int steps = 0;
    EXPECT_EQ(sum_of_digits(c.text, steps), c.expected);
    EXPECT_EQ(steps, c.steps);
  }
}

// Trimming must read whole multi-byte characters at each end and keep white space between other
// characters. In the last case both ASCII spaces go but the invalid byte stays, because trimming
// stops on reaching it.
TEST(Trim, UnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const Case kCases[] = {
      {"ascii", " \t\r\n a b \v\f", "a b"},
      {"next line and nbsp", "\xC2\x85\xC2\xA0x\xC2\xA0", "x"},
      {"ideographic space", "\xE3\x80\x80y\xE3\x80\x80", "y"},
      {"line separator", "\xE2\x80\xA8z\xE2\x80\xA9", "z"},
      {"zero width space is not white space", "\xE2\x80\x8Bq", "\xE2\x80\x8Bq"},
      {"inner kept", "a \xE2\x80\x83 b", "a \xE2\x80\x83 b"},
      {"only spaces", " \xE2\x80\x82 ", ""},
      {"invalid utf-8 stops trimming", " \xFF ", "\xFF"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim(c.input), c.expected);
  }
}

// Every trailing slash goes, so an all-slash text becomes empty. The double slash after the scheme
// stays because characters follow it.
TEST(TrimTrailingSlashes, Cases) {
  EXPECT_EQ(trim_trailing_slashes("///"), "");
  EXPECT_EQ(trim_trailing_slashes("https://x.example//"), "https://x.example");
  EXPECT_EQ(trim_trailing_slashes("https://x.example"), "https://x.example");
}

// The result holds the string trimmed. It is empty for a blank string, a number, a missing key,
// and a value that is an array rather than an object.
TEST(JsonNonemptyString, Cases) {
  const json value = {{"blank", "   "}, {"letter", " a "}, {"number", 5}};
  EXPECT_FALSE(json_nonempty_string(value, "blank"));
  EXPECT_EQ(json_nonempty_string(value, "letter"), "a");
  EXPECT_FALSE(json_nonempty_string(value, "number"));
  EXPECT_FALSE(json_nonempty_string(value, "missing"));
  EXPECT_FALSE(json_nonempty_string(json::array({1}), "letter"));
}

// The hand-written literal must be byte for byte what the serializer writes,
// since both forms reach the same MCP clients.
TEST(AppendJsonString, SameBytesAsTheSerializer) {
  // All 128 ASCII byte values, so every control character and every printable one is compared
  // against the serializer.
  std::string every_ascii_byte;
  for (int byte = 0; byte < 0x80; ++byte) every_ascii_byte += static_cast<char>(byte);
  // Invalid and truncated sequences must come out of both paths the same, whatever the serializer
  // makes of them. The NUL case passes an explicit length so the bytes after the embedded NUL are
  // kept.
  const std::string kCases[] = {
      "",
      "plain text",
      every_ascii_byte,
      "quote \" backslash \\ slash / tab\t",
      "{\"content\":\"line one\\nline two\",\"success\":true}",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xe2\x80\xa8",  // two-, three-, four-byte, U+2028
      "loose \xff byte",                                         // invalid UTF-8
      "cut \xe2\x82",                                            // truncated sequence at the end
      std::string("nul \0 inside", 13),
  };
  for (const auto& text : kCases) {
    // The trace prints the escaped form, so a failing case with control or invalid bytes stays
    // readable in the output.
    SCOPED_TRACE(to_compact(json(text)));
    std::string out = "prefix:";
    append_json_string(out, text);
    EXPECT_EQ(out, "prefix:" + to_compact(json(text)));
  }
}

// A tool result inside its reply: the same bytes as escaping its compact text.
TEST(Json, CompactTextAsAStringInOnePass) {
  // Cases cover each JSON kind, the largest unsigned 64-bit value, a fraction, escapes, multi-byte
  // and invalid text, and nested objects whose keys and values need escaping themselves.
  const json kCases[] = {
      nullptr,
      true,
      json::object(),
      json::array(),
      -42,
      std::uint64_t{18446744073709551615u},
      2.5,
      "plain",
      "quote \" backslash \\ slash / tab \t nl \n cr \r bs \b ff \f nul " + std::string(1, '\0') + " \x1f \x7f",
      "\xE2\x82\xAC euro, \xF0\x9F\x98\x80 emoji",
      "bad \xFF\xFE bytes",
      json{{"content", "line 1\n\"x\"\n"}, {"next", 10}, {"offset", 0}, {"size", 4096}, {"success", true}},
      json{{"matches", {{{"line", 2}, {"path", "a/b.txt"}}, {{"line", 1}, {"path", "c \\ d"}}}}, {"ratio", 0.1}},
      json{{"k\"ey\n", {nullptr, false, json::array(), json::object()}}, {"\xC3\xA9", "\xC3"}},
  };
  for (const auto& value : kCases) {
    SCOPED_TRACE(to_compact(value));
    std::string expected = "prefix:";
    // The expected bytes come from two passes: compact text first, then that text escaped as a
    // string. append_compact_as_json_string must give the same bytes in one pass.
    append_json_string(expected, to_compact(value));
    std::string out = "prefix:";
    append_compact_as_json_string(out, value);
    EXPECT_EQ(out, expected);
  }
}

// The regex fixes the form, and the set lets a few of the 200 random eight-digit ids repeat but
// fails if repeats are common. The UUID pattern requires 4 at the start of the third group and 8,
// 9, a or b at the start of the fourth.
TEST(Ids, PrefixAndEightHexDigits) {
  const std::regex form("ws_[0-9a-f]{8}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = generate_id("ws_");
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_GT(seen.size(), 190u);
  const std::string uuid = uuid_text(random_uuid_v4());
  EXPECT_TRUE(std::regex_match(uuid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << uuid;
}

TEST(Time, UnixNowIsRecent) { EXPECT_GT(unix_now(), 1700000000u); }

// Lossy conversion gives one substitute sequence per bad run: the truncated sequence yields one
// and the two stray bytes yield two. Index 2 lies inside the character that starts at index 1, so
// the floor boundary is 1; index 4 is the end of the text and is returned as is.
TEST(Utf8, LossyAndBoundaries) {
  EXPECT_EQ(utf8_lossy("a\xE2\x82z"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(utf8_lossy("\xFF\xFE"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_floor_boundary("a\xE2\x82\xAC", 2), 1u);
  EXPECT_EQ(utf8_floor_boundary("a\xE2\x82\xAC", 4), 4u);
  EXPECT_TRUE(is_valid_utf8("\xE2\x82\xAC"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
}

// Long texts are read eight bytes at a time: every byte, at every offset in
// such a word, must come out as it does alone.
TEST(Utf8, LongTextsReadAsTheirPieces) {
  // Valid multi-byte characters, a truncated one and one the validator rejects, then each of the
  // 256 single byte values.
  std::vector<std::string> pieces = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xE2\x82", "\xED\xA0\x80"};
  for (int byte = 0; byte < 0x100; ++byte) pieces.emplace_back(1, static_cast<char>(byte));
  for (const auto& piece : pieces) {
    // With 20 - offset filler bytes after the piece, every text is 20 bytes plus the piece.
    // Meanwhile offsets 0 to 16 move the piece through each position of two eight-byte words.
    for (std::size_t offset = 0; offset < 17; ++offset) {
      const std::string before(offset, 'a');
      const std::string after(20 - offset, 'b');
      const std::string text = before + piece + after;
      SCOPED_TRACE(to_compact(json(text)));
      EXPECT_EQ(is_valid_utf8(text), is_valid_utf8(piece));
      // ASCII filler passes through unchanged, so any difference comes from how the piece is
      // handled at that offset.
      EXPECT_EQ(utf8_lossy(text), before + utf8_lossy(piece) + after);
      std::string out;
      append_json_string(out, text);
      EXPECT_EQ(out, to_compact(json(text)));
      out.clear();
      // Wrapping the text as a value in an object checks the one-pass path inside a container as
      // well as alone.
      append_compact_as_json_string(out, json{{"content", text}});
      std::string expected;
      append_json_string(expected, to_compact(json{{"content", text}}));
      EXPECT_EQ(out, expected);
    }
  }
}

}  // namespace
}  // namespace velmora::common
