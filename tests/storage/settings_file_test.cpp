// settings.json reading (all or nothing) and its exact written layout.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "storage/storage.hpp"
#include "support/paths.hpp"

namespace velmora::storage {
namespace {

// Reads a golden file from the source tree in binary mode, so its bytes and line endings are
// compared exactly. An unreadable file gives an empty string, which then fails the comparison.
std::string golden(const std::string& name) {
  std::ifstream in(velmora::testing::source_dir() + "/tests/storage/golden/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sets every field to a value other than its default. It includes a quote, a backslash, a tab and
// a control byte that need escaping, a non-ASCII path, the largest 64-bit createdAt, and env keys
// listed B before A. This lets the golden file fix how escaping, numbers and member order are
// written.
Settings rich_settings() {
  Settings s;
  s.theme = "light";
  s.debug = true;
  s.font_size = 14;
  s.shell = "/bin/zsh";
  s.restore_workspaces = false;
  s.workspaces = {
      {"ws_1a2b3c4d", "api", "/home/u/api", "/bin/zsh", 1700000000},
      {"ws_00000001", "quote \" and \\ and \t tab \x01", "/tmp/\xC3\xA9", "/bin/bash", UINT64_MAX},
  };
  s.active_workspace = "ws_1a2b3c4d";
  // Width 1440.5, height 900, x -12, no y, and maximized; a fractional, a whole and a negative
  // double, plus a null position.
  s.window = {1440.5, 900.0, -12.0, std::nullopt, true};
  s.mcp_servers = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", "fs", "npx", {"-y", "server"}, {{"B", "two"}, {"A", "1"}}, true},
      {"7c9e6679-7425-40de-944b-e07fc1f90ae7", "empty", "cmd", {}, {}, false},
  };
  s.ai_mcp = false;
  s.ai_permission = "full-control";
  s.ai_screenshots = true;
  return s;
}

// Compares whole texts, so any change in key order, indentation, spacing or number format from
// write_settings fails here.
TEST(SettingsFile, WrittenLayoutMatchesGoldenFiles) {
  EXPECT_EQ(write_settings(rich_settings()), golden("settings.json"));
  EXPECT_EQ(write_settings(default_settings()), golden("defaults.json"));
}

// The rich golden text must parse back to exactly rich_settings(), including UINT64_MAX and the
// escaped strings, so the reader and the writer agree.
TEST(SettingsFile, ReadsBackWhatItWrites) {
  auto parsed = parse_settings(golden("settings.json"));
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(*parsed, rich_settings());
}

// Infinity and NaN have no JSON form, so the writer emits null for them; the searches also pin the
// `"key": value` spacing.
TEST(SettingsFile, NonFiniteNumbersAreWrittenAsNull) {
  Settings s;
  s.window.width = std::numeric_limits<double>::infinity();
  s.window.x = std::numeric_limits<double>::quiet_NaN();
  const std::string text = write_settings(s);
  EXPECT_NE(text.find("\"width\": null"), std::string::npos);
  EXPECT_NE(text.find("\"x\": null"), std::string::npos);
}

// Each case starts from default_settings() and applies its expect function. Keys the file leaves
// out must therefore keep their default values.
TEST(SettingsFile, AcceptedFiles) {
  struct Case {
    const char* name;
    std::string text;
    void (*expect)(Settings&);  // turns the defaults into the expected settings
  };
  const Case kCases[] = {
      {"empty object", "{}", [](Settings&) {}},
      {"surrounding whitespace", " \n\t{}\r\n ", [](Settings&) {}},
      {"theme only", R"({"theme":"light"})", [](Settings& s) { s.theme = "light"; }},
      {"values kept as read", R"({"fontSize":200,"theme":"blue","aiPermission":" Sudo "})",
       [](Settings& s) {
         // The reader checks types but not meaning: an unlisted theme, a large font and an
         // untrimmed, mixed-case permission text are stored as given.
         s.font_size = 200;
         s.theme = "blue";
         s.ai_permission = " Sudo ";
       }},
      {"limits of the integer types", R"({"fontSize":65535,"workspaces":[
          {"id":"a","title":"","cwd":"","shell":"","createdAt":18446744073709551615}]})",
       [](Settings& s) {
         // 65535 is the largest uint16 and 18446744073709551615 is UINT64_MAX; one more than
         // either is rejected in the next test.
         s.font_size = 65535;
         s.workspaces = {{"a", "", "", "", UINT64_MAX}};
       }},
      {"unknown keys at every level are ignored",
       R"({"future":{"a":1,"a":2},"window":{"width":1,"height":2,"maximized":false,"z":9},
           "workspaces":[{"id":"w","title":"t","cwd":"/","shell":"sh","createdAt":1,"pinned":true}]})",
       [](Settings& s) {
         // Only known members are read: "z" and "pinned" vanish. The repeated "a" inside the
         // unknown "future" object is not an error, while duplicates in known objects are.
         s.window = {1.0, 2.0, std::nullopt, std::nullopt, false};
         s.workspaces = {{"w", "t", "/", "sh", 1}};
       }},
      {"server without env and autoStart", R"({"mcpServers":[{"id":"i","name":"n","command":"c","args":["a"]}]})",
       [](Settings& s) {
         // A missing env gives an empty map and a missing autoStart gives false; args, by
         // contrast, is required.
         s.mcp_servers = {{"i", "n", "c", {"a"}, {}, false}};
       }},
      {"repeated env key keeps the last value",
       R"({"mcpServers":[{"id":"i","name":"n","command":"c","args":[],"env":{"K":"1","K":"2"},"autoStart":true}]})",
       [](Settings& s) {
         // Inside env a repeated key is allowed and the later value wins, unlike a repeated key at
         // the top level or in a workspace, server or window.
         s.mcp_servers = {{"i", "n", "c", {}, {{"K", "2"}}, true}};
       }},
      {"integer window sizes and null positions", R"({"window":{"width":800,"height":600,"x":null,"maximized":true}})",
       [](Settings& s) {
         // Integers are accepted for the double sizes, and a null or absent x or y leaves the
         // position unset.
         s.window = {800.0, 600.0, std::nullopt, std::nullopt, true};
       }},
      {"optional texts given and null", R"({"shell":"/bin/fish","defaultCwd":null,"activeWorkspace":"ws_1"})",
       [](Settings& s) {
         // The null defaultCwd leaves that field as default_settings() has it, so expect touches
         // only shell and active_workspace.
         s.shell = "/bin/fish";
         s.active_workspace = "ws_1";
       }},
  };
  // SCOPED_TRACE names the case in any failure. ASSERT_TRUE ends the test at the first rejected
  // case and prints the parser's message.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Settings expected = default_settings();
    c.expect(expected);
    auto parsed = parse_settings(c.text);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(*parsed, expected);
  }
}

// Parsing is all or nothing: a single fault anywhere, at any depth, must reject the file, and the
// error code is STORAGE_ERROR.
TEST(SettingsFile, AnyErrorAnywhereRejectsTheWholeFile) {
  // Each file also holds valid members; none of them may survive.
  const std::string kGoodWorkspace = R"({"id":"w","title":"t","cwd":"/","shell":"sh","createdAt":1})";
  struct Case {
    const char* name;
    std::string text;
  };
  // Strict JSON only: no comments, byte-order mark, trailing value or invalid UTF-8. Integers must
  // have no fraction (even 12.0) and fit their type. Null is refused for required fields, though
  // it is taken for x, y and defaultCwd. Duplicates in known objects fail, and 1e400 overflows a
  // double.
  const Case kCases[] = {
      {"empty file", ""},
      {"whitespace only", "  \n"},
      {"not an object", R"(["theme"])"},
      {"truncated", R"({"theme":"light")"},
      {"trailing garbage", R"({"theme":"light"} x)"},
      {"two values", R"({"theme":"light"} {})"},
      {"comment", "{\"theme\":\"light\" /* c */}"},
      {"byte-order mark", "\xEF\xBB\xBF{\"theme\":\"light\"}"},
      {"invalid UTF-8", "{\"theme\":\"light\",\"shell\":\"\xFF\"}"},
      {"fractional fontSize", R"({"theme":"light","fontSize":12.5})"},
      {"whole float fontSize", R"({"theme":"light","fontSize":12.0})"},
      {"negative fontSize", R"({"theme":"light","fontSize":-1})"},
      {"fontSize too large", R"({"theme":"light","fontSize":65536})"},
      {"null theme", R"({"theme":null,"debug":true})"},
      {"string for a boolean", R"({"theme":"light","debug":"true"})"},
      {"number for a text", R"({"theme":7})"},
      {"duplicate top-level key", R"({"theme":"light","theme":"dark"})"},
      {"duplicate unknown top-level key", R"({"theme":"light","x":1,"x":1})"},
      {"workspace lacks createdAt",
       R"({"theme":"light","workspaces":[)" + kGoodWorkspace + R"(,{"id":"v","title":"t","cwd":"/","shell":"sh"}]})"},
      {"negative createdAt", R"({"workspaces":[{"id":"w","title":"t","cwd":"/","shell":"sh","createdAt":-1}]})"},
      {"fractional createdAt", R"({"workspaces":[{"id":"w","title":"t","cwd":"/","shell":"sh","createdAt":1.5}]})"},
      {"createdAt beyond 64 bits",
       R"({"workspaces":[{"id":"w","title":"t","cwd":"/","shell":"sh","createdAt":18446744073709551616}]})"},
      {"duplicate key in a workspace",
       R"({"workspaces":[{"id":"w","id":"w","title":"t","cwd":"/","shell":"sh","createdAt":1}]})"},
      {"workspace that is not an object", R"({"workspaces":[)" + kGoodWorkspace + R"(,1]})"},
      {"workspaces that is not a list", R"({"theme":"light","workspaces":{}})"},
      {"null workspaces", R"({"theme":"light","workspaces":null})"},
      {"server lacks args", R"({"theme":"light","mcpServers":[{"id":"i","name":"n","command":"c"}]})"},
      {"server arg that is not text", R"({"mcpServers":[{"id":"i","name":"n","command":"c","args":[1]}]})"},
      {"server env value that is not text",
       R"({"mcpServers":[{"id":"i","name":"n","command":"c","args":[],"env":{"K":1}}]})"},
      {"null autoStart", R"({"mcpServers":[{"id":"i","name":"n","command":"c","args":[],"autoStart":null}]})"},
      {"duplicate key in a server", R"({"mcpServers":[{"id":"i","name":"n","name":"m","command":"c","args":[]}]})"},
      {"window lacks maximized", R"({"theme":"light","window":{"width":1,"height":2}})"},
      {"null window width", R"({"window":{"width":null,"height":2,"maximized":false}})"},
      {"text window position", R"({"window":{"width":1,"height":2,"x":"0","maximized":false}})"},
      {"duplicate key in the window", R"({"window":{"width":1,"width":1,"height":2,"maximized":false}})"},
      {"number out of range", R"({"window":{"width":1e400,"height":2,"maximized":false}})"},
      {"null window", R"({"theme":"light","window":null})"},
  };
  // ASSERT_FALSE ends the test at the first wrongly accepted case, before error() is read.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_settings(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().code, "STORAGE_ERROR");
  }
}

}  // namespace
}  // namespace velmora::storage
