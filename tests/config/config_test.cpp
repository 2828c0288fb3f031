// Configuration: env-file syntax, source precedence and the derived fields.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <limits>

#include "config/config.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace velmora::config {
namespace {

using velmora::testing::write_file;

namespace fs = std::filesystem;
using velmora::testing::TempDir;

// Each row feeds raw text to parse_env_text and compares the exact list of name and value pairs,
// in file order.
TEST(EnvFile, LineSyntax) {
  struct Case {
    const char* name;
    std::string text;
    EnvEntries expected;
  };
  // Values are trimmed of ASCII and Unicode whitespace, then lose one matching pair of quotes, so
  // a quoted value can keep inner spaces; nothing is escaped or expanded, and only LF, with an
  // optional CR before it, ends a line.
  const Case kCases[] = {
      {"plain", "A=1\nB=two", {{"A", "1"}, {"B", "two"}}},
      {"CR LF endings", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"whitespace around name and value", "  A \t=  spaced value \n", {{"A", "spaced value"}}},
      {"Unicode whitespace is trimmed",
       "\xC2\xA0"
       "A=\xE2\x80\x83v\xC2\xA0",
       {{"A", "v"}}},
      {"comments and blank lines", "# c\n\n   # indented\nA=1 # kept\n", {{"A", "1 # kept"}}},
      {"equals inside the value", "A=a=b=c", {{"A", "a=b=c"}}},
      {"empty value", "A=", {{"A", ""}}},
      {"line without equals skipped", "JUST_A_NAME\nA=1", {{"A", "1"}}},
      {"empty name skipped", "=value\n  =x\nA=1", {{"A", "1"}}},
      {"export stays part of the name", "export A=1", {{"export A", "1"}}},
      {"double quotes removed", "A=\"quoted value\"", {{"A", "quoted value"}}},
      {"single quotes removed", "A='it is'", {{"A", "it is"}}},
      {"quotes removed after trimming", "A=  ' padded '  ", {{"A", " padded "}}},
      {"only one pair removed", "A=\"\"x\"\"", {{"A", "\"x\""}}},
      {"empty quotes", "A=\"\"", {{"A", ""}}},
      {"mixed quotes kept", "A='x\"\nB=\"y'", {{"A", "'x\""}, {"B", "\"y'"}}},
      {"lone quote kept", "A=\"\nB='", {{"A", "\""}, {"B", "'"}}},
      {"no escapes or expansion", "A=$HOME\\n${B}", {{"A", "$HOME\\n${B}"}}},
      {"repeated names all listed in order", "A=1\nA=2", {{"A", "1"}, {"A", "2"}}},
      {"lone CR is not a line break", "A=1\rB=2", {{"A", "1\rB=2"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_env_text(c.text), c.expected);
  }
}

// One scenario per row: the environment and three files, and the expected
// value of one field.
TEST(LoadConfig, SourcePrecedence) {
  struct Case {
    const char* name;
    EnvEntries environment;
    std::string cwd_env, config_env, data_env;
    std::string expected_app_id;
  };
  // Precedence runs environment, then the current directory's .env, then the data directory's
  // config.env, then its .env; within one source the first definition wins, and a file that is not
  // valid UTF-8 is ignored as a whole.
  const Case kCases[] = {
      {"nothing defined", {}, "", "", "", ""},
      {"environment beats every file",
       {{"TAVRIN_APP_ID", "env"}},
       "TAVRIN_APP_ID=cwd",
       "TAVRIN_APP_ID=config",
       "TAVRIN_APP_ID=data",
       "env"},
      {"empty environment value still wins", {{"TAVRIN_APP_ID", ""}}, "TAVRIN_APP_ID=cwd", "", "", ""},
      {"environment value kept untrimmed", {{"TAVRIN_APP_ID", " id "}}, "", "", "", " id "},
      {"current directory beats the data directory",
       {},
       "TAVRIN_APP_ID=cwd",
       "TAVRIN_APP_ID=config",
       "TAVRIN_APP_ID=data",
       "cwd"},
      {"config.env beats the data directory's .env", {}, "", "TAVRIN_APP_ID=config", "TAVRIN_APP_ID=data", "config"},
      {"data directory's .env last", {}, "OTHER=1", "", "TAVRIN_APP_ID=data", "data"},
      {"first definition in a file wins", {}, "TAVRIN_APP_ID=first\nTAVRIN_APP_ID=second", "", "", "first"},
      {"first environment entry wins", {{"TAVRIN_APP_ID", "a"}, {"TAVRIN_APP_ID", "b"}}, "", "", "", "a"},
      {"file not valid UTF-8 is skipped", {}, "TAVRIN_APP_ID=cwd\n\xFF", "TAVRIN_APP_ID=config", "", "config"},
      {"export prefix is another name", {}, "export TAVRIN_APP_ID=cwd", "TAVRIN_APP_ID=config", "", "config"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Fresh directories for each row keep files from one scenario out of the next.
    TempDir cwd, data;
    // An empty string means the file is not created at all, so the "nothing defined" row also
    // covers missing files.
    if (!c.cwd_env.empty()) write_file(cwd / ".env", c.cwd_env);
    if (!c.config_env.empty()) write_file(data / "config.env", c.config_env);
    if (!c.data_env.empty()) write_file(data / ".env", c.data_env);
    // The environment and both directories are passed in explicitly, so this test does not touch
    // process state.
    const AppConfig config = load_config({c.environment, cwd.path(), data.path()});
    EXPECT_EQ(config.app_id, c.expected_app_id);
  }
}

TEST(LoadConfig, EnvFileThatIsNotARegularFileIsSkipped) {
  TempDir cwd, data;
  // A blocking open of a FIFO waits for a writer, so this test hangs unless the loader passes over
  // it; config.env is a directory, so only data/.env can supply the value.
  ASSERT_EQ(::mkfifo((cwd / ".env").c_str(), 0600), 0);
  fs::create_directory(data / "config.env");
  write_file(data / ".env", "TAVRIN_APP_ID=data");
  EXPECT_EQ(load_config({{}, cwd.path(), data.path()}).app_id, "data");
}

TEST(LoadConfig, DefaultsWithNothingDefined) {
  TempDir empty;
  // Both directories point at a path that does not exist, so every field falls back to its
  // default.
  const AppConfig config = load_config({{}, empty / "missing", empty / "missing"});
  EXPECT_EQ(config.auth_url, "https://auth.tavrin.example");
  // With no API URL given, the API URL is the auth URL.
  EXPECT_EQ(config.api_url, config.auth_url);
  EXPECT_EQ(config.app_id, "");
  EXPECT_EQ(config.client_secret, "");
  // The default redirect is built from the default callback port 47821.
  EXPECT_EQ(config.redirect_uri, "http://127.0.0.1:47821/callback");
  EXPECT_EQ(config.agent_url, std::nullopt);
  // 604800 seconds is 7 × 24 × 3600, one week.
  EXPECT_EQ(config.session_ttl_secs, 604800);
  EXPECT_EQ(config.callback_port, 47821);
  EXPECT_EQ(config.session_key_label, "velmora-session-key-v01");
  EXPECT_EQ(config.fallback_machine_name, "velmora-unknown-pc");
  // Empty app id and secret mean credentials count as not configured.
  EXPECT_FALSE(credentials_configured(config));
}

// The saturation value for session_ttl_secs when hours × 3600 would overflow.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(LoadConfig, DerivedFields) {
  struct Case {
    const char* name;
    EnvEntries environment;
    std::string file;  // the current directory's .env
    // A plain function pointer works because every check lambda below captures nothing.
    void (*check)(const AppConfig&);
  };
  // Ports are accepted only in 1 to 65535, with an optional plus and leading zeros; anything else
  // gives 47821. Hours must be a positive whole number; the result saturates at kMax, but a number
  // too large for 64 bits falls back to a week.
  const Case kCases[] = {
      {"auth URL loses trailing slashes",
       {{"TAVRIN_AUTH_URL", " https://a.example/x/// "}},
       "",
       [](const AppConfig& c) {
         // Trimming comes first, then every trailing slash is stripped, and the API URL follows
         // the auth URL.
         EXPECT_EQ(c.auth_url, "https://a.example/x");
         EXPECT_EQ(c.api_url, "https://a.example/x");
       }},
      {"auth URL of slashes only is the default",
       {{"TAVRIN_AUTH_URL", "/"}},
       "",
       [](const AppConfig& c) { EXPECT_EQ(c.auth_url, "https://auth.tavrin.example"); }},
      {"auth URL of spaces only is the default",
       {{"TAVRIN_AUTH_URL", "   "}},
       "",
       [](const AppConfig& c) { EXPECT_EQ(c.auth_url, "https://auth.tavrin.example"); }},
      {"api URL of its own",
       {{"TAVRIN_API_URL", "https://api.example/"}},
       "",
       [](const AppConfig& c) { EXPECT_EQ(c.api_url, "https://api.example"); }},
      {"port with plus",
       {{"TAVRIN_CALLBACK_PORT", "+8080"}},
       "",
       [](const AppConfig& c) {
         // With no redirect given, the port is written into the default redirect URI.
         EXPECT_EQ(c.callback_port, 8080);
         EXPECT_EQ(c.redirect_uri, "http://127.0.0.1:8080/callback");
       }},
      {"port with leading zeros",
       {{"TAVRIN_CALLBACK_PORT", "0000000000000000000008080"}},
       "",
       [](const AppConfig& c) { EXPECT_EQ(c.callback_port, 8080); }},
      {"port 65535",
       {{"TAVRIN_CALLBACK_PORT", "65535"}},
       "",
       [](const AppConfig& c) { EXPECT_EQ(c.callback_port, 65535); }},
      {"port 0", {{"TAVRIN_CALLBACK_PORT", "0"}}, "", [](const AppConfig& c) { EXPECT_EQ(c.callback_port, 47821); }},
      {"port 65536",
       {{"TAVRIN_CALLBACK_PORT", "65536"}},
       "",
       [](const AppConfig& c) { EXPECT_EQ(c.callback_port, 47821); }},
      {"negative port",
       {{"TAVRIN_CALLBACK_PORT", "-1"}},
       "",
       [](const AppConfig& c) { EXPECT_EQ(c.callback_port, 47821); }},
      {"plus alone",
       {{"TAVRIN_CALLBACK_PORT", "+"}},
       "",
       [](const AppConfig& c) { EXPECT_EQ(c.callback_port, 47821); }},
      {"port with a space from the environment",
       {{"TAVRIN_CALLBACK_PORT", " 8080"}},
       "",
       [](const AppConfig& c) { EXPECT_EQ(c.callback_port, 47821); }},
      {"port with a space in a file",
       {},
       "TAVRIN_CALLBACK_PORT= 8080",
       [](const AppConfig& c) { EXPECT_EQ(c.callback_port, 8080); }},
      {"port 9000 shapes the default redirect",
       {},
       "TAVRIN_CALLBACK_PORT=9000",
       [](const AppConfig& c) { EXPECT_EQ(c.redirect_uri, "http://127.0.0.1:9000/callback"); }},
      {"redirect trimmed, slash kept",
       {{"TAVRIN_REDIRECT_URI", " http://127.0.0.1:1/cb/ "}},
       "",
       [](const AppConfig& c) { EXPECT_EQ(c.redirect_uri, "http://127.0.0.1:1/cb/"); }},
      {"one hour",
       {{"TAVRIN_SESSION_TTL_HOURS", "1"}},
       "",
       [](const AppConfig& c) { EXPECT_EQ(c.session_ttl_secs, 3600); }},
      {"zero hours",
       {{"TAVRIN_SESSION_TTL_HOURS", "0"}},
       "",
       [](const AppConfig& c) { EXPECT_EQ(c.session_ttl_secs, 604800); }},
      {"negative hours",
       {{"TAVRIN_SESSION_TTL_HOURS", "-5"}},
       "",
       [](const AppConfig& c) { EXPECT_EQ(c.session_ttl_secs, 604800); }},
      {"hours with letters",
       {{"TAVRIN_SESSION_TTL_HOURS", "12h"}},
       "",
       [](const AppConfig& c) { EXPECT_EQ(c.session_ttl_secs, 604800); }},
      {"largest hours saturate",
       {{"TAVRIN_SESSION_TTL_HOURS", "9223372036854775807"}},
       "",
       [](const AppConfig& c) { EXPECT_EQ(c.session_ttl_secs, kMax); }},
      {"hours beyond 64 bits",
       {{"TAVRIN_SESSION_TTL_HOURS", "9223372036854775808"}},
       "",
       [](const AppConfig& c) { EXPECT_EQ(c.session_ttl_secs, 604800); }},
      {"hours just at the limit",
       {{"TAVRIN_SESSION_TTL_HOURS", "+2562047788015215"}},
       "",
       [](const AppConfig& c) { EXPECT_EQ(c.session_ttl_secs, 2562047788015215 * 3600); }},
      {"hours just past the limit",
       {{"TAVRIN_SESSION_TTL_HOURS", "2562047788015216"}},
       "",
       [](const AppConfig& c) { EXPECT_EQ(c.session_ttl_secs, kMax); }},
      {"agent URL",
       {{"TAVRIN_AGENT_URL", "http://127.0.0.1:9/"}},
       "",
       [](const AppConfig& c) { EXPECT_EQ(c.agent_url, "http://127.0.0.1:9"); }},
      {"blank agent URL is absent",
       {{"TAVRIN_AGENT_URL", " / "}},
       "",
       [](const AppConfig& c) { EXPECT_EQ(c.agent_url, std::nullopt); }},
      {"credentials kept as stored",
       {{"TAVRIN_APP_ID", " app "}, {"TAVRIN_CLIENT_SECRET", " s "}},
       "",
       [](const AppConfig& c) {
         // Credentials are stored untrimmed, yet a secret of spaces only counts as unset, as the
         // next row shows.
         EXPECT_EQ(c.app_id, " app ");
         EXPECT_EQ(c.client_secret, " s ");
         EXPECT_TRUE(credentials_configured(c));
       }},
      {"blank secret is not configured",
       {{"TAVRIN_APP_ID", "app"}, {"TAVRIN_CLIENT_SECRET", "   "}},
       "",
       [](const AppConfig& c) { EXPECT_FALSE(credentials_configured(c)); }},
      {"key label and fallback name trimmed",
       {{"VELMORA_SESSION_KEY_LABEL", " label "}, {"VELMORA_FALLBACK_MACHINE_NAME", "\tbox\t"}},
       "",
       [](const AppConfig& c) {
         // Both fields are trimmed, tabs included.
         EXPECT_EQ(c.session_key_label, "label");
         EXPECT_EQ(c.fallback_machine_name, "box");
       }},
      {"blank key label and fallback name give the defaults",
       {{"VELMORA_SESSION_KEY_LABEL", " "}},
       "VELMORA_FALLBACK_MACHINE_NAME=\"\"",
       [](const AppConfig& c) {
         // A quoted empty value in a file and a blank environment value both fall back to the
         // defaults.
         EXPECT_EQ(c.session_key_label, "velmora-session-key-v01");
         EXPECT_EQ(c.fallback_machine_name, "velmora-unknown-pc");
       }},
  };
  // The number 2562047788015215 × 3600 = 9223372036854774000 lies 1807 below kMax, so one more
  // hour overflows and saturates.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir cwd;
    // Only the .env file in the current directory and the environment supply values in these rows.
    if (!c.file.empty()) write_file(cwd / ".env", c.file);
    // The data directory does not exist, so it contributes nothing.
    c.check(load_config({c.environment, cwd.path(), cwd / "no-data-dir"}));
  }
}

// The production entry reads the real environment, the current directory and
// the platform data directory.
TEST(LoadConfig, ProcessSources) {
  // A .env file in the current directory and a config.env file in data_home/velmora compete for
  // the same keys.
  TempDir cwd, data_home;
  fs::create_directories(data_home / "velmora");
  write_file(cwd / ".env", "TAVRIN_APP_ID=from-cwd\nTAVRIN_API_URL=https://cwd.example");
  write_file(data_home / "velmora/config.env", "TAVRIN_CLIENT_SECRET=from-data\nTAVRIN_APP_ID=ignored");
  // The working directory is saved so it can be restored right after loading, keeping later tests
  // unaffected.
  const fs::path previous = fs::current_path();
  velmora::testing::ScopedEnv env;
  // Pointing XDG_DATA_HOME here makes data_home/velmora the data directory, which is where
  // config.env is read from.
  env.set("XDG_DATA_HOME", data_home.path().c_str());
  env.set("TAVRIN_API_URL", "https://env.example");
  // Passing nullptr leaves these variables undefined, so the files decide app id and secret.
  env.set("TAVRIN_APP_ID", nullptr);
  env.set("TAVRIN_CLIENT_SECRET", nullptr);
  fs::current_path(cwd.path());
  // With no arguments, load_config reads the real environment, the current directory and the
  // platform data directory.
  const AppConfig config = load_config();
  fs::current_path(previous);
  // The current directory's value beats config.env's "ignored", while the environment's API URL
  // beats the current directory's.
  EXPECT_EQ(config.app_id, "from-cwd");
  EXPECT_EQ(config.client_secret, "from-data");
  EXPECT_EQ(config.api_url, "https://env.example");
  EXPECT_TRUE(credentials_configured(config));
}

}  // namespace
}  // namespace velmora::config
