// The command-line dispatch of both programs, driven through the real binaries.
#include <gtest/gtest.h>

#include "main/main.hpp"
#include "support/process.hpp"

namespace velmora::main {
namespace {

using velmora::testing::bin;
using velmora::testing::run_process;

const std::string kUsageOut = std::string(USAGE) + "\n";

TEST(Usage, ExactText) {
  const auto help = run_process(bin("velmora"), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, kUsageOut);
  EXPECT_EQ(help.out.substr(0, 9), "Velmora\n\n");
  EXPECT_TRUE(help.out.ends_with("It does not bind a public address.\n\n"));
  EXPECT_EQ(help.out.find(" \n"), std::string::npos);
}

TEST(Dispatch, FirstArgumentChoosesTheMode) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;  // a fragment expected on stderr
  };
  const Case kCases[] = {
      {"help", {"--help"}, 0, kUsageOut, ""},
      {"short help ignores the rest", {"-h", "serve"}, 0, kUsageOut, ""},
      {"help before serve", {"--help", "serve"}, 0, kUsageOut, ""},
      {"mcp list is a usage error", {"mcp", "list"}, 2, "",
       "unknown mcp command list\n" + std::string(USAGE) + "\n"},
      {"HELP is not a mode word", {"HELP"}, -1, "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto result = run_process(bin("velmora"), c.args, {"DISPLAY="}, {}, 10000);
    if (c.status >= 0) {
      EXPECT_EQ(result.status, c.status);
    }
    EXPECT_EQ(result.out, c.out);
    if (!c.err.empty()) {
      EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
  }
}

}  // namespace
}  // namespace velmora::main
