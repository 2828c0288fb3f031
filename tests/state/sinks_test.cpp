// The desktop's event payloads, byte for byte, and the saved-workspace update
// that a working-directory change makes before it is posted.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "state/state.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace velmora::state {
namespace {

using velmora::testing::read_file;
using velmora::testing::TempDir;

TEST(Payloads, TerminalEventsInTheirFixedOrder) {
  struct Case {
    terminal::TerminalEvent event;
    const char* json;
  };
  const Case kCases[] = {
      {terminal::OutputEvent{"ws_1", "hi\r\n\"x\"", 7},
       R"({"type":"output","id":"ws_1","seq":7,"data":"hi\r\n\"x\""})"},
      {terminal::CwdEvent{"ws_1", "/tmp/a b"}, R"({"type":"cwd","id":"ws_1","cwd":"/tmp/a b"})"},
      {terminal::ConfirmEvent{"ws_1", "rm -rf /"}, R"({"type":"confirm","id":"ws_1","command":"rm -rf /"})"},
      {terminal::ExitEvent{"ws_1", 3}, R"({"type":"exit","id":"ws_1","code":3})"},
      {terminal::ExitEvent{"ws_1", std::nullopt}, R"({"type":"exit","id":"ws_1","code":null})"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(common::to_compact(terminal_event_json(c.event)), c.json);
  }
}

TEST(Payloads, ControlEventsInTheirFixedOrder) {
  namespace ce = control::control_events;
  terminal::TerminalInfo info{"ws_2", "t", "/w", "/bin/sh", 42, true, 1700000000000, std::nullopt};
  struct Case {
    control::ControlEvent event;
    const char* json;
  };
  const Case kCases[] = {
      {ce::Workspace{info, true},
       R"({"type":"workspace","info":{"id":"ws_2","title":"t","cwd":"/w","shell":"/bin/sh","pid":42,"running":true,"createdAt":1700000000000,"exitCode":null},"focus":true})"},
      {ce::Confirm{"c1", "claude", "Run npm test", "ws_2", "npm test"},
       R"({"type":"confirm","id":"c1","client":"claude","action":"Run npm test","workspace":"ws_2","command":"npm test","risk":2})"},
      {ce::Confirm{"c2", "claude", "velmora_fs_delete", "ws_2", "velmora_fs_delete a", 3},
       R"({"type":"confirm","id":"c2","client":"claude","action":"velmora_fs_delete","workspace":"ws_2","command":"velmora_fs_delete a","risk":3})"},
      {ce::Activity{{5, "claude", "read", "ws_2", "ok"}},
       R"({"type":"activity","entry":{"at":5,"client":"claude","action":"read","workspace":"ws_2","status":"ok"}})"},
      {ce::Status{}, R"({"type":"status"})"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(common::to_compact(control_event_json(c.event)), c.json);
  }
}

class WorkspaceCwd : public ::testing::Test {
 protected:
  void SetUp() override {
    storage = storage::load_storage_in(dir.path());
    ASSERT_TRUE(storage::upsert_saved_workspace(*storage, {"ws_1", "t", "/old", "/bin/sh", 1}).has_value());
  }
  std::filesystem::path settings_file() const { return dir.path() / "settings.json"; }
  std::string saved_cwd() { return common::json::parse(read_file(settings_file()))["workspaces"][0]["cwd"]; }

  TempDir dir;
  std::shared_ptr<storage::Storage> storage;
};

TEST_F(WorkspaceCwd, ChangeIsSavedBeforeTheEventIsPosted) {
  std::vector<std::pair<std::string, std::string>> posted;
  std::string cwd_on_disk_when_posted;
  auto sink = desktop_terminal_sink(
      [&](std::string_view name, std::string payload) {
        cwd_on_disk_when_posted = saved_cwd();
        posted.emplace_back(name, std::move(payload));
      },
      storage);
  sink(terminal::CwdEvent{"ws_1", "/new"});
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].first, "terminal-event");
  EXPECT_EQ(posted[0].second, R"({"type":"cwd","id":"ws_1","cwd":"/new"})");
  EXPECT_EQ(cwd_on_disk_when_posted, "/new");
}

TEST_F(WorkspaceCwd, UnsavedTerminalsAndRepeatsDoNotTouchTheFile) {
  struct stat before {};
  ASSERT_EQ(::stat(settings_file().c_str(), &before), 0);
  // A marker that a rewrite would remove.
  const std::string original = read_file(settings_file());
  velmora::testing::write_file(settings_file(), original + " ");
  std::vector<std::string> posted;
  auto sink = desktop_terminal_sink([&](std::string_view, std::string payload) { posted.push_back(payload); }, storage);
  sink(terminal::CwdEvent{"ws_unsaved", "/elsewhere"});
  sink(terminal::CwdEvent{"ws_1", "/old"});
  EXPECT_EQ(posted.size(), 2u) << "both are still sent";
  EXPECT_EQ(read_file(settings_file()), original + " ");
  update_workspace_cwd(*storage, "ws_1", "/moved");
  EXPECT_EQ(saved_cwd(), "/moved");
}

TEST(ControlSink, PostsEachEventUnderItsName) {
  std::vector<std::pair<std::string, std::string>> posted;
  auto sink = desktop_control_sink(
      [&](std::string_view name, std::string payload) { posted.emplace_back(name, std::move(payload)); });
  sink(control::control_events::Status{});
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0], (std::pair<std::string, std::string>{"control-event", R"({"type":"status"})"}));
}

}  // namespace
}  // namespace velmora::state
