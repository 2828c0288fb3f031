// A workspace that one AI session holds keeps its whole directory tree from
// other sessions, whichever workspace, directory or spelling they reach it by.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "directory_test_fixture.hpp"

namespace velmora::control {
namespace {

using common::json;
using testing::DirectoryTest;
using velmora::testing::read_file;
using velmora::testing::write_file;
namespace fs = std::filesystem;

// Fixture for the lock tests. SetUp builds parent/A (the held tree, holding notes.txt and sub), a
// sibling parent/B, and two links to A: parent/linkA by absolute path and parent/B/linkA by the
// relative target "../A". It then opens a terminal in A, and session_a locks that workspace.
class DirectoryLockTest : public DirectoryTest {
 protected:
  void SetUp() override {
    DirectoryTest::SetUp();
    parent = base + "/parent";
    held = parent + "/A";
    fs::create_directories(held + "/sub");
    fs::create_directories(parent + "/B");
    write_file(held + "/notes.txt", "A-NOTES\n");
    fs::create_directory_symlink(held, parent + "/linkA");
    // The relative target resolves against B, so B/linkA also lands in parent/A, and paths through
    // it must count as inside the held tree.
    fs::create_directory_symlink("../A", parent + "/B/linkA");
    held_id = open_terminal(held);
    set_level("full-control");
    // Using ASSERT here stops the test when session_a cannot take the lock, because every case
    // below depends on A being held.
    ASSERT_EQ(call("session_a", "velmora_workspace_lock", {{"workspace_id", held_id}})["success"], true);
  }

  // Nothing inside the held tree changed.
  void expect_tree_untouched() {
    // Any write that slipped past a refusal (append, replace) would change this content.
    EXPECT_EQ(read_file(held + "/notes.txt"), "A-NOTES\n");
    std::vector<std::string> names;
    // Only the top level of the held tree is listed, so files created inside sub are not caught
    // here.
    for (const auto& entry : fs::directory_iterator(held)) names.push_back(entry.path().filename().string());
    // directory_iterator returns entries in no set order, so the names are sorted before the
    // comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"notes.txt", "sub"}));
  }

  // At read-only a writing call may be stopped by the permission check before the lock, so either
  // code is accepted. Reads at read-only, and every call at the other levels, must return exactly
  // this three-field object, including the message.
  static void expect_refused(const json& result, std::string_view level, bool read) {
    if (level == "read-only" && !read) {
      // At read-only, non-read calls accept either WORKSPACE_BUSY or PERMISSION_DENIED.
      EXPECT_TRUE(result["code"] == "WORKSPACE_BUSY" || result["code"] == "PERMISSION_DENIED") << result.dump();
      return;
    }
    // Comparing the whole object means any extra field in the result also fails.
    EXPECT_EQ(result, (json{{"success", false},
                            {"code", "WORKSPACE_BUSY"},
                            {"message", "Another AI session is using this workspace."}}));
  }

  std::string parent;
  std::string held;
  std::string held_id;
};

// One refused tool call: the loop adds workspace_id to args, and read marks the calls that
// read-only still permits.
struct LockCase {
  const char* name;
  std::string_view tool;
  json args;
  bool read = false;
};

// Session B works through its own workspace on the parent folder.
TEST_F(DirectoryLockTest, FilesAndDirectoriesInsideTheHeldTreeAreRefusedThroughAnotherWorkspace) {
  // Session B's workspace sits in parent, so relative paths such as "A/new.txt" resolve into the
  // held tree.
  const std::string own = open_terminal(parent);
  const std::string inside = open_terminal(held + "/sub");  // a workspace the user opened inside
  const LockCase kCases[] = {
      {"fs_write into the folder", "velmora_fs_write", {{"path", "A/new.txt"}, {"content", "x"}}},
      {"fs_write through ..", "velmora_fs_write", {{"path", "B/../A/new.txt"}, {"content", "x"}}},
      {"fs_write through ./", "velmora_fs_write", {{"path", "./A//new.txt"}, {"content", "x"}}},
      {"fs_write through a link", "velmora_fs_write", {{"path", "linkA/new.txt"}, {"content", "x"}}},
      {"fs_write through a relative link", "velmora_fs_write", {{"path", "B/linkA/new.txt"}, {"content", "x"}}},
      {"fs_write by absolute path", "velmora_fs_write", {{"path", held + "/new.txt"}, {"content", "x"}}},
      {"fs_write absolute through a link",
       "velmora_fs_write",
       {{"path", parent + "/linkA/sub/../new.txt"}, {"content", "x"}}},
      {"fs_append", "velmora_fs_append", {{"path", "A/notes.txt"}, {"content", "x"}}},
      {"file_replace", "velmora_file_replace", {{"path", "linkA/notes.txt"}, {"old", "A-NOTES"}, {"new", "B"}}},
      {"fs_create_directory", "velmora_fs_create_directory", {{"path", "A/newdir"}}},
      {"fs_delete", "velmora_fs_delete", {{"path", "A/notes.txt"}}},
      {"fs_delete of the link's target folder", "velmora_fs_delete", {{"path", "A/sub"}}},
      {"fs_read", "velmora_fs_read", {{"path", "A/notes.txt"}}, true},
      {"fs_list", "velmora_fs_list", {{"path", "linkA"}}, true},
      {"set_directory into the folder", "velmora_workspace_set_directory", {{"directory", "A"}}},
      {"set_directory through ..", "velmora_workspace_set_directory", {{"directory", "B/../A/sub"}}},
      {"set_directory through a link", "velmora_workspace_set_directory", {{"directory", "linkA"}}},
      {"set_directory through a relative link", "velmora_workspace_set_directory", {{"cwd", "B/linkA"}}},
      {"set_directory by absolute path", "velmora_workspace_set_directory", {{"directory", held + "/sub"}}},
  };
  // Each case runs at every level, so the refusal may not depend on the permission level.
  for (const auto level : testing::kLevelNames) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(::testing::Message() << level << ", " << c.name);
      set_level(level);
      // The args are copied so the case table stays unchanged for the next level.
      json args = c.args;
      args["workspace_id"] = own;
      expect_refused(call("session_b", c.tool, args), level, c.read);
    }
  }
  expect_tree_untouched();
  // The refused set_directory calls must also leave the shell where it was; its working directory
  // is read from the Linux /proc entry of its process.
  auto own_session = session_of(own);
  ASSERT_NE(own_session, nullptr);
  ASSERT_TRUE(own_session->pid().has_value());
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*own_session->pid()) + "/cwd"), parent);

  // A workspace inside the tree is the holder's too, whoever opened it.
  const LockCase kInside[] = {
      {"execute", "velmora_execute", {{"command", "echo x > new.txt"}, {"timeout", 20000}}},
      {"terminal_write", "velmora_terminal_write", {{"data", "echo x > new.txt\r"}}},
      {"fs_write", "velmora_fs_write", {{"path", "../new.txt"}, {"content", "x"}}},
      {"fs_read", "velmora_fs_read", {{"path", "../notes.txt"}}, true},
  };
  // From sub, "../new.txt" and "../notes.txt" point at the held tree's top level, which
  // expect_tree_untouched inspects.
  for (const auto level : testing::kLevelNames) {
    for (const auto& c : kInside) {
      SCOPED_TRACE(::testing::Message() << level << ", inside: " << c.name);
      set_level(level);
      json args = c.args;
      args["workspace_id"] = inside;
      expect_refused(call("session_b", c.tool, args), level, c.read);
    }
  }
  expect_tree_untouched();

  // Outside the tree session B works; inside it session A does.
  set_level("full-control");
  // A path under B, outside the held tree, still works for session B through the same workspace.
  EXPECT_EQ(
      call("session_b", "velmora_fs_write", {{"workspace_id", own}, {"path", "B/ok.txt"}, {"content", "x"}})["success"],
      true);
  // The holder may reach its own tree through a workspace that another session opened in parent.
  EXPECT_EQ(call("session_a", "velmora_fs_write",
                 {{"workspace_id", own}, {"path", "A/mine.txt"}, {"content", "x"}})["success"],
            true);
  EXPECT_EQ(read_file(held + "/mine.txt"), "x");
}

// A new workspace may not open inside the held tree, however its directory is spelled.
TEST_F(DirectoryLockTest, NewWorkspacesInsideTheHeldTreeAreRefused) {
  // Seven spellings of held or a folder below it: exact, trailing slash, subfolder, ".." through
  // B, the absolute link, the relative link, and "~/..", which resolves to parent/A only when the
  // test home lies directly in base.
  const json kDirectories[] = {
      {{"directory", held}},
      {{"directory", held + "/"}},
      {{"directory", held + "/sub"}},
      {{"cwd", parent + "/B/../A"}},
      {{"directory", parent + "/linkA/sub"}},
      {{"directory", parent + "/B/linkA"}},
      {{"directory", "~/../parent/A"}},
  };
  for (const auto level : testing::kLevelNames) {
    for (const auto& directory : kDirectories) {
      SCOPED_TRACE(::testing::Message() << level << ", " << directory.dump());
      set_level(level);
      json args = directory;
      args["shell"] = "/bin/sh";
      expect_refused(call("session_b", "velmora_workspace_create", args), level, false);
    }
  }
  // Only SetUp's terminal exists, so no refused create left a terminal behind.
  EXPECT_EQ(terminal::list_terminals(*state->terminals).size(), 1u);
  set_level("full-control");
  // A directory next to the held tree opens normally.
  EXPECT_EQ(
      call("session_b", "velmora_workspace_create", {{"directory", parent + "/B"}, {"shell", "/bin/sh"}})["success"],
      true);
}

// A workspace whose shell went into the held tree (a `cd` the user or a program
// typed) is refused from then on.
TEST_F(DirectoryLockTest, AWorkspaceWhoseShellMovedInsideIsRefused) {
  // Repeated for each installed shell, so the move is noticed whatever shell the terminal runs.
  for (const auto& shell : testing::every_installed_shell()) {
    SCOPED_TRACE(shell);
    set_level("full-control");
    const std::string own = open_terminal(parent, shell);
    auto session = session_of(own);
    ASSERT_NE(session, nullptr);
    // Before the cd, the workspace is outside the tree and writes succeed.
    const json before =
        call("session_b", "velmora_fs_write", {{"workspace_id", own}, {"path", "B/before.txt"}, {"content", "x"}});
    EXPECT_EQ(before["success"], true) << before.dump();
    // The cd goes through the absolute link into A/sub; "\r" ends the line as Enter would.
    ASSERT_TRUE(terminal::write_terminal(*state->terminals, own, "cd linkA/sub\r"));
    // The shell carries out the cd asynchronously, so the test polls until a probe write is
    // answered with WORKSPACE_BUSY.
    ASSERT_TRUE(wait_until([&] {
      return call("session_b", "velmora_fs_write",
                  {{"workspace_id", own}, {"path", "x.txt"}, {"content", "x"}})["code"] == "WORKSPACE_BUSY";
    }));
    for (const auto level : testing::kLevelNames) {
      SCOPED_TRACE(level);
      set_level(level);
      // From A/sub, "../notes.txt" is the held file itself.
      expect_refused(call("session_b", "velmora_fs_read", {{"workspace_id", own}, {"path", "../notes.txt"}}), level,
                     true);
      expect_refused(call("session_b", "velmora_execute",
                          {{"workspace_id", own}, {"command", "echo x > y.txt"}, {"timeout", 20000}}),
                     level, false);
    }
    // The terminal is force-closed so each shell's round starts with only SetUp's terminal.
    EXPECT_TRUE(terminal::close_terminal(*state->terminals, own, terminal::CloseMode::kForce));
    expect_tree_untouched();
  }
}

// Sessions released together to take one workspace, or two workspaces opened
// in one directory: each round exactly one of them is told it holds it, and
// the table agrees.
class LockRaceTest : public DirectoryTest {};

// Twelve threads race to lock in each round. In the first case all of them lock first; in the
// second, odd threads lock second, which shares base with first, so the lock must belong to the
// directory and not to the workspace id.
TEST_F(LockRaceTest, RacingSessionsGetOneHolderEachRound) {
  set_level("full-control");
  const std::string first = open_terminal(base);
  const std::string second = open_terminal(base);
  struct Case {
    const char* name;
    std::string odd_sessions_lock;  // even-numbered sessions lock `first`
  };
  const Case kCases[] = {{"one workspace", first}, {"two workspaces, one directory", second}};
  constexpr int kSessions = 12;
  constexpr int kRounds = 200;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Spinning rather than sleeping at the start line sends all sessions off
    // within the same microsecond.
    std::atomic<int> ready{0};
    // Starting at -1 keeps every thread spinning until the main thread releases round 0.
    std::atomic<int> round_started{-1};
    // The barrier counts the twelve sessions plus the main thread, so the main thread checks only
    // after every call of the round has returned.
    std::barrier done(kSessions + 1);
    std::atomic<int> holders{0};
    std::vector<std::jthread> sessions;
    for (int s = 0; s < kSessions; ++s) {
      sessions.emplace_back([&, s] {
        const std::string session = "session_race" + std::to_string(s);
        const std::string& workspace = s % 2 == 0 ? first : c.odd_sessions_lock;
        for (int round = 0; round < kRounds; ++round) {
          // Each thread reports that it is at the start line; the main thread spins until the
          // count reaches 12.
          ready.fetch_add(1);
          while (round_started.load() < round) {
          }
          const json result = call(session, "velmora_workspace_lock", {{"workspace_id", workspace}});
          if (result["success"] == true) {
            holders.fetch_add(1);
          } else {
            // Every loser must get the busy code, not some other error.
            EXPECT_EQ(result["code"], "WORKSPACE_BUSY") << result.dump();
          }
          done.arrive_and_wait();
        }
      });
    }
    for (int round = 0; round < kRounds; ++round) {
      while (ready.load() < kSessions) {
      }
      // The count is reset before the round starts; the threads cannot add to it for the next
      // round until the main thread reaches the barrier.
      ready.store(0);
      round_started.store(round);
      done.arrive_and_wait();
      // exchange both checks for exactly one winner and zeroes the count for the next round. With
      // 12 sessions, a result of 2 would mean two sessions were each told they hold the lock.
      EXPECT_EQ(holders.exchange(0), 1) << "round " << round;
      EXPECT_EQ(state->workspace_locks.copy().size(), 1u) << "round " << round;
      // The table is cleared directly under its own lock, so the next round starts with no holder.
      state->workspace_locks.with_locked([](auto& locks) { locks.clear(); });
    }
  }
}

}  // namespace
}  // namespace velmora::control
