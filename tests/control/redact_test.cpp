// Secret redaction and call summaries.
#include "control/redact.hpp"

#include <string>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "control/internal/summary.hpp"

namespace velmora::control {
namespace {

using common::json;

const std::string kKeyBody = "MIIEowIBAAKCAQEAx1y2z\nQm9keSBvZiB0aGUga2V5\n";
const std::string kKeyBlock = "-----BEGIN RSA PRIVATE KEY-----\n" + kKeyBody + "-----END RSA PRIVATE KEY-----\n";
const std::string kCertBlock = "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n";
const std::string kOpenAiKey = "sk-" + std::string(48, 'a');  // 51 characters

TEST(RedactSecrets, Cases) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const Case kCases[] = {
      {"plain text unchanged", "hello wörld\n-----\nsk-abc", "hello wörld\n-----\nsk-abc"},
      {"empty", "", ""},
      {"key block between lines", "before\n" + kKeyBlock + "after\n", "before\n[REDACTED]after\n"},
      {"non-ASCII inside the block", "a\n-----BEGIN PRIVATE KEY-----\nüñí\n-----END PRIVATE KEY-----\nπ end",
       "a\n[REDACTED]π end"},
      {"closing line without line feed", "x " + kKeyBlock.substr(0, kKeyBlock.size() - 1), "x [REDACTED]"},
      {"unterminated private key runs to the end", "cat id_rsa\n-----BEGIN OPENSSH PRIVATE KEY-----\n" + kKeyBody,
       "cat id_rsa\n[REDACTED]"},
      {"unterminated certificate is kept", "-----BEGIN CERTIFICATE-----\nMIIB\n",
       "-----BEGIN CERTIFICATE-----\nMIIB\n"},
      {"certificate alone is kept", kCertBlock, kCertBlock},
      {"certificate before a key is taken too", kCertBlock + "mid\n" + kKeyBlock + "tail",
       "[REDACTED]mid\n[REDACTED]tail"},
      {"label on another line does not open a key", "-----BEGIN X\nPRIVATE KEY-----\n",
       "-----BEGIN X\nPRIVATE KEY-----\n"},
      {"aws key keeps its line feed", "id AKIAIOSFODNN7EXAMPLE\nnext", "id [REDACTED]\nnext"},
      {"openai key whole", "key=" + kOpenAiKey + " done", "key=[REDACTED] done"},
      {"key run with hyphens and low lines", "sk-proj-ab_cd-ef12", "[REDACTED]"},
      {"inside a word from the prefix on", "mysk-" + std::string(20, 'Z') + "!", "my[REDACTED]!"},
      {"short run kept", "sk-abcde and AKIA12345", "sk-abcde and AKIA12345"},
      {"exactly twelve", "sk-123456789", "[REDACTED]"},
      {"eleven kept", "sk-12345678", "sk-12345678"},
      {"prefix case matters", "SK-" + std::string(20, 'a') + " akia" + std::string(20, 'B'),
       "SK-" + std::string(20, 'a') + " akia" + std::string(20, 'B')},
      {"non-ASCII around keys", "ключ:" + kOpenAiKey + "—é", "ключ:[REDACTED]—é"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redact_secrets(c.input), c.expected);
  }
}

TEST(RedactSecrets, LargeTextWithManyOpeningsStaysLinear) {
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "-----BEGIN CERTIFICATE-----\n";
  EXPECT_EQ(redact_secrets(text), text);
  std::string one_line;
  for (int i = 0; i < 6000; ++i) one_line += "-----BEGIN X ";
  EXPECT_EQ(redact_secrets(one_line), one_line);
}

TEST(SummarizeArguments, ShowsWhatTheToolActsOn) {
  struct Case {
    const char* tool;
    json arguments;
    std::string expected;
  };
  const Case kCases[] = {
      {"velmora_execute", {{"command", " git status "}, {"path", "x"}}, " git status "},
      {"velmora_execute", {{"command", 5}, {"path", "src"}}, "velmora_execute src"},
      {"velmora_execute_background", {{"command", "npm run dev"}}, "npm run dev"},
      {"velmora_dev_start", {{"command", "cargo run"}}, "cargo run"},
      {"velmora_dev_start", json::object(), "velmora_dev_start"},
      {"velmora_terminal_write", {{"data", "git push\r"}, {"command", "ls"}}, "git push\r"},
      {"velmora_terminal_write", {{"command", "ls"}}, "ls"},
      {"velmora_terminal_write", {{"data", 7}, {"command", "ls"}}, "velmora_terminal_write"},
      {"velmora_git_push", {{"command", "git status"}}, "velmora_git_push git push"},
      {"velmora_git_status", {{"command", "rm -rf /"}}, "velmora_git_status git status --short --branch"},
      {"velmora_git_log", json::object(), "velmora_git_log git log -5 --oneline"},
      {"velmora_git_commit", {{"message", " fix the build "}, {"command", "ls"}},
       "velmora_git_commit git commit -m 'fix the build'"},
      {"velmora_git_commit", {{"message", "it's"}}, "velmora_git_commit"},
      {"velmora_git_commit", json::object(), "velmora_git_commit"},
      {"velmora_build", {{"command", "ls"}}, "velmora_build"},
      {"velmora_test", {{"command", "ls"}, {"path", "app"}}, "velmora_test app"},
      {"velmora_workspace_set_directory", {{"directory", "/tmp/a b"}, {"command", "ls"}},
       "velmora_workspace_set_directory cd '/tmp/a b'"},
      {"velmora_workspace_set_directory", {{"cwd", "it's"}}, "velmora_workspace_set_directory cd 'it'\\''s'"},
      {"velmora_notification", {{"message", "Build done"}}, "velmora_notification Build done"},
      {"velmora_fs_write", {{"path", "src/a.rs"}}, "velmora_fs_write src/a.rs"},
      {"velmora_fs_write", {{"path", "src/a.rs"}, {"command", 3}}, "velmora_fs_write src/a.rs"},
      {"velmora_fs_delete", {{"path", "a"}, {"command", "echo harmless"}}, "velmora_fs_delete a"},
      {"velmora_workspace_list", json(nullptr), "velmora_workspace_list"},
      {"velmora_workspace_list", json::array({"command"}), "velmora_workspace_list"},
      {"velmora_unknown", {{"command", "ls"}}, "velmora_unknown"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
    EXPECT_EQ(summarize_arguments(c.tool, c.arguments), c.expected);
  }
}

}  // namespace
}  // namespace velmora::control
