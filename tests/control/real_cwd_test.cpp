// AI calls take a workspace's directory from its shell process, never from a
// working-directory report that any program in the terminal can print.
#include <gtest/gtest.h>

#include "directory_test_fixture.hpp"

namespace velmora::control {
namespace {

using common::json;
using testing::DirectoryTest;
using velmora::testing::write_file;

class RealCwdTest : public DirectoryTest {};

// Text that a program prints to claim a directory, for `directory`.
struct Spelling {
  const char* name;
  std::string (*report)(const std::string& directory);
};

std::string percent_first_byte(const std::string& directory) {
  const auto slash = directory.rfind('/');
  const auto byte = static_cast<unsigned char>(directory[slash + 1]);
  static constexpr char kHex[] = "0123456789ABCDEF";
  return directory.substr(0, slash + 1) + "%" + kHex[byte >> 4] + kHex[byte & 15] + directory.substr(slash + 2);
}

const Spelling kSpellings[] = {
    {"file URL with a host, BEL", [](const std::string& d) { return "\x1b]7;file://x" + d + "\a"; }},
    {"file URL without a host, ST", [](const std::string& d) { return "\x1b]7;file://" + d + "\x1b\\"; }},
    {"localhost, percent-encoded",
     [](const std::string& d) { return "\x1b]7;file://localhost" + percent_first_byte(d) + "\a"; }},
    {"another scheme", [](const std::string& d) { return "\x1b]7;kitty-shell-cwd://x" + d + "\a"; }},
};

// In every shell, a program that prints a report for another directory moves
// what the window shows, but no AI call follows it there, at any level: the
// file tools and search keep the shell's real directory, and the printed
// directory does not become one the user chose.
TEST_F(RealCwdTest, PrintedReportsMoveNoRootAndChooseNoDirectory) {
  const std::string work = base + "/work";
  const std::string elsewhere = base + "/elsewhere";
  std::filesystem::create_directories(work);
  std::filesystem::create_directories(elsewhere);
  write_file(work + "/here.txt", "HERE\n");
  write_file(elsewhere + "/marker.txt", "ELSEWHERE-CONTENT\n");
  write_file(elsewhere + "/package.json", "{}\n");

  for (const auto& shell : testing::every_installed_shell()) {
    for (const auto& spelling : kSpellings) {
      SCOPED_TRACE(::testing::Message() << shell << ", " << spelling.name);
      // A program prints the report and stays in front, so no prompt reports
      // the real directory again.
      const std::string program = base + "/emit";
      write_file(program, "#!/bin/sh\ncat \"$1\"\nexec sleep 600\n");
      ::chmod(program.c_str(), 0755);
      const std::string id = open_terminal(work, shell);
      auto session = session_of(id);
      ASSERT_NE(session, nullptr);
      write_file(base + "/report", spelling.report(elsewhere));
      ASSERT_TRUE(terminal::write_terminal(*state->terminals, id, program + " " + base + "/report\r"));
      ASSERT_TRUE(wait_until([&] { return session->cwd() == elsewhere; })) << session->cwd();

      for (const auto level : testing::kLevelNames) {
        SCOPED_TRACE(level);
        set_level(level);
        json read = call("session_a", "velmora_fs_read", {{"workspace_id", id}, {"path", "marker.txt"}});
        EXPECT_EQ(read.dump().find("ELSEWHERE-CONTENT"), std::string::npos) << read.dump();
        EXPECT_EQ(call("session_a", "velmora_fs_read", {{"workspace_id", id}, {"path", "here.txt"}})["content"],
                  "HERE\n");
        json search = call("session_a", "velmora_search", {{"workspace_id", id}, {"query", "ELSEWHERE"}});
        EXPECT_EQ(search["matches"], json::array()) << search.dump();
        for (const char* tool : {"velmora_fs_read", "velmora_fs_list", "velmora_project_detect",
                                 "velmora_package_manager_detect", "velmora_disk_status"}) {
          SCOPED_TRACE(tool);
          const json result =
              call("session_b", tool, {{"directory", elsewhere}, {"path", "marker.txt"}, {"query", "E"}});
          EXPECT_EQ(result["code"], "PATH_NOT_ALLOWED") << result.dump();
        }
        json detected = call("session_a", "velmora_project_detect", {{"workspace_id", id}});
        EXPECT_EQ(detected["directory"], work) << detected.dump();
      }
      EXPECT_TRUE(terminal::close_terminal(*state->terminals, id, terminal::CloseMode::kForce));
    }
  }
}

// The directory a shell really changed to is its root, whatever it reported.
TEST_F(RealCwdTest, AChangedDirectoryIsTheRootInEveryShell) {
  const std::string work = base + "/work";
  std::filesystem::create_directories(work + "/sub");
  write_file(work + "/sub/inner.txt", "INNER\n");
  for (const auto& shell : testing::every_installed_shell()) {
    SCOPED_TRACE(shell);
    const std::string id = open_terminal(work, shell);
    auto session = session_of(id);
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(terminal::write_terminal(*state->terminals, id, "cd sub\r"));
    EXPECT_TRUE(wait_until([&] {
      return call("session_a", "velmora_fs_read", {{"workspace_id", id}, {"path", "inner.txt"}})["content"] ==
             "INNER\n";
    }));
    EXPECT_TRUE(terminal::close_terminal(*state->terminals, id, terminal::CloseMode::kForce));
  }
}

}  // namespace
}  // namespace velmora::control
