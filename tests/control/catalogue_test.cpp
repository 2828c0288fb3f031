// The tool catalogue and its "tools/list" items.
#include "control/catalogue.hpp"

#include <gtest/gtest.h>

namespace velmora::control {
namespace {

TEST(Catalogue, HasEveryToolInOrder) {
  const auto tools = list_tools();
  ASSERT_EQ(tools.size(), kToolCount);
  EXPECT_EQ(tools.front()["name"], "velmora_app_status");
  EXPECT_EQ(tools.back()["name"], "velmora_notification");
}

}  // namespace
}  // namespace velmora::control
