// The desktop's event payloads, byte for byte, and the saved-workspace update
// that a working-directory change makes before it is posted.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "state/state.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace velmora::state {
namespace {

using velmora::testing::read_file;
using velmora::testing::TempDir;

// Each case pins both member order and escaping. The output event is built as id, data, seq, yet
// it serialises as type, id, seq, data. The CR, LF and quotes in its data come out as \r, \n and
// \". An exit with no code writes "code":null instead of dropping the member.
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
  // The positional fields run id, title, cwd, shell, pid, running, createdAt, exitCode. The empty
  // optional appears as "exitCode":null in the expected workspace payload.
  terminal::TerminalInfo info{"ws_2", "t", "/w", "/bin/sh", 42, true, 1700000000000, std::nullopt};
  struct Case {
    control::ControlEvent event;
    const char* json;
  };
  // The first Confirm passes no risk argument and its payload still carries "risk":2. The second
  // passes 3 explicitly and gets 3.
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
  // Every test starts from a settings file in its own temporary directory. That file holds one
  // saved workspace, ws_1, whose cwd is "/old".
  void SetUp() override {
    storage = storage::load_storage_in(dir.path());
    ASSERT_TRUE(storage::upsert_saved_workspace(*storage, {"ws_1", "t", "/old", "/bin/sh", 1}).has_value());
  }
  std::filesystem::path settings_file() const { return dir.path() / "settings.json"; }
  // Parses the file on disk on every call, so it shows what storage has actually written rather
  // than what it holds in memory.
  std::string saved_cwd() { return common::json::parse(read_file(settings_file()))["workspaces"][0]["cwd"]; }

  TempDir dir;
  std::shared_ptr<storage::Storage> storage;
};

// Records what is posted, from whichever thread, and waits for it.
class Posted {
 public:
  // The on_post hook runs before the mutex is taken, so it may read the settings file without
  // holding the lock. The id of the posting thread is recorded alongside each post.
  EventPoster poster(std::function<void()> on_post = {}) {
    return [this, on_post = std::move(on_post)](std::string_view name, std::string payload) {
      if (on_post) on_post();
      std::lock_guard lock(m_mutex);
      m_posts.emplace_back(name, std::move(payload));
      m_threads.push_back(std::this_thread::get_id());
      m_changed.notify_all();
    };
  }
  // The posts, once there are at least `count`.
  std::vector<std::pair<std::string, std::string>> wait_for(std::size_t count) {
    std::unique_lock lock(m_mutex);
    // Bounded at 30 s. On timeout it returns whatever has arrived, so callers check the size
    // themselves.
    m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_posts.size() >= count; });
    return m_posts;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(m_mutex);
    return m_threads;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::pair<std::string, std::string>> m_posts;
  std::vector<std::thread::id> m_threads;
};

TEST_F(WorkspaceCwd, ChangesAreSavedOffTheCallersThreadBeforeTheyArePostedInOrder) {
  Posted posted;
  std::mutex disk_mutex;
  std::vector<std::string> on_disk_when_posted;
  // The hook snapshots the saved cwd at the moment of each post. It uses its own mutex because
  // posts arrive from another thread.
  auto sink = desktop_terminal_sink(posted.poster([&] {
    std::lock_guard lock(disk_mutex);
    on_disk_when_posted.push_back(saved_cwd());
  }),
                                    storage);
  const std::vector<std::string> kDirectories = {"/a", "/b b", "/new"};
  for (const auto& directory : kDirectories) sink(terminal::CwdEvent{"ws_1", directory});

  const auto posts = posted.wait_for(3);
  ASSERT_EQ(posts.size(), 3u);
  for (std::size_t i = 0; i < kDirectories.size(); ++i) {
    EXPECT_EQ(posts[i], (std::pair<std::string, std::string>{
                            "terminal-event",
                            common::to_compact(terminal_event_json(terminal::CwdEvent{"ws_1", kDirectories[i]}))}));
  }
  // Every post must come from a thread other than this one, which is the thread that called the
  // sink.
  for (const auto& thread : posted.threads()) {
    EXPECT_NE(thread, std::this_thread::get_id()) << "a flushed write on the caller's (the reader's) thread";
  }
  std::lock_guard lock(disk_mutex);
  ASSERT_EQ(on_disk_when_posted.size(), 3u);
  // Saved before posted; changes queued together may be saved with one write.
  for (std::size_t i = 0; i < kDirectories.size(); ++i) {
    // The value on disk at post i may be directory i or any later one, because queued changes can
    // be merged into one write. For example, when "/a" is posted the file may already hold "/b b",
    // but it may never still hold "/old".
    const auto later =
        std::find(kDirectories.begin() + static_cast<std::ptrdiff_t>(i), kDirectories.end(), on_disk_when_posted[i]);
    EXPECT_NE(later, kDirectories.end()) << on_disk_when_posted[i];
  }
  EXPECT_EQ(saved_cwd(), "/new");
}

TEST_F(WorkspaceCwd, ADirectorySetAfterQueuedChangesIsTheOneKept) {
  Posted posted;
  auto sink = desktop_terminal_sink(posted.poster(), storage);
  for (int i = 0; i < 20; ++i) sink(terminal::CwdEvent{"ws_1", "/reported" + std::to_string(i)});
  // The explicit set lands while up to twenty reported changes may still be queued. The second
  // check, made after all twenty are posted, shows no queued save overwrote it.
  update_workspace_cwd(*storage, "ws_1", "/set");
  EXPECT_EQ(saved_cwd(), "/set");
  EXPECT_EQ(posted.wait_for(20).size(), 20u);
  EXPECT_EQ(saved_cwd(), "/set");
}

TEST_F(WorkspaceCwd, UnsavedTerminalsAndRepeatsDoNotTouchTheFile) {
  struct stat before {};
  ASSERT_EQ(::stat(settings_file().c_str(), &before), 0);
  // A marker that a rewrite would remove.
  const std::string original = read_file(settings_file());
  // Appending a space makes any rewrite by storage visible, because a rewrite would drop the
  // space.
  velmora::testing::write_file(settings_file(), original + " ");
  Posted posted;
  auto sink = desktop_terminal_sink(posted.poster(), storage);
  // ws_unsaved is not a saved workspace, and ws_1 already has "/old", so neither event should
  // write. Both events are still posted.
  sink(terminal::CwdEvent{"ws_unsaved", "/elsewhere"});
  sink(terminal::CwdEvent{"ws_1", "/old"});
  EXPECT_EQ(posted.wait_for(2).size(), 2u) << "both are still sent";
  EXPECT_EQ(read_file(settings_file()), original + " ");
  // A real change still writes, which shows the file was writable all along.
  update_workspace_cwd(*storage, "ws_1", "/moved");
  EXPECT_EQ(saved_cwd(), "/moved");
}

TEST(ControlSink, PostsEachEventUnderItsName) {
  std::vector<std::pair<std::string, std::string>> posted;
  // The size is asserted right after the sink call with no waiting, so the control sink is
  // expected to post before it returns.
  auto sink = desktop_control_sink(
      [&](std::string_view name, std::string payload) { posted.emplace_back(name, std::move(payload)); });
  sink(control::control_events::Status{});
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0], (std::pair<std::string, std::string>{"control-event", R"({"type":"status"})"}));
}

}  // namespace
}  // namespace velmora::state
