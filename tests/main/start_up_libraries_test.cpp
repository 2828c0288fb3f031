// Both programs start without loading the HTTP, credential-store, crypto and
// Unicode libraries: they are opened when first used, so `velmora mcp`
// (spawned per AI session) answers at once.
#include <gtest/gtest.h>

#include "support/process.hpp"

namespace velmora::main {
namespace {

using velmora::testing::bin;
using velmora::testing::run_process;

TEST(StartUpLibraries, HttpAndCredentialLibrariesLoadOnlyWhenUsed) {
  for (const char* program : {"velmora", "velmora-server"}) {
    SCOPED_TRACE(program);
    // The dynamic loader lists every library the program would load, then exits.
    const auto listed = run_process(bin(program), {}, {"LD_TRACE_LOADED_OBJECTS=1"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    ASSERT_NE(listed.out.find("libc.so"), std::string::npos) << listed.out;
    for (const char* library : {"libcurl", "libsecret", "libglib", "libgio", "libssl", "libcrypto", "libicu"}) {
      EXPECT_EQ(listed.out.find(library), std::string::npos) << library << " in\n" << listed.out;
    }
  }
}

}  // namespace
}  // namespace velmora::main
