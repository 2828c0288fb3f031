// Secret redaction and call summaries.
#include "control/internal/redact.hpp"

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

// Secret-looking assignments lose their value and keep their name, in the
// spellings of env files, shell lines, YAML, JSON and HTTP headers.
TEST(RedactSecrets, AssignmentValues) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const Case kCases[] = {
      {"env file", "DB_HOST=db\nDB_PASSWORD=hunter2\nGITHUB_TOKEN=abc123\n",
       "DB_HOST=db\nDB_PASSWORD=[REDACTED]\nGITHUB_TOKEN=[REDACTED]\n"},
      {"export with quotes", "export AWS_SECRET_ACCESS_KEY=\"wJalr XUtnFEMI\"",
       "export AWS_SECRET_ACCESS_KEY=\"[REDACTED]\""},
      {"single quotes", "API_KEY='abc def'", "API_KEY='[REDACTED]'"},
      {"shell line prefix", "PGPASSWORD=s3cr3t psql -h db", "PGPASSWORD=[REDACTED] psql -h db"},
      {"long option", "tool --client-secret=xyz --verbose", "tool --client-secret=[REDACTED] --verbose"},
      {"query string", "GET /login?user=bob&password=pa55&x=1", "GET /login?user=bob&password=[REDACTED]&x=1"},
      {"npmrc", "//registry.npmjs.org/:_authToken=abcdef", "//registry.npmjs.org/:_authToken=[REDACTED]"},
      {"json", R"({"user":"bob","password":"p\"w","apiKey": "k1"})",
       R"({"user":"bob","password":"[REDACTED]","apiKey": "[REDACTED]"})"},
      {"json inside a json string", R"({"log":"{\"password\":\"pw\",\"user\":\"bob\"}"})",
       R"({"log":"{\"password\":\"[REDACTED]\",\"user\":\"bob\"}"})"},
      {"json number", R"({"client_secret": 12345})", R"({"client_secret": [REDACTED]})"},
      {"yaml", "db:\n  password: hunter2\n  user: bob\n", "db:\n  password: [REDACTED]\n  user: bob\n"},
      {"header", "Authorization: Bearer abc.def", "Authorization: Bearer [REDACTED]"},
      {"header in quotes", "curl -H \"X-Api-Key: k-123\" url", "curl -H \"X-Api-Key: [REDACTED]\" url"},
      {"makefile", "TOKEN := abc\nTOKEN ?= \"d\"", "TOKEN := abc\nTOKEN ?= \"[REDACTED]\""},
      {"python string", "password = \"hunter2\"", "password = \"[REDACTED]\""},
      {"url credentials", "origin https://bob:ghx-secret@github.com/x.git (fetch)",
       "origin https://bob:[REDACTED]@github.com/x.git (fetch)"},
      // Code and look-alikes keep their text.
      {"comparison", "if [ \"$TOKEN\" == x ]; then token==y", "if [ \"$TOKEN\" == x ]; then token==y"},
      {"assignment of a variable", "password = get_password()", "password = get_password()"},
      {"type annotation", "  token: string;\n  password: this.password,",
       "  token: string;\n  password: this.password,"},
      {"placeholders", "SECRET=true\nTOKEN=\n\"token\": null", "SECRET=true\nTOKEN=\n\"token\": null"},
      {"other names", "max_tokens=100 TOKEN_URL=https://x PWD=/home/u bypass=1",
       "max_tokens=100 TOKEN_URL=https://x PWD=/home/u bypass=1"},
      {"scope operator", "token::parse(x)", "token::parse(x)"},
      {"object value", "\"credentials\": {\"a\": 1}", "\"credentials\": {\"a\": 1}"},
      {"url without password", "https://bob@host/x and http://h:80/", "https://bob@host/x and http://h:80/"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redact_secrets(c.input), c.expected);
  }
}

// Token formats of the gitleaks default rules, wherever they stand.
TEST(RedactSecrets, WellKnownTokenFormats) {
  const std::string kTokens[] = {
      "ghp_" + std::string(36, 'A'),
      "github_pat_" + std::string(82, 'b'),
      "glpat-" + std::string(20, 'c'),
      "xoxb-1234567890-1234567890-abcdefghij",
      "AIza" + std::string(35, 'd'),
      "npm_" + std::string(36, 'e'),
      "sk_live_" + std::string(24, 'f'),
      "hf_" + std::string(34, 'g'),
      "ASIA" + std::string(16, 'Q'),
      "pypi-AgEIcHlwaS5vcmc" + std::string(60, 'h'),
      "dop_v1_" + std::string(64, 'a'),
      "SG." + std::string(22, 'i') + "." + std::string(43, 'j'),
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U",
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0",
  };
  for (const auto& token : kTokens) {
    SCOPED_TRACE(token);
    EXPECT_EQ(redact_secrets("a " + token + "\n"), "a [REDACTED]\n");
    EXPECT_EQ(redact_secrets("(\"" + token + "\")"), "(\"[REDACTED]\")");
  }
  const std::string kKept[] = {
      "ghp_short",
      "xghp_" + std::string(36, 'A'),
      "glpat-abc",
      "AIza",
      "eyJhbGciOiJIUzI1NiJ9 alone",
      "npm_install_dependencies_now",
      "SKIP" + std::string(32, 'a'),
  };
  for (const auto& text : kKept) {
    SCOPED_TRACE(text);
    EXPECT_EQ(redact_secrets(text), text);
  }
}

// A window of a key file that starts inside the key still hides its body.
TEST(RedactSecrets, KeyBodyWithoutItsOpeningLine) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const Case kCases[] = {
      {"window starts mid-line", "yAKCAQEAx1y2z\nQm9keSBvZiB0aGUga2V5\n-----END RSA PRIVATE KEY-----\nafter\n",
       "[REDACTED]after\n"},
      {"text before the body stays", "$ tail -3 key.txt\nQm9keSBvZiB0aGUga2V5\n-----END PRIVATE KEY-----",
       "$ tail -3 key.txt\n[REDACTED]"},
      {"after another key", kKeyBlock + "Qm9k\n-----END OPENSSH PRIVATE KEY-----\n", "[REDACTED][REDACTED]"},
      {"certificate end is kept", "Qm9keSBv\n-----END CERTIFICATE-----\n", "Qm9keSBv\n-----END CERTIFICATE-----\n"},
      {"closing line alone is kept", "x -----END PRIVATE KEY-----", "x -----END PRIVATE KEY-----"},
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
  // Rules that look back or ahead never rescan: these finish at once.
  const std::pair<std::string, int> kRepeats[] = {
      {"eyJ-", 20000},
      {"a=\"", 20000},
      {"token:", 20000},
      {"x://a:b", 10000},
      {"\n-----END PRIVATE KEY-----", 3000},
      {"ABC", 30000},
      {"password=\"\\\"", 10000},
      {"sk-a ", 20000},
      {"Authorization: Bearer ", 5000},
      {"password:\\\"x\n", 20000},
      {" x=QUFB-----END PRIVATE KEY-----", 8000},
  };
  for (const auto& [piece, count] : kRepeats) {
    SCOPED_TRACE(piece);
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    (void)redact_secrets(text);
  }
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
      {"velmora_git_commit",
       {{"message", " fix the build "}, {"command", "ls"}},
       "velmora_git_commit git commit -m 'fix the build'"},
      {"velmora_git_commit", {{"message", "it's"}}, "velmora_git_commit"},
      {"velmora_git_commit", json::object(), "velmora_git_commit"},
      {"velmora_build", {{"command", "ls"}}, "velmora_build"},
      {"velmora_test", {{"command", "ls"}, {"path", "app"}}, "velmora_test app"},
      {"velmora_workspace_set_directory", {{"directory", "/tmp/a b"}, {"command", "ls"}}, "cd '/tmp/a b'"},
      {"velmora_workspace_set_directory", {{"cwd", "it's"}}, "cd 'it'\\''s'"},
      {"velmora_workspace_set_directory", json::object(), "velmora_workspace_set_directory"},
      {"velmora_workspace_create", {{"name", "api"}, {"directory", "/srv/api"}}, "name \"api\", directory /srv/api"},
      {"velmora_workspace_create", {{"cwd", "/srv"}, {"shell", "/bin/sh"}}, "directory /srv"},
      {"velmora_workspace_create", json::object(), "default name and directory"},
      {"velmora_terminal_create", {{"name", "t"}}, "name \"t\""},
      {"velmora_workspace_rename", {{"workspace_id", "ws_1"}, {"name", "Build box"}}, "name \"Build box\""},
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
