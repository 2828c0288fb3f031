// The file tools through their handlers, on a real temporary workspace with a
// real serving state.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "control/app_state.hpp"
#include "control/events.hpp"
#include "control/gate.hpp"
#include "control/internal/path_policy.hpp"
#include "control/internal/handlers.hpp"
#include "handler_call.hpp"
#include "support/files.hpp"
#include "terminal/terminal.hpp"

namespace velmora::control {
namespace {

using velmora::testing::read_file;
using velmora::testing::write_file;

namespace fs = std::filesystem;
using common::json;

class FsToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velmora-fs-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = fs::canonical(pattern).string();
    root_ = base_ + "/proj";
    fs::create_directories(root_);
    fs::create_directories(base_ + "/home");
    ::setenv("HOME", (base_ + "/home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (base_ + "/home/data").c_str(), 1);
    state_ = make_serving_state();
    set_permission(*state_, storage::PermissionLevel::kConfirm);
    // The root the calls name is one the user chose.
    ASSERT_TRUE(storage::update_settings(*state_->storage, [&](storage::Settings& s) { s.default_cwd = root_; }));
  }
  void TearDown() override {
    state_.reset();
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  // Runs a handler with "directory" set to the workspace root unless given.
  json call(ToolHandler handler, json args, std::string_view tool = "velmora_fs") {
    if (args.is_object() && !args.contains("directory")) args["directory"] = root_;
    return tool_result(testing::run_handler(handler, state_, "session-1", "test-client", tool, args));
  }

  static void expect_error(const json& result, std::string_view code, std::string_view message) {
    EXPECT_EQ(result, (json{{"code", code}, {"message", message}, {"success", false}})) << result.dump();
  }

  std::string base_;
  std::string root_;
  std::shared_ptr<AppState> state_;
};

TEST_F(FsToolsTest, MissingArgumentsAreRefusedInOrder) {
  struct Case {
    const char* name;
    ToolHandler handler;
    json args;
    std::string_view message;
  };
  const Case kCases[] = {
      {"stat without path", handle_fs_stat, json::object(), "path is required"},
      {"exists with a numeric path", handle_fs_exists, json{{"path", 5}}, "path is required"},
      {"read without path", handle_fs_read, json::object(), "path is required"},
      {"write without path", handle_fs_write, json{{"content", "x"}}, "path is required"},
      {"write without content", handle_fs_write, json{{"path", "a"}}, "content is required"},
      {"append without content", handle_fs_append, json{{"path", "a"}, {"content", nullptr}}, "content is required"},
      {"create directory without path", handle_fs_create_directory, json::object(), "path is required"},
      {"delete without path", handle_fs_delete, json::object(), "path is required"},
      {"replace without path", handle_file_replace, json{{"find", "a"}, {"replace", "b"}}, "path is required"},
      {"replace without find", handle_file_replace, json{{"path", "a"}, {"replace", "b"}}, "find is required"},
      {"replace without replace", handle_file_replace, json{{"path", "a"}, {"find", "b"}}, "replace is required"},
      {"replace with empty find", handle_file_replace, json{{"path", "a"}, {"find", ""}, {"replace", "b"}},
       "find must not be empty"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    expect_error(call(c.handler, c.args), "INVALID_ARGUMENT", c.message);
  }
  // Arguments that are not an object count as empty.
  expect_error(tool_result(testing::run_handler(handle_fs_stat, state_, "s", "c", "velmora_fs_stat", json::array())),
               "INVALID_ARGUMENT", "path is required");
}

TEST_F(FsToolsTest, ReadingToolsAndTheRoot) {
  write_file(root_ + "/src/main.c", "int main;\n");
  write_file(root_ + "/.env", "TOKEN=1");
  fs::create_directories(root_ + "/empty");

  auto stat = call(handle_fs_stat, json{{"path", "src/main.c"}});
  EXPECT_EQ(stat["success"], true);
  EXPECT_EQ(stat["path"], root_ + "/src/main.c");
  EXPECT_EQ(stat["file"], true);
  EXPECT_EQ(stat["directory"], false);
  EXPECT_EQ(stat["size"], 10);
  EXPECT_TRUE(stat["modified"].is_number_unsigned());

  expect_error(call(handle_fs_stat, json{{"path", "missing"}}), "PATH_NOT_ALLOWED",
               "No such file or directory (os error 2)");
  EXPECT_EQ(call(handle_fs_exists, json{{"path", "missing"}}),
            (json{{"exists", false}, {"path", root_ + "/missing"}, {"success", true}}));
  EXPECT_EQ(call(handle_fs_exists, json{{"path", "src"}})["exists"], true);
  // Secret and outside paths are refused, not answered false.
  expect_error(call(handle_fs_exists, json{{"path", ".env"}}), "PATH_NOT_ALLOWED",
               "This file is treated as a secret and is not available to AI.");
  expect_error(call(handle_fs_exists, json{{"path", "../x"}}), "PATH_NOT_ALLOWED",
               "The path is outside the workspace root.");

  auto list = call(handle_fs_list, json::object());
  EXPECT_EQ(list, (json{{"entries", {".env", "empty", "src"}}, {"path", root_}, {"success", true}}));
  expect_error(call(handle_fs_list, json{{"path", "src/main.c"}}), "PATH_NOT_ALLOWED", "Not a directory (os error 20)");
}

TEST_F(FsToolsTest, ListingStopsAtTwoHundredSortedNames) {
  fs::create_directories(root_ + "/many");
  for (int i = 0; i < 500; ++i) write_file(root_ + "/many/f" + std::to_string(i), "");
  auto list = call(handle_fs_list, json{{"path", "many"}});
  const auto& entries = list["entries"];
  ASSERT_EQ(entries.size(), 200u);
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end()));
  std::set<std::string> names;
  for (const auto& e : entries) names.insert(e.get<std::string>());
  EXPECT_EQ(names.size(), 200u);
}

TEST_F(FsToolsTest, FullControlLetsTheReadingToolsLeaveTheRoot) {
  // A file of the fixture's own: a minimal machine may lack any given system file.
  const std::string outside = base_ + "/outside/notes.txt";
  write_file(outside, "outside the root\n");
  expect_error(call(handle_fs_read, json{{"path", outside}}), "PATH_NOT_ALLOWED",
               "The path is outside the workspace root.");
  set_permission(*state_, storage::PermissionLevel::kFullControl);
  auto read = call(handle_fs_read, json{{"path", outside}});
  EXPECT_EQ(read["success"], true) << read.dump();
  EXPECT_EQ(read["content"], "outside the root\n");
  EXPECT_EQ(call(handle_fs_stat, json{{"path", base_ + "/outside"}})["directory"], true);
  // Writers never leave the root, and secrets stay secret at every level.
  expect_error(call(handle_fs_write, json{{"path", base_ + "/x.txt"}, {"content", "x"}}), "PATH_NOT_ALLOWED",
               "The path is outside the workspace root.");
  EXPECT_FALSE(fs::exists(base_ + "/x.txt"));
  write_file(base_ + "/home/.ssh/id_ed25519", "key");
  expect_error(call(handle_fs_read, json{{"path", base_ + "/home/.ssh/id_ed25519"}}), "PATH_NOT_ALLOWED",
               "This file is treated as a secret and is not available to AI.");
}

TEST_F(FsToolsTest, ReadWindows) {
  // "aé" then a key: 'a', two bytes of é, then "\nsk-..." to be redacted.
  const std::string text = "a\xC3\xA9\nsk-abcdefghijklmnopqrstuvwxyz0123\n";
  write_file(root_ + "/t.txt", text);
  struct Case {
    const char* name;
    json args;
    json expect;
  };
  const std::uint64_t size = text.size();
  const Case kCases[] = {
      {"first window cuts é", json{{"path", "t.txt"}, {"limit", 2}},
       json{{"content", "a\xEF\xBF\xBD"}, {"next", 2}, {"offset", 0}, {"size", size}, {"success", true}}},
      {"limit 0 reads one byte", json{{"path", "t.txt"}, {"limit", 0}},
       json{{"content", "a"}, {"next", 1}, {"offset", 0}, {"size", size}, {"success", true}}},
      {"negative and fractional counts are not given", json{{"path", "t.txt"}, {"offset", -1}, {"limit", 1.5}},
       json{{"content", "a\xC3\xA9\n[REDACTED]\n"}, {"next", size}, {"offset", 0}, {"size", size}, {"success", true}}},
      {"offset at the size", json{{"path", "t.txt"}, {"offset", size}},
       json{{"content", ""}, {"offset", size}, {"size", size}, {"success", true}}},
      {"offset past the size", json{{"path", "t.txt"}, {"offset", 1000}},
       json{{"content", ""}, {"offset", 1000}, {"size", size}, {"success", true}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(handle_fs_read, c.args), c.expect);
  }
}

// A window is cut from the redacted file: one that starts inside a value or a
// key body, or cuts a token in two, shows "[REDACTED]" and never the piece.
TEST_F(FsToolsTest, ReadWindowsAreCutFromTheRedactedFile) {
  const std::string token = "ghp_Zq9wE3rT5yU7iO1pA2sD4fG6hJ8kL0zX3cV5";
  const std::string body = "MIIEowIBAAKCAQEAx1y2zQm9keSBvZiB0aGUga2V5";
  const std::string text = "# app\nAPI_TOKEN=Zq9wE3rT5yU7\nuse " + token + " here\n" + "-----BEGIN PRIVATE KEY-----\n" +
                           body + "\n" + body + "\n-----END PRIVATE KEY-----\n" +
                           "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQOYBF0AAAEBCADx1y2z\n" +
                           "-----END PGP PRIVATE KEY BLOCK-----\naws_secret_access_key = wJalrXUtnFEMI/K7MDENG\nend\n";
  write_file(root_ + "/app.conf", text);
  const std::string secrets[] = {"Zq9wE3rT5yU7", token.substr(4), body, "lQOYBF0AAAEBCADx1y2z",
                                 "wJalrXUtnFEMI/K7MDENG"};
  for (std::size_t offset = 0; offset < text.size(); ++offset) {
    for (const std::size_t limit : {1, 4, 9, 30}) {
      const json read = call(handle_fs_read, json{{"path", "app.conf"}, {"offset", offset}, {"limit", limit}});
      ASSERT_EQ(read["success"], true) << read.dump();
      ASSERT_EQ(read["next"], std::min(text.size(), offset + limit));
      const std::string content = read["content"];
      for (const auto& secret : secrets) {
        for (std::size_t at = 0; at + 4 <= secret.size(); ++at) {
          ASSERT_EQ(content.find(secret.substr(at, 4)), std::string::npos)
              << "offset " << offset << " limit " << limit << ": " << content;
        }
      }
    }
  }
  // The value without its name (as `tail -c +11` would cut it).
  const std::size_t value = text.find("Zq9w");
  EXPECT_EQ(call(handle_fs_read, json{{"path", "app.conf"}, {"offset", value}, {"limit", 13}}),
            (json{{"content", "[REDACTED]\n"},
                  {"next", value + 13},
                  {"offset", value},
                  {"size", text.size()},
                  {"success", true}}));
}

// A key block as large as the largest in use (RSA 16384 bits, about 12.7 KB of
// PEM) read in small windows anywhere inside it: the redaction around a window
// reaches one of its boundary lines, so no window shows a line of its body.
TEST_F(FsToolsTest, WindowsInsideALargeKeyBlockShowNoBody) {
  std::string body;
  for (int line = 0; body.size() < 12800; ++line) {
    body += "MIIJQgIBADANBgkqhkiG9w0BAQEFAASCCSwwggkoAgEAAoICAQ" + std::to_string(1000000 + line) + "Zz\n";
  }
  const std::string head = "# deploy key\n";
  const std::string text = head + "-----BEGIN RSA PRIVATE KEY-----\n" + body + "-----END RSA PRIVATE KEY-----\nend\n";
  write_file(root_ + "/deploy.txt", text);
  const std::size_t body_begin = head.size() + std::string("-----BEGIN RSA PRIVATE KEY-----\n").size();
  for (std::size_t offset = body_begin; offset < body_begin + body.size(); offset += 397) {
    for (const std::size_t limit : {1, 64, 4096}) {
      SCOPED_TRACE("offset " + std::to_string(offset) + " limit " + std::to_string(limit));
      const json read = call(handle_fs_read, json{{"path", "deploy.txt"}, {"offset", offset}, {"limit", limit}});
      ASSERT_EQ(read["success"], true) << read.dump();
      const std::string content = read["content"];
      EXPECT_EQ(content.find("BAQEFAASCCSwwggkoAgEAAoICAQ"), std::string::npos) << content;
      EXPECT_EQ(content.find("Zz\n"), std::string::npos) << content;
    }
  }
}

TEST_F(FsToolsTest, OnlyRegularFilesAreRead) {
  ASSERT_EQ(::mkfifo((root_ + "/pipe").c_str(), 0600), 0);
  fs::create_directories(root_ + "/dir");
  expect_error(call(handle_fs_read, json{{"path", "pipe"}}), "PATH_NOT_ALLOWED", "The path is not a regular file.");
  expect_error(call(handle_file_replace, json{{"path", "pipe"}, {"find", "a"}, {"replace", "b"}}), "PATH_NOT_ALLOWED",
               "The path is not a regular file.");
  expect_error(call(handle_fs_read, json{{"path", "dir"}}), "PATH_NOT_ALLOWED", "Is a directory (os error 21)");
}

TEST_F(FsToolsTest, WritingAppendingAndDirectories) {
  auto written = call(handle_fs_write, json{{"path", "a/b/c.txt"}, {"content", "h\xC3\xA9"}});
  EXPECT_EQ(written, (json{{"bytes", 3}, {"path", root_ + "/a/b/c.txt"}, {"success", true}}));
  EXPECT_EQ(read_file(root_ + "/a/b/c.txt"), "h\xC3\xA9");
  EXPECT_EQ(call(handle_fs_append, json{{"path", "a/b/c.txt"}, {"content", "!"}})["bytes"], 1);
  EXPECT_EQ(read_file(root_ + "/a/b/c.txt"), "h\xC3\xA9!");
  EXPECT_EQ(call(handle_fs_write, json{{"path", "a/b/c.txt"}, {"content", ""}})["bytes"], 0);
  EXPECT_EQ(read_file(root_ + "/a/b/c.txt"), "");
  EXPECT_EQ(call(handle_fs_append, json{{"path", "new.log"}, {"content", "x"}})["success"], true);
  EXPECT_EQ(read_file(root_ + "/new.log"), "x");

  EXPECT_EQ(call(handle_fs_create_directory, json{{"path", "d/e/f"}}),
            (json{{"path", root_ + "/d/e/f"}, {"success", true}}));
  EXPECT_TRUE(fs::is_directory(root_ + "/d/e/f"));
  EXPECT_EQ(call(handle_fs_create_directory, json{{"path", "d/e"}})["success"], true);
  expect_error(call(handle_fs_create_directory, json{{"path", "new.log"}}), "PATH_NOT_ALLOWED",
               "File exists (os error 17)");
  expect_error(call(handle_fs_write, json{{"path", "new.log/x"}, {"content", "x"}}), "PATH_NOT_ALLOWED",
               "Could not create the parent directory.");
  expect_error(call(handle_fs_write, json{{"path", ".env.local"}, {"content", "x"}}), "PATH_NOT_ALLOWED",
               "This file is treated as a secret and is not available to AI.");
  expect_error(call(handle_fs_write, json{{"path", "d"}, {"content", "x"}}), "PATH_NOT_ALLOWED",
               "Is a directory (os error 21)");
}

// A file with another name elsewhere (a folder another session holds, outside
// the workspace) is never changed through this one; its content stays whole.
TEST_F(FsToolsTest, WritersRefuseFilesWithOtherNames) {
  write_file(base_ + "/held/shared.txt", "the other session's text");
  ASSERT_EQ(::link((base_ + "/held/shared.txt").c_str(), (root_ + "/alias.txt").c_str()), 0);
  const std::string refusal = "The file has other names (hard links); it is not changed through this one.";
  struct Case {
    const char* name;
    ToolHandler handler;
    json args;
  };
  const Case kCases[] = {
      {"write", handle_fs_write, json{{"path", "alias.txt"}, {"content", "x"}}},
      {"empty write", handle_fs_write, json{{"path", "alias.txt"}, {"content", ""}}},
      {"append", handle_fs_append, json{{"path", "alias.txt"}, {"content", "x"}}},
      {"replace", handle_file_replace, json{{"path", "alias.txt"}, {"find", "text"}, {"replace", "x"}}},
      {"absolute path", handle_fs_write, json{{"path", root_ + "/alias.txt"}, {"content", "x"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    expect_error(call(c.handler, c.args), "PATH_NOT_ALLOWED", refusal);
    EXPECT_EQ(read_file(base_ + "/held/shared.txt"), "the other session's text");
  }
  // Once it has one name again it is an ordinary file.
  fs::remove(base_ + "/held/shared.txt");
  EXPECT_EQ(call(handle_fs_write, json{{"path", "alias.txt"}, {"content", "mine"}})["success"], true);
  EXPECT_EQ(read_file(root_ + "/alias.txt"), "mine");
}

TEST_F(FsToolsTest, WritersDoNotFollowLinksOut) {
  fs::create_directories(base_ + "/outside");
  fs::create_symlink(base_ + "/outside", root_ + "/out");
  fs::create_symlink(base_ + "/outside/made.txt", root_ + "/dangling");
  expect_error(call(handle_fs_write, json{{"path", "out/x.txt"}, {"content", "x"}}), "PATH_NOT_ALLOWED",
               "The path is outside the workspace root.");
  expect_error(call(handle_fs_write, json{{"path", "out/new/x.txt"}, {"content", "x"}}), "PATH_NOT_ALLOWED",
               "The path is outside the workspace root.");
  expect_error(call(handle_fs_write, json{{"path", "dangling"}, {"content", "x"}}), "PATH_NOT_ALLOWED",
               "The path is not allowed.");
  expect_error(call(handle_fs_create_directory, json{{"path", "out/sub"}}), "PATH_NOT_ALLOWED",
               "The path is outside the workspace root.");
  EXPECT_TRUE(fs::is_empty(base_ + "/outside"));
}

TEST_F(FsToolsTest, DeletingFilesDirectoriesAndLinks) {
  write_file(root_ + "/full/keep.txt", "keep");
  fs::create_directories(root_ + "/empty");
  write_file(root_ + "/file.txt", "x");
  write_file(base_ + "/outside/target.txt", "target");
  fs::create_symlink(base_ + "/outside/target.txt", root_ + "/link.txt");

  expect_error(call(handle_fs_delete, json{{"path", ""}}), "PATH_NOT_ALLOWED",
               "Refusing to delete the workspace root.");
  expect_error(call(handle_fs_delete, json{{"path", "."}}), "PATH_NOT_ALLOWED",
               "Refusing to delete the workspace root.");
  expect_error(call(handle_fs_delete, json{{"path", "full"}}), "PATH_NOT_ALLOWED", "Directory not empty (os error 39)");
  EXPECT_TRUE(fs::exists(root_ + "/full/keep.txt"));
  EXPECT_EQ(call(handle_fs_delete, json{{"path", "empty"}}), (json{{"deleted", root_ + "/empty"}, {"success", true}}));
  EXPECT_EQ(call(handle_fs_delete, json{{"path", "file.txt"}})["success"], true);
  EXPECT_FALSE(fs::exists(root_ + "/file.txt"));
  // The link goes; the file it points to stays.
  EXPECT_EQ(call(handle_fs_delete, json{{"path", "link.txt"}}),
            (json{{"deleted", root_ + "/link.txt"}, {"success", true}}));
  EXPECT_FALSE(fs::is_symlink(root_ + "/link.txt"));
  EXPECT_EQ(read_file(base_ + "/outside/target.txt"), "target");
  expect_error(call(handle_fs_delete, json{{"path", "file.txt"}}), "PATH_NOT_ALLOWED",
               "No such file or directory (os error 2)");
}

TEST_F(FsToolsTest, ReplacingTheFirstOccurrence) {
  write_file(root_ + "/x.txt", "xxx");
  EXPECT_EQ(call(handle_file_replace, json{{"path", "x.txt"}, {"find", "x"}, {"replace", "y"}}),
            (json{{"path", root_ + "/x.txt"}, {"replaced", true}, {"success", true}}));
  EXPECT_EQ(read_file(root_ + "/x.txt"), "yxx");
  expect_error(call(handle_file_replace, json{{"path", "x.txt"}, {"find", "zz"}, {"replace", "y"}}), "INVALID_ARGUMENT",
               "The text to replace was not found.");
  write_file(root_ + "/bin.dat", std::string("x\xff", 2));
  expect_error(call(handle_file_replace, json{{"path", "bin.dat"}, {"find", "x"}, {"replace", "y"}}),
               "PATH_NOT_ALLOWED", "stream did not contain valid UTF-8");
  expect_error(call(handle_file_replace, json{{"path", "missing"}, {"find", "x"}, {"replace", "y"}}),
               "PATH_NOT_ALLOWED", "No such file or directory (os error 2)");
}

// A call naming a workspace works in that terminal's directory; "directory" is
// then ignored.
TEST_F(FsToolsTest, TheWorkspaceTerminalGivesTheRoot) {
  write_file(root_ + "/src/main.c", "int main;\n");
  write_file(base_ + "/elsewhere/src/main.c", "other");
  terminal::CreateTerminalRequest request;
  request.cwd = root_;
  const auto created = terminal::create_terminal(*state_->terminals, request);
  ASSERT_TRUE(created.has_value()) << created.error().message;

  auto read = tool_result(testing::run_handler(
      handle_fs_read, state_, "s", "c", "velmora_fs_read",
      json{{"workspace_id", " " + created->id + " "}, {"directory", base_ + "/elsewhere"}, {"path", "src/main.c"}}));
  EXPECT_EQ(read["content"], "int main;\n");
  expect_error(tool_result(testing::run_handler(handle_fs_read, state_, "s", "c", "velmora_fs_read",
                                                json{{"id", created->id}, {"path", "../elsewhere/src/main.c"}})),
               "PATH_NOT_ALLOWED", "The path is outside the workspace root.");
  // An id that names no workspace is not found; it never falls back to "directory".
  expect_error(
      tool_result(testing::run_handler(
          handle_fs_read, state_, "s", "c", "velmora_fs_read",
          json{{"workspace_id", "no-such-workspace"}, {"directory", base_ + "/elsewhere"}, {"path", "src/main.c"}})),
      "NOT_FOUND", "Terminal session not found.");
  terminal::shutdown_all_terminals(*state_->terminals);
}

// ---- the rules as an AI client meets them, through the gate at every level ----

constexpr std::string_view kLevels[] = {"read-only", "safe", "confirm", "full-control"};

// A state whose user allows every question, so each call reaches the file rules.
class FileRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velmora-rules-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = fs::canonical(pattern).string();
    home_ = base_ + "/home";
    fs::create_directories(home_ + "/proj");
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ + "/.local/share").c_str(), 1);
    state_ = make_serving_state();
    install_control_sink(*state_, [this](const ControlEvent& event) {
      if (const auto* confirm = std::get_if<control_events::Confirm>(&event)) {
        (void)answer_confirmation(*state_, confirm->id, true);
      }
    });
  }
  void TearDown() override {
    terminal::shutdown_all_terminals(*state_->terminals);
    state_.reset();
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  void choose_default_directory(const std::string& directory) {
    ASSERT_TRUE(storage::update_settings(*state_->storage, [&](storage::Settings& s) { s.default_cwd = directory; }));
  }

  json call(std::string_view session, std::string_view tool, const json& args) {
    return gate_tool_call(state_, session, tool, args, std::chrono::seconds(10));
  }

  std::string base_;
  std::string home_;
  std::shared_ptr<AppState> state_;
};

// Credential stores, key files and the application's own files are refused to
// every file tool, reading and writing, at every level, however the path is
// spelled; their contents never appear in a result or a search.
TEST_F(FileRulesTest, SecretFilesStayOutAtEveryLevel) {
  choose_default_directory(home_);
  const std::string data = home_ + "/.local/share/velmora";
  const std::string kSecrets[] = {
      home_ + "/.aws/credentials",
      home_ + "/.npmrc",
      home_ + "/.git-credentials",
      home_ + "/.netrc",
      home_ + "/.docker/config.json",
      home_ + "/.kube/config",
      home_ + "/.pgpass",
      home_ + "/proj/id_rsa",
      home_ + "/proj/server.KEY",
      home_ + "/proj/x.Pem",
      home_ + "/proj/.env",
      data + "/settings.json",
      data + "/session.bin",
      data + "/config.env",
      data + "/.env",
  };
  for (const auto& path : kSecrets) write_file(path, "SECRETVALUE-1\n");
  fs::create_symlink(home_ + "/.aws/credentials", home_ + "/proj/creds-link");
  fs::create_symlink(data, home_ + "/proj/data-link");

  std::vector<std::string> spellings;
  for (const auto& path : kSecrets) {
    spellings.push_back(path);                                        // absolute
    spellings.push_back(path.substr(home_.size() + 1));               // relative to the root
    spellings.push_back("proj/../" + path.substr(home_.size() + 1));  // through ".."
  }
  spellings.push_back("proj/creds-link");
  spellings.push_back("proj/data-link/settings.json");
  spellings.push_back("proj/data-link/new.txt");

  const std::string_view kTools[] = {"velmora_fs_read",   "velmora_fs_stat",   "velmora_fs_exists",
                                     "velmora_fs_write",  "velmora_fs_append", "velmora_file_replace",
                                     "velmora_fs_delete", "velmora_fs_list"};
  for (const auto level : kLevels) {
    set_permission(*state_, storage::parse_permission_level(level));
    for (const auto& path : spellings) {
      for (const auto tool : kTools) {
        // Deleting a link removes the link, not what it names (below).
        if (tool == "velmora_fs_delete" && path == "proj/creds-link") continue;
        SCOPED_TRACE(::testing::Message() << level << " " << tool << " " << path);
        const json result =
            call("session_a", tool,
                 json{{"directory", home_}, {"path", path}, {"content", "x"}, {"find", "S"}, {"replace", "x"}});
        EXPECT_EQ(result["success"], false);
        EXPECT_EQ(result.dump().find("SECRETVALUE"), std::string::npos);
        const std::string code = result.value("code", "");
        if (code == "PATH_NOT_ALLOWED")
          EXPECT_EQ(result["message"], kSecretPathText);
        else
          EXPECT_EQ(code, "PERMISSION_DENIED");  // read-only refuses writers first
      }
    }
    const json found = call("session_a", "velmora_search", json{{"directory", home_}, {"query", "SECRETVALUE"}});
    EXPECT_EQ(found, (json{{"matches", json::array()}, {"success", true}})) << level;
  }
  EXPECT_EQ(call("session_a", "velmora_fs_delete", json{{"directory", home_}, {"path", "proj/creds-link"}})["success"],
            true);
  EXPECT_FALSE(fs::is_symlink(home_ + "/proj/creds-link"));
  for (const auto& path : kSecrets) EXPECT_EQ(read_file(path), "SECRETVALUE-1\n") << path;
  EXPECT_FALSE(fs::exists(data + "/new.txt"));
}

// A root the caller names must lie inside a directory the user chose; "/", the
// home directory, a link out of a chosen directory and an unknown workspace id
// are refused at every level, and nothing is read or written through them.
TEST_F(FileRulesTest, RootsTheUserDidNotChooseAreRefused) {
  choose_default_directory(home_ + "/proj");
  write_file(home_ + "/notes.txt", "PRIVATE-NOTES\n");
  write_file(home_ + "/proj/readme.txt", "hello\n");
  fs::create_symlink("/", home_ + "/proj/slash");
  fs::create_symlink(home_, home_ + "/proj/up");

  struct Case {
    const char* name;
    json root;  // the members that name the root
    const char* code;
  };
  const Case kCases[] = {
      {"the file-system root", json{{"directory", "/"}}, "PATH_NOT_ALLOWED"},
      {"the home directory", json{{"directory", home_}}, "PATH_NOT_ALLOWED"},
      {"home through dot-dot", json{{"directory", home_ + "/proj/.."}}, "PATH_NOT_ALLOWED"},
      {"a link to the root", json{{"directory", home_ + "/proj/slash"}}, "PATH_NOT_ALLOWED"},
      {"a link to home", json{{"directory", home_ + "/proj/up"}}, "PATH_NOT_ALLOWED"},
      {"an unknown workspace", json{{"workspace_id", "ws_nothere"}, {"directory", home_ + "/proj"}}, "NOT_FOUND"},
  };
  for (const auto level : kLevels) {
    set_permission(*state_, storage::parse_permission_level(level));
    for (const auto& c : kCases) {
      for (const auto tool : {"velmora_fs_read", "velmora_fs_list", "velmora_search", "velmora_fs_write"}) {
        SCOPED_TRACE(::testing::Message() << level << " " << tool << " " << c.name);
        json args = c.root;
        args["path"] = "notes.txt";
        args["query"] = "PRIVATE";
        args["content"] = "owned";
        const json result = call("session_a", tool, args);
        const bool writer_at_read_only = std::string_view(tool) == "velmora_fs_write" && level == "read-only";
        EXPECT_EQ(result["code"], writer_at_read_only ? "PERMISSION_DENIED" : c.code) << result.dump();
        EXPECT_EQ(result.dump().find("PRIVATE-NOTES"), std::string::npos);
      }
    }
    // The chosen directory itself, and one inside it, serve.
    EXPECT_EQ(
        call("session_a", "velmora_fs_read", json{{"directory", home_ + "/proj"}, {"path", "readme.txt"}})["content"],
        "hello\n");
    EXPECT_EQ(call("session_a", "velmora_fs_list", json{{"path", "."}, {"directory", home_ + "/proj/"}})["success"],
              true);
  }
  EXPECT_EQ(read_file(home_ + "/notes.txt"), "PRIVATE-NOTES\n");
  EXPECT_FALSE(fs::exists(home_ + "/proj/notes.txt"));
}

// Without a workspace id, a root or a file inside a locked workspace's directory
// counts as that workspace: another session is refused, the holder is not.
TEST_F(FileRulesTest, ARootInsideALockedWorkspaceTakesItsLock) {
  choose_default_directory(home_);
  terminal::CreateTerminalRequest request;
  request.cwd = home_ + "/proj";
  request.shell = "/bin/sh";
  const auto created = terminal::create_terminal(*state_->terminals, request);
  ASSERT_TRUE(created.has_value()) << created.error().message;
  set_permission(*state_, storage::PermissionLevel::kFullControl);
  ASSERT_EQ(call("session_a", "velmora_workspace_lock", json{{"workspace_id", created->id}})["success"], true);

  struct Case {
    const char* name;
    json args;
  };
  const Case kCases[] = {
      {"the workspace's directory", json{{"directory", home_ + "/proj"}, {"path", "a.txt"}}},
      {"a directory inside it", json{{"directory", home_ + "/proj/sub"}, {"path", "a.txt"}}},
      {"a file inside it from above", json{{"directory", home_}, {"path", "proj/a.txt"}}},
      {"an absolute path inside it", json{{"directory", home_}, {"path", home_ + "/proj/a.txt"}}},
  };
  for (const auto& c : kCases) {
    for (const auto tool : {"velmora_fs_write", "velmora_fs_read", "velmora_search"}) {
      // A search's "path" names no file; its root alone decides.
      if (tool == std::string_view("velmora_search") && c.args["directory"] == home_) continue;
      SCOPED_TRACE(::testing::Message() << tool << " " << c.name);
      json args = c.args;
      args["content"] = "x";
      args["query"] = "x";
      EXPECT_EQ(call("session_b", tool, args)["code"], "WORKSPACE_BUSY");
    }
  }
  EXPECT_FALSE(fs::exists(home_ + "/proj/a.txt"));
  EXPECT_EQ(call("session_a", "velmora_fs_write",
                 json{{"directory", home_ + "/proj"}, {"path", "a.txt"}, {"content", "mine"}})["success"],
            true);
  EXPECT_EQ(
      call("session_b", "velmora_fs_write", json{{"directory", home_}, {"path", "b.txt"}, {"content", "x"}})["success"],
      true);
}

}  // namespace
}  // namespace velmora::control
