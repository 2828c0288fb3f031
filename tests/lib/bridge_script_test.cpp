// The page-side API script: valid JavaScript that lets a page listen to
// exactly the events the window sends.
#include <gtest/gtest.h>

#include <fstream>

#include "common/json.hpp"
#include "lib/internal/shell_parts.hpp"
#include "platform/child_process.hpp"
#include "state/state.hpp"
#include "support/temp_dir.hpp"

namespace velmora::lib::internal {
namespace {

// Checks that `bridge_script()` declares `EVENTS` as a JSON array literal of exactly
// `state::kEventNames`, in that order. Then, when `node` can be run, it writes the script to a
// temporary file and requires `node --check` to parse it with exit code 0.
TEST(BridgeScript, ListsTheWindowsEventsAndParses) {
  const std::string script = bridge_script();
  common::json names = common::json::array();
  // `dump()` gives the compact form, such as `["a","b"]`, so the search only matches a declaration
  // written without spaces.
  for (const auto name : state::kEventNames) names.push_back(name);
  EXPECT_NE(script.find("const EVENTS = new Set(" + names.dump() + ");"), std::string::npos) << script;

  const auto node = platform::run_child({"node", "--version"});
  // A failed launch and a non-zero exit both skip the test rather than failing it.
  if (!node || node->exit_code != 0) GTEST_SKIP() << "node is not installed";
  velmora::testing::TempDir dir;
  const auto file = dir.path() / "bridge.js";
  std::ofstream(file) << script;
  const auto checked =
      platform::run_child({"node", "--check", file.string()}, {.time_limit = std::chrono::seconds(60)});
  // An empty result means `node` could not be run at all, so `error()` holds the reason.
  ASSERT_TRUE(checked.has_value()) << checked.error().message;
  EXPECT_EQ(checked->exit_code, 0) << checked->err;
}

}  // namespace
}  // namespace velmora::lib::internal
