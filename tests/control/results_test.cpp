// The shared result builders of the tools.
#include "control/results.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"

namespace velmora::control {
namespace {

using common::json;

// The cases pin how tool_success merges: an object's members are laid over a base of
// {"success":true}, so a handler's own "success" replaces it and false stays false. An array, a
// text or null adds nothing and leaves only the base. Every expected string also relies on
// to_compact writing keys in sorted order at each depth of nesting.
TEST(ToolSuccess, MergesHandlerMembersOverSuccess) {
  struct Case {
    const char* name;
    json value;
    std::string expected;
  };
  const Case kCases[] = {
      {"object", json{{"filesDeleted", false}, {"closed", "ws_1"}},
       R"({"closed":"ws_1","filesDeleted":false,"success":true})"},
      {"handler success wins", json{{"success", false}, {"x", 1}}, R"({"success":false,"x":1})"},
      {"empty object", json::object(), R"({"success":true})"},
      {"array", json::array({1, 2}), R"({"success":true})"},
      {"text", json("done"), R"({"success":true})"},
      {"null", json(nullptr), R"({"success":true})"},
      {"nested keys sorted", json{{"workspace", {{"title", "t"}, {"id", "ws"}}}},
       R"({"success":true,"workspace":{"id":"ws","title":"t"}})"},
  };
  // SCOPED_TRACE labels a failing expectation with the case's name, so a mismatch points at its
  // row rather than at the loop.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(common::to_compact(tool_success(c.value)), c.expected);
  }
}

// The envelope holds code, message and success only. The AppError overload is compared as json
// against the two-string overload, so the two must build equal values.
TEST(ToolError, HasExactlyCodeMessageAndSuccess) {
  EXPECT_EQ(common::to_compact(tool_error("INVALID_ARGUMENT", "Unknown tool velmora_x")),
            R"({"code":"INVALID_ARGUMENT","message":"Unknown tool velmora_x","success":false})");
  const common::AppError error{"NOT_FOUND", "Terminal not found."};
  EXPECT_EQ(tool_error(error), tool_error("NOT_FOUND", "Terminal not found."));
}

TEST(ToolResult, OneBuilderForPayloadsAndFailures) {
  common::AppError timed_out{"COMMAND_TIMEOUT", "still running"};
  // An object as details: each member joins the envelope beside code and message.
  timed_out.details = json{{"output", "x"}, {"running", true}};
  // Details sit beside code, message and success, never over them: a failure
  // never reads as a success.
  common::AppError overreaching{"PATH_NOT_ALLOWED", "no"};
  // Of these details only "path" reaches the expected output, because success, code and message
  // keep the error's own values.
  overreaching.details = json{{"success", true}, {"code", "OK"}, {"message", "fine"}, {"path", "/p"}};
  common::AppError not_an_object{"NOT_FOUND", "gone"};
  // Details that are an array add nothing, as the last case shows.
  not_an_object.details = json::array({1});

  struct Case {
    const char* name;
    ToolOutcome outcome;
    PayloadForm form;
    std::string expected;
  };
  // kMerged runs a payload through the success merge, while kWhole returns it untouched with no
  // success member. For a failed outcome both forms give the same error envelope.
  const Case kCases[] = {
      {"merged payload", json{{"shown", true}}, PayloadForm::kMerged, R"({"shown":true,"success":true})"},
      {"whole payload", json{{"name", "Velmora"}}, PayloadForm::kWhole, R"({"name":"Velmora"})"},
      {"plain failure", std::unexpected(common::AppError{"NOT_FOUND", "gone"}), PayloadForm::kMerged,
       R"({"code":"NOT_FOUND","message":"gone","success":false})"},
      {"failure of a whole-payload tool", std::unexpected(common::AppError{"NOT_FOUND", "gone"}), PayloadForm::kWhole,
       R"({"code":"NOT_FOUND","message":"gone","success":false})"},
      {"failure with details", std::unexpected(timed_out), PayloadForm::kMerged,
       R"({"code":"COMMAND_TIMEOUT","message":"still running","output":"x","running":true,"success":false})"},
      {"details naming the envelope's own members", std::unexpected(overreaching), PayloadForm::kMerged,
       R"({"code":"PATH_NOT_ALLOWED","message":"no","path":"/p","success":false})"},
      {"details that are not an object", std::unexpected(not_an_object), PayloadForm::kMerged,
       R"({"code":"NOT_FOUND","message":"gone","success":false})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(common::to_compact(tool_result(c.outcome, c.form)), c.expected);
  }
}

// json_optional_string turns nullopt into null but keeps an empty string as "". json_array keeps
// each element's order and type, and an empty list gives [].
TEST(JsonBuilders, OptionalStringAndArray) {
  EXPECT_EQ(json_optional_string(std::nullopt), json(nullptr));
  EXPECT_EQ(json_optional_string(std::string("")), json(""));
  EXPECT_EQ(common::to_compact(json_array({json(2), json("a"), json::object()})), R"([2,"a",{}])");
  EXPECT_EQ(common::to_compact(json_array({})), "[]");
}

}  // namespace
}  // namespace velmora::control
