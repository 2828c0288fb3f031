// The connectivity monitor's initial snapshot, its JSON form and whole replacement.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/json.hpp"
#include "connection/connection.hpp"

namespace velmora::connection {
namespace {

// Checks the monitor before and after replacement: a new monitor reports CHECKING with a null
// checkedAt and holds fixed HTTP client options, service_state_label maps each ServiceState to its
// upper-case text, and replace_snapshot racing current_connection_snapshot must never let a reader
// see a mix of two snapshots.
TEST(ConnectionState, NewMonitorReportsCheckingUntilTheFirstCheck) {
  const auto monitor = new_connection_monitor();
  EXPECT_EQ(
      common::to_compact(connection_snapshot_to_json(current_connection_snapshot(*monitor))),
      R"({"state":"CHECKING","internet":"CHECKING","tavrin":"UNKNOWN","checkedAt":null,"detail":"Checking connectivity"})");
  // These client options apply to every check: a 5 second timeout, at most two redirects and the
  // user agent the service tests expect.
  EXPECT_EQ(monitor->http().options().timeout, std::chrono::seconds(5));
  EXPECT_EQ(monitor->http().options().max_redirects, 2);
  EXPECT_EQ(monitor->http().options().user_agent, "Velmora/0.1.0");
}

TEST(ConnectionState, ServiceStateLabelsByNumber) {
  struct Case {
    ServiceState state;
    const char* label;
  };
  const Case kCases[] = {
      {ServiceState::kUnknown, "UNKNOWN"}, {ServiceState::kChecking, "CHECKING"}, {ServiceState::kOnline, "ONLINE"},
      {ServiceState::kOffline, "OFFLINE"}, {ServiceState::kError, "ERROR"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(service_state_label(c.state), c.label);
  }
}

TEST(ConnectionState, ReplacementIsWholeAndReadersSeeOneOrTheOther) {
  const auto monitor = new_connection_monitor();
  const ConnectionSnapshot online{"ONLINE", "ONLINE", "ONLINE", 1700000000, "Internet and Tavrin are reachable."};
  const ConnectionSnapshot offline{"OFFLINE", "OFFLINE", "OFFLINE", 1700000030,
                                   "Internet is unavailable. Local terminals keep working."};

  std::jthread writer([&] {
    // Even i stores online and odd i stores offline; the last write (i = 1999) is offline, which
    // the final JSON check relies on.
    for (int i = 0; i < 2000; ++i) monitor->replace_snapshot(i % 2 == 0 ? online : offline);
  });
  for (int i = 0; i < 2000; ++i) {
    const auto seen = current_connection_snapshot(*monitor);
    // The reader may run before the first replacement and see the initial snapshot.
    if (seen.state == "CHECKING") continue;
    // A torn read would mix fields of both snapshots and equal neither.
    ASSERT_TRUE(seen == online || seen == offline);
  }
  writer.join();
  EXPECT_EQ(
      common::to_compact(connection_snapshot_to_json(current_connection_snapshot(*monitor))),
      R"({"state":"OFFLINE","internet":"OFFLINE","tavrin":"OFFLINE","checkedAt":1700000030,"detail":"Internet is unavailable. Local terminals keep working."})");
}

}  // namespace
}  // namespace velmora::connection
