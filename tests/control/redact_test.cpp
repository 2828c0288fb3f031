// Secret redaction and call summaries.
#include "control/internal/redact.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "common/text.hpp"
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
      {" --password ", 20000},
      {" --api-token --", 20000},
      {"\"\\u0070\\u0061\":", 10000},
      {"api_key = ", 20000},
      {"-----BEGIN PGP PRIVATE KEY BLOCK-----", 4000},
      {"\x1b[?2004l\rQUFB\n-----END PGP PRIVATE KEY BLOCK-----", 4000},
      {"Pwd=a", 20000},
      {";Pwd={", 10000},
      {"('password',", 10000},
      {"['token'] =", 10000},
      {"Private-Lines: 9\n", 10000},
      {"x\nPrivate-MAC: ", 10000},
      {"\nPrivate-MAC: ", 10000},
      {" docker login -p", 10000},
      {"---- BEGIN x ", 20000},
      {"password: |\n", 10000},
      {"token: | # c", 10000},
      {"\tCookie: a", 10000},
      {"password = \"\"\"", 10000},
      {"\na.password x y", 10000},
      {"\nh:1:d:u:", 10000},
      {"{\"name\":\"token\",\"value\":", 5000},
      {"variable \"token\" { default = ", 5000},
      {" htpasswd -b a", 5000},
      {"echo a:b | chpasswd ", 5000},
      {"chpasswd <<E\na:b", 5000},
      {"chpasswd <<E ", 5000},
      {"/bot123456:", 10000},
      {"</name><value>", 10000},
      {"<name>x.secret</name>\n<value>", 5000},
      {" redis-cli -a", 10000},
      {"12345678:AA", 10000},
      {"1234567890:AA" + std::string(40, 'b'), 2000},
      {": RSA a ", 10000},
      {" : PSK \"", 10000},
      {"-----BEGIN OpenVPN Static key V1-----", 4000},
      {"\nuser = \"a", 10000},
      {"\nuser a:", 10000},
      {"\nbindpw ", 10000},
      {"key-0", 20000},
  };
  for (const auto& [piece, count] : kRepeats) {
    SCOPED_TRACE(piece);
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    (void)redact_secrets(text);
  }
}

// Spellings that used to pass through whole.
TEST(RedactSecrets, NamesOptionsAndBlocksOfEverySpelling) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const std::string pgp =
      "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQOYBF0AAAEBCADx1y2z\n=Qm9k\n"
      "-----END PGP PRIVATE KEY BLOCK-----\n";
  const Case kCases[] = {
      {"ini with spaces", "[default]\naws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\nregion = eu",
       "[default]\naws_secret_access_key = [REDACTED]\nregion = eu"},
      {"tabs around the sign", "db_password\t=\ts3cr3t-99\n", "db_password\t=\t[REDACTED]\n"},
      {"pgp private key block", "gpg out:\n" + pgp + "done\n", "gpg out:\n[REDACTED]done\n"},
      {"pgp block cut off", "x\n-----BEGIN PGP PRIVATE KEY BLOCK-----\nlQOYBF0AAAEB", "x\n[REDACTED]"},
      {"pgp body without its opening", "lQOYBF0AAAEB\n=Qm9k\n-----END PGP PRIVATE KEY BLOCK-----\nok", "[REDACTED]ok"},
      {"option and value", "mysql --password hunter2hunter -h db", "mysql --password [REDACTED] -h db"},
      {"option with quoted value", "tool --api-token 'a b c' x", "tool --api-token '[REDACTED]' x"},
      {"option after a quote", "sh -c \"--client-secret zz9\"", "sh -c \"--client-secret [REDACTED]\""},
      {"option with tabs", "cli --token\t\tqq7 --v", "cli --token\t\t[REDACTED] --v"},
      {"json key with escapes", R"({"\u0070assword": "pw1"})", R"({"\u0070assword": "[REDACTED]"})"},
      {"json key all escaped", R"({"\u0074\u006F\u006B\u0065\u006E":"t0k"})",
       R"({"\u0074\u006F\u006B\u0065\u006E":"[REDACTED]"})"},
      {"json key escaped letter", R"({"\u0061pi_key":"v"})", R"({"\u0061pi_key":"[REDACTED]"})"},
      {"key part last", "AZURE_OPENAI_KEY=abc123", "AZURE_OPENAI_KEY=[REDACTED]"},
      {"secret part first", "SECRET_KEY_BASE=deadbeef00", "SECRET_KEY_BASE=[REDACTED]"},
      {"token part inside", "GH_TOKEN_VALUE=x9", "GH_TOKEN_VALUE=[REDACTED]"},
      {"camel case", "{\"secretKeyBase\": \"q1\", \"openAiKey\": \"q2\"}",
       "{\"secretKeyBase\": \"[REDACTED]\", \"openAiKey\": \"[REDACTED]\"}"},
      {"credential part", "CREDENTIAL_BLOB=Zm9v", "CREDENTIAL_BLOB=[REDACTED]"},
      {"key body after bracketed paste off",
       "$ sed 1d k\r\n\x1b[?2004l\rMIIEowIBAAKCAQEA\r\nQm9keSBv\r\n"
       "-----END RSA PRIVATE KEY-----\r\n$ ",
       "$ sed 1d k\r\n\x1b[?2004l\r[REDACTED]$ "},
      // What stays: code, options and names that are about a secret but not one.
      {"call result", "password = get_password()", "password = get_password()"},
      {"variable", "token = other_token", "token = other_token"},
      {"subscript", "secret = os.environ[\"S\"]", "secret = os.environ[\"S\"]"},
      {"shell variable", "api_key = $KEY", "api_key = $KEY"},
      {"option before another option", "tool --password --verbose", "tool --password --verbose"},
      {"option about a file", "tool --password-file /run/p x", "tool --password-file /run/p x"},
      {"plain key option", "sort --key 2 f", "sort --key 2 f"},
      {"key alone", "\"key\": \"users/12\"", "\"key\": \"users/12\""},
      {"sort and public keys", "SORT_KEY=a1 PUBLIC_KEY=b2", "SORT_KEY=a1 PUBLIC_KEY=b2"},
      {"quoted key with a space", R"({"my password": "x1"})", R"({"my password": "x1"})"},
      {"escape that is not a letter", R"({"pass\u0000word": "x1"})", R"({"pass\u0000word": "x1"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redact_secrets(c.input), c.expected);
  }
}

// Every window of a text shows what the whole redacted text shows there: no
// piece of a secret, and no value without its name.
// The scan skips every position whose byte pair starts no rule; the rules
// tried at every byte they can start with must find exactly the same spans.
// Formats of stores and command lines: each spelling, and a near miss beside it that is left alone.
TEST(RedactSecrets, StoreAndCommandLineFormats) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const std::string token = "ab12cd34ef56ab78cd90ef12ab34cd56ef78ab90";
  const Case kCases[] = {
      // .netrc and .authinfo entries, on one line or several.
      {"netrc line", "machine api.example.com login bob password hunter2secret\n",
       "machine api.example.com login bob password [REDACTED]\n"},
      {"netrc over lines", "machine h\n  login bob\n  password s3cr3t-pw\n",
       "machine h\n  login bob\n  password [REDACTED]\n"},
      {"authinfo with port", "machine imap.example.com login me port 993 password pw-993\n",
       "machine imap.example.com login me port 993 password [REDACTED]\n"},
      {"authinfo quoted", "machine h login me password \"two words\"\n",
       "machine h login me password \"[REDACTED]\"\n"},
      {"netrc default", "default password fallback-pw\n", "default password [REDACTED]\n"},
      {"prose about a password kept", "Type the password below and press Enter.\n",
       "Type the password below and press Enter.\n"},
      // XML elements and attributes of secret-named keys.
      {"xml element", "<server><id>x</id><password>maven-pw-1</password></server>",
       "<server><id>x</id><password>[REDACTED]</password></server>"},
      {"xml element with namespace and attributes", "<ns:ApiToken type=\"x\">tok-123</ns:ApiToken>",
       "<ns:ApiToken type=\"x\">[REDACTED]</ns:ApiToken>"},
      {"xml add key value", "<add key=\"StripeSecret\" value=\"sk_x_1234\" />",
       "<add key=\"StripeSecret\" value=\"[REDACTED]\" />"},
      {"xml setting name value", "<setting name='DbPassword' value='pw-9'/>",
       "<setting name='DbPassword' value='[REDACTED]'/>"},
      {"xml plain key kept", "<add key=\"Theme\" value=\"dark\" />", "<add key=\"Theme\" value=\"dark\" />"},
      {"xml plain element kept", "<name>velmora</name>", "<name>velmora</name>"},
      {"xml empty secret element kept", "<password></password>", "<password></password>"},
      {"xml entry of a secret key", "<entry key=\"db.password\">pw-entry-1</entry>",
       "<entry key=\"db.password\">[REDACTED]</entry>"},
      {"xml entry of a plain key kept", "<entry key=\"db.host\">localhost</entry>",
       "<entry key=\"db.host\">localhost</entry>"},
      {"xml cdata", "<Password><![CDATA[pw-cdata-1]]></Password>", "<Password><![CDATA[[REDACTED]]]></Password>"},
      {"xml cdata holding markup", "<secret>\n  <![CDATA[a<b>c]]>\n</secret>",
       "<secret>\n  <![CDATA[[REDACTED]]]>\n</secret>"},
      {"xml cdata of a plain element kept", "<name><![CDATA[velmora]]></name>", "<name><![CDATA[velmora]]></name>"},
      {"xml empty cdata kept", "<password><![CDATA[]]></password>", "<password><![CDATA[]]></password>"},
      // JSON Web Key private members; the public ones stay.
      {"jwk rsa",
       R"({"kty":"RSA","n":"0vx7agoebGcQSuuPiLJXZptN","e":"AQAB","d":"X4cTteJY_gn4FYPsXB8rdXix5vwsg1FLN5E3EaG6RJoVH-HLLKD9","p":"83i-7IvMGXoMXCskv73TKr8637FiO7Z27zv8oj6pbWUQyLPQBQxtPVnwD20R-60eTDmD2ujnMt5PoqMrm8RfmNhVWDtjjMmCMjOpSXicFHj7XOuVIYQyqVWlWEh6dN36GVZYk93N8Bc9vY41xy8B9RzzOGVQzXvNEvn7O0nVbfs"})",
       R"({"kty":"RSA","n":"0vx7agoebGcQSuuPiLJXZptN","e":"AQAB","d":"[REDACTED]","p":"[REDACTED]"})"},
      {"jwk oct", R"({"kty": "oct", "k": "GawgguFyGrWKav7AX4VKUg"})", R"({"kty": "oct", "k": "[REDACTED]"})"},
      {"short d kept", R"({"d": "2024-01-01"})", R"({"d": "2024-01-01"})"},
      // A token as the user part of a URL.
      {"token as url user", "url = https://" + token + "@github.com/o/r.git\n",
       "url = https://[REDACTED]@github.com/o/r.git\n"},
      {"token as url user with a filler password", "https://" + token + ":x-oauth-basic@github.com/o/r.git",
       "https://[REDACTED]@github.com/o/r.git"},
      {"token user in a git remote line", "origin\thttps://" + token + "@github.com/o/r.git (fetch)\n",
       "origin\thttps://[REDACTED]@github.com/o/r.git (fetch)\n"},
      {"ssh user kept", "origin\tssh://git@github.com/o/r.git (fetch)", "origin\tssh://git@github.com/o/r.git (fetch)"},
      {"plain user kept", "https://alice@example.com/r.git", "https://alice@example.com/r.git"},
      // Clients given a password on their command line.
      {"mysql -p", "$ mysql -u root -pS3cret-pw db\n", "$ mysql -u root -p[REDACTED] db\n"},
      {"mysqldump by path", "/usr/bin/mysqldump -psecretpw db > x.sql", "/usr/bin/mysqldump -p[REDACTED] db > x.sql"},
      {"mariadb quoted", "mariadb -p'a b' db", "mariadb -p'[REDACTED]' db"},
      {"mysql prompting -p kept", "mysql -p db", "mysql -p db"},
      {"-p of another program kept", "mkdir -pv build/out", "mkdir -pv build/out"},
      {"curl -u", "curl -u alice:pw-123 https://x", "curl -u alice:[REDACTED] https://x"},
      {"curl --user=", "curl --user=alice:pw-123 https://x", "curl --user=alice:[REDACTED] https://x"},
      {"curl attached", "curl -ualice:pw-123 https://x", "curl -ualice:[REDACTED] https://x"},
      {"curl proxy user", "curl -U 'p:pw 1' https://x", "curl -U 'p:[REDACTED]' https://x"},
      {"curl user alone kept", "curl -u alice https://x", "curl -u alice https://x"},
      {"sshpass -p", "sshpass -p S3cret-pw ssh host", "sshpass -p [REDACTED] ssh host"},
      {"sshpass attached", "sshpass -p'S3cret pw' ssh host", "sshpass -p'[REDACTED]' ssh host"},
      {"-p elsewhere kept", "mkdir -p build", "mkdir -p build"},
      {"hugging face token", "HF=hf_AbCdEfGhIjKlMnOpQrStUvWxYz01234567", "HF=[REDACTED]"},
      // Variables set with a blank instead of "=".
      {"dockerfile ENV", "FROM x\nENV DB_PASSWORD S3cret-pw\n", "FROM x\nENV DB_PASSWORD [REDACTED]\n"},
      {"csh setenv", "setenv API_TOKEN 'S3cret pw'\n", "setenv API_TOKEN '[REDACTED]'\n"},
      {"fish set -gx", "set -gx API_TOKEN S3cret-pw\n", "set -gx API_TOKEN [REDACTED]\n"},
      {"fish set --export", "set --export GITHUB_TOKEN S3cret-pw", "set --export GITHUB_TOKEN [REDACTED]"},
      {"plain names kept", "ENV PATH /usr/bin\nset -gx EDITOR vim\n", "ENV PATH /usr/bin\nset -gx EDITOR vim\n"},
      {"set in prose kept", "we set password rules", "we set password rules"},
      {"sudo -u kept", "sudo -u www:data id", "sudo -u www:data id"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redact_secrets(c.input), c.expected);
    EXPECT_EQ(find_secrets(c.input, nullptr), find_rule_secrets_bytewise(c.input));
  }
}

// Formats whose secret sits in a structure of its own: key files, call
// arguments, connection strings, login commands; and the near misses beside them.
TEST(RedactSecrets, KeyFilesCallsConnectionStringsAndLogins) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const std::string putty_head =
      "Encryption: none\nComment: bob\n"
      "Public-Lines: 2\nAAAAC3NzaC1lZDI1NTE5\nAAAAIOv4xH8e\n";
  const Case kCases[] = {
      // PuTTY private key files: the private lines go, the MAC stays.
      {"putty v3", putty_head + "Private-Lines: 1\nAAAAIH3k9pQ2s\nPrivate-MAC: 0123abcd\n",
       putty_head + "Private-Lines: 1\n[REDACTED]\nPrivate-MAC: 0123abcd\n"},
      {"putty over lines", "Private-Lines: 3\nAAAB\nCCCD\nEEEF\nPrivate-MAC: 99\n",
       "Private-Lines: 3\n[REDACTED]\nPrivate-MAC: 99\n"},
      {"putty with carriage returns", "Private-Lines: 2\r\nAAAB\r\nCCCD\r\nPrivate-MAC: 1\r\n",
       "Private-Lines: 2\r\n[REDACTED]\r\nPrivate-MAC: 1\r\n"},
      {"putty cut off", "Private-Lines: 4\nAAAB\nCC", "Private-Lines: 4\n[REDACTED]"},
      {"putty count past the lines stops at the MAC", "Private-Lines: 9\nAAAB\nPrivate-MAC: 1\n",
       "Private-Lines: 9\n[REDACTED]\nPrivate-MAC: 1\n"},
      {"putty count of lines only", "Private-Lines: 1\nAAAB\nnext line\n", "Private-Lines: 1\n[REDACTED]\nnext line\n"},
      {"putty tail", "AAAB\nCCCD\nPrivate-MAC: 99\n", "[REDACTED]\nPrivate-MAC: 99\n"},
      {"putty tail after other lines", "$ tail -n 3 k.ppk\nCCCD\nEEEF\nPrivate-MAC: 99\n",
       "$ tail -n 3 k.ppk\n[REDACTED]\nPrivate-MAC: 99\n"},
      {"putty tail after its public lines", "Public-Lines: 1\nAAAB\nPrivate-Lines: 1\nCCCD\nPrivate-MAC: 9\n",
       "Public-Lines: 1\nAAAB\nPrivate-Lines: 1\n[REDACTED]\nPrivate-MAC: 9\n"},
      {"mac inside a line kept", "see Private-MAC: 99\n", "see Private-MAC: 99\n"},
      {"private lines without a count kept", "Private-Lines: many\nplain\n", "Private-Lines: many\nplain\n"},
      {"private lines inside a word kept", "XPrivate-Lines: 1\nplain\n", "XPrivate-Lines: 1\nplain\n"},
      // GitHub fine-grained tokens, as issued and shorter.
      {"github fine-grained issued",
       "t github_pat_11ABCDEFG0" + std::string(12, 'x') + "_" + std::string(59, 'y') + "\n", "t [REDACTED]\n"},
      {"github fine-grained short", "github_pat_11AAAAAAA0Qz7vLm2pXr9tWc4k\n", "[REDACTED]\n"},
      {"github fine-grained odd", "(github_pat_9abcdefghijklmnop)", "([REDACTED])"},
      {"github_pat_ identifier kept", "github_pat_validation_helper()", "github_pat_validation_helper()"},
      {"github_pat_ short digits kept", "github_pat_v2", "github_pat_v2"},
      // A call whose first argument names a secret and whose second is a literal.
      {"php define", "define('DB_PASSWORD', 'hunter2-pw');", "define('DB_PASSWORD', '[REDACTED]');"},
      {"php define double quotes", "define(\"API_KEY\", \"abc123def\")", "define(\"API_KEY\", \"[REDACTED]\")"},
      {"php define spaced", "define( 'AUTH_SALT' , 'x' );\ndefine( 'SECURE_AUTH_KEY',  'y;z' );",
       "define( 'AUTH_SALT' , 'x' );\ndefine( 'SECURE_AUTH_KEY',  '[REDACTED]' );"},
      {"c setenv", "setenv(\"API_TOKEN\", \"tok-42\", 1);", "setenv(\"API_TOKEN\", \"[REDACTED]\", 1);"},
      {"python default", "os.getenv('DB_PASSWORD', 'fallback-pw')", "os.getenv('DB_PASSWORD', '[REDACTED]')"},
      {"php define of a plain name kept", "define('DEBUG', true);\ndefine('DB_HOST', 'localhost');",
       "define('DEBUG', true);\ndefine('DB_HOST', 'localhost');"},
      {"define of an expression kept", "define('DB_PASSWORD', getenv('DB_PASSWORD'));",
       "define('DB_PASSWORD', getenv('DB_PASSWORD'));"},
      {"list of names kept", "fields = ['user', 'password', 'email']", "fields = ['user', 'password', 'email']"},
      {"later argument kept", "getattr(settings, 'SECRET_KEY', '')", "getattr(settings, 'SECRET_KEY', '')"},
      // Arrays and subscripts keyed by a secret name.
      {"php subscript", "$config['db_password'] = 'hunter2-pw';", "$config['db_password'] = '[REDACTED]';"},
      {"php array", "'password' => 'hunter2-pw',", "'password' => '[REDACTED]',"},
      {"perl hash", "my %c = (token => \"tok-42\");", "my %c = (token => \"[REDACTED]\");"},
      {"ruby symbol", ":password => 'pw-9'", ":password => '[REDACTED]'"},
      {"array of a plain key kept", "'host' => 'db', $config['name'] = 'app';",
       "'host' => 'db', $config['name'] = 'app';"},
      {"arrow function kept", "tokens.map(token => token.trim())", "tokens.map(token => token.trim())"},
      {"array of a variable kept", "'password' => $password,", "'password' => $password,"},
      {"array of a call kept", "'password' => env('DB_PASSWORD'),", "'password' => env('DB_PASSWORD'),"},
      // ODBC and ADO connection strings.
      {"odbc pwd", "Driver={ODBC};Server=db;Uid=bob;Pwd=S3cret-pw;", "Driver={ODBC};Server=db;Uid=bob;Pwd=[REDACTED];"},
      {"odbc upper", "DSN=app; UID=bob; PWD=S3cret-pw", "DSN=app; UID=bob; PWD=[REDACTED]"},
      {"odbc first item", "pwd=S3cret-pw;uid=bob", "pwd=[REDACTED];uid=bob"},
      {"odbc braced", "Uid=bob;Pwd={a;b}}c};Server=x", "Uid=bob;Pwd={[REDACTED]};Server=x"},
      {"ado braced password", "Server=x;Password={p;w};", "Server=x;Password={[REDACTED]};"},
      {"odbc pass", "Server=x;Uid=bob;Pass=S3cret-pw;", "Server=x;Uid=bob;Pass=[REDACTED];"},
      {"odbc in a quoted attribute", "<add connectionString=\"Dsn=a;Uid=b;Pwd=S3cret-pw\"/>",
       "<add connectionString=\"Dsn=a;Uid=b;Pwd=[REDACTED]\"/>"},
      {"working directory kept", "PWD=/home/bob/repo\nOLDPWD=/home/bob\n", "PWD=/home/bob/repo\nOLDPWD=/home/bob\n"},
      {"working directory before a command kept", "PWD=/tmp; ls", "PWD=/tmp; ls"},
      {"working directory after a command kept", "cd /x; PWD=/y; ls", "cd /x; PWD=/y; ls"},
      {"shell assignments kept", "PWD=/home/x;OLDPWD=/", "PWD=/home/x;OLDPWD=/"},
      {"odbc spaced", "Uid=bob; Pwd = abc def ;", "Uid=bob; Pwd = [REDACTED] ;"},
      {"ado quoted password", "Server=x;Password='p;w';Database=y", "Server=x;Password='[REDACTED]';Database=y"},
      {"ado password with blanks", "Server=x;Password=my pass word;Database=y",
       "Server=x;Password=[REDACTED];Database=y"},
      {"password at the end of a quoted list", "\"Server=x;User Id=sa;Password=p w\"",
       "\"Server=x;User Id=sa;Password=[REDACTED]\""},
      {"pwd in prose kept", "run pwd=here to see", "run pwd=here to see"},
      // Login commands given the password on their line.
      {"docker login -p", "docker login -u bob -p S3cret-pw registry.example.com",
       "docker login -u bob -p [REDACTED] registry.example.com"},
      {"docker login attached", "docker login -u bob -pS3cret-pw r.example.com",
       "docker login -u bob -p[REDACTED] r.example.com"},
      {"docker login -p=", "docker login -p=S3cret-pw", "docker login -p=[REDACTED]"},
      {"docker login quoted", "sudo docker login -p 'a b' r", "sudo docker login -p '[REDACTED]' r"},
      {"docker login --password", "docker login --password S3cret-pw r", "docker login --password [REDACTED] r"},
      {"docker login --password=", "docker login --password=S3cret-pw r", "docker login --password=[REDACTED] r"},
      {"podman login", "podman login -u bob -p S3cret-pw quay.io", "podman login -u bob -p [REDACTED] quay.io"},
      {"buildah login by path", "/usr/bin/buildah login -p S3cret-pw r", "/usr/bin/buildah login -p [REDACTED] r"},
      {"helm registry login", "helm registry login r.io -u bob -p S3cret-pw",
       "helm registry login r.io -u bob -p [REDACTED]"},
      {"azure login", "az login --service-principal -u app-id -p S3cret-pw --tenant t",
       "az login --service-principal -u app-id -p [REDACTED] --tenant t"},
      {"openshift login", "oc login https://api.x:6443 -u bob -p S3cret-pw",
       "oc login https://api.x:6443 -u bob -p [REDACTED]"},
      {"docker run port kept", "docker run -p 8080:80 nginx", "docker run -p 8080:80 nginx"},
      {"port after a login kept", "docker login r && docker run -p 80:80 img",
       "docker login r && docker run -p 80:80 img"},
      {"password from standard input kept", "docker login -u bob --password-stdin r",
       "docker login -u bob --password-stdin r"},
      {"login of another program kept", "ssh login -p 2222 host", "ssh login -p 2222 host"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redact_secrets(c.input), c.expected);
    EXPECT_EQ(find_secrets(c.input, nullptr), find_rule_secrets_bytewise(c.input));
  }
}

// Stores, headers, URLs and clients' options that carry a secret in a shape of
// their own, and the near misses of each that stay as they are.
TEST(RedactSecrets, StoreShapesHeadersUrlsAndClientPasswords) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const std::string webhook_token = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
  const Case kCases[] = {
      // Token formats.
      {"webhook signing secret", "WH=whsec_MfKQ9r8GKYqrTwjUPD8ILPZIo2LaLaSw\n", "WH=[REDACTED]\n"},
      {"supabase", "sbp_0123456789abcdef0123456789abcdef01234567 ", "[REDACTED] "},
      {"doppler service", "dp.st.prd.abcdefghijklmnopqrstuvwxyz0123456789ABCD", "[REDACTED]"},
      {"doppler cli", "(dp.ct.abcdefghijklmnopqrstuvwxyz0123456789ABCD)", "([REDACTED])"},
      {"vault short", "token hvs.CAESIJ1k2l3m4n5o6p7q8r9s0t\n", "token [REDACTED]\n"},
      {"age key", "# public key: age1x\nAGE-SECRET-KEY-1" + std::string(58, 'Q') + "\n",
       "# public key: age1x\n[REDACTED]\n"},
      {"atlassian", "ATATT3xFfGF0a1b2c3d4e5f6g7h8i9j0k1l2m3n4o5p6=0A1B2C3D", "[REDACTED]"},
      {"discord webhook", "https://discordapp.com/api/webhooks/1234567890/" + webhook_token, "https://[REDACTED]"},
      {"discord canary webhook", "https://canary.discord.com/api/webhooks/1/" + webhook_token + "?wait=true",
       "https://canary.[REDACTED]?wait=true"},
      {"telegram bot url", "curl https://api.telegram.org/bot7012345678:AAF1b2c3d4e5f6g7h8i9j0kLmNoPqRsTuVw/getMe",
       "curl https://api.telegram.org/bot7012345678:[REDACTED]/getMe"},
      {"short vault word kept", "hvs.short and whsec_x", "hvs.short and whsec_x"},
      {"doppler config name kept", "dp.st.config", "dp.st.config"},
      {"robot kept", "robot12345:" + std::string(40, 'a'), "robot12345:" + std::string(40, 'a')},
      {"short bot token kept", "/bot12345:short/x", "/bot12345:short/x"},
      {"webhook without a token kept", "discord.com/api/webhooks/123", "discord.com/api/webhooks/123"},
      {"atlassian prefix in prose kept", "ATATT3 is a prefix", "ATATT3 is a prefix"},
      // SSH2 key files.
      {"ssh2 key",
       "x\n---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\nSubject: bob\nP2/56wAAAi4AAAA3\n"
       "---- END SSH2 ENCRYPTED PRIVATE KEY ----\nafter\n",
       "x\n[REDACTED]after\n"},
      {"ssh2 key cut off", "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\nP2/56w", "[REDACTED]"},
      {"ssh2 public key kept", "---- BEGIN SSH2 PUBLIC KEY ----\nAAAAB3Nza\n---- END SSH2 PUBLIC KEY ----\n",
       "---- BEGIN SSH2 PUBLIC KEY ----\nAAAAB3Nza\n---- END SSH2 PUBLIC KEY ----\n"},
      // YAML block scalars, anchors and tags.
      {"yaml folded", "auth:\n  token: >\n    line-one\n    line-two\n  user: bob\n",
       "auth:\n  token: >\n    [REDACTED]\n  user: bob\n"},
      {"yaml kept lines and comment", "key_pass: |+ # note\n  abc\n\n  def\n\nnext: 1\n",
       "key_pass: |+ # note\n  [REDACTED]\n\nnext: 1\n"},
      {"yaml list item block", "- password: |-\n    S3cret-pw\n- user: bob\n",
       "- password: |-\n    [REDACTED]\n- user: bob\n"},
      {"yaml block crlf", "secret: |\r\n  S3cret-pw\r\nx: 1\r\n", "secret: |\r\n  [REDACTED]\r\nx: 1\r\n"},
      {"yaml anchor", "token: &tok S3cret-pw\nother: *tok\n", "token: &tok [REDACTED]\nother: *tok\n"},
      {"yaml tag", "password: !!str 12345678\n", "password: !!str [REDACTED]\n"},
      {"yaml anchored block", "password: &pw |\n  S3cret-pw\n", "password: &pw |\n  [REDACTED]\n"},
      {"yaml block of another key kept", "description: |\n  A password manager\nname: x\n",
       "description: |\n  A password manager\nname: x\n"},
      {"yaml empty block kept", "password: |\nnext: 1\n", "password: |\nnext: 1\n"},
      {"yaml anchor of a mapping kept", "secrets: &s\n  name: x\n", "secrets: &s\n  name: x\n"},
      // Multi-line strings.
      {"toml literal multi-line", "secret = '''\nline1\nline2'''\n", "secret = '''\n[REDACTED]'''\n"},
      {"toml basic multi-line one line", "api_key = \"\"\"abc\"\"\"", "api_key = \"\"\"[REDACTED]\"\"\""},
      {"multi-line of another key kept", "description = \"\"\"\ntext\"\"\"\n", "description = \"\"\"\ntext\"\"\"\n"},
      {"empty multi-line kept", "password = \"\"\"\"\"\"\n", "password = \"\"\"\"\"\"\n"},
      // Keys and values separated by blanks, alone on their line.
      {"properties blank", "spring.datasource.password   S3cret-pw\r\n", "spring.datasource.password   [REDACTED]\r\n"},
      {"properties after other lines", "db.user bob\ndb.password S3cret-pw\n", "db.user bob\ndb.password [REDACTED]\n"},
      {"properties quoted", "  signing.keyPassword 'p w'\n", "  signing.keyPassword '[REDACTED]'\n"},
      {"gradle", "    release {\n        keyPassword \"S3cret-pw\"\n    }\n",
       "    release {\n        keyPassword \"[REDACTED]\"\n    }\n"},
      {"prose kept", "Password reset required\n", "Password reset required\n"},
      {"dotted key in prose kept", "db.password is stored in vault\n", "db.password is stored in vault\n"},
      {"undotted unquoted kept", "Password hunter2\n", "Password hunter2\n"},
      {"gradle call kept", "storePassword System.getenv('STORE_PW')\n", "storePassword System.getenv('STORE_PW')\n"},
      {"quoted word before more text kept", "password \"x\" is wrong\n", "password \"x\" is wrong\n"},
      // .pgpass lines.
      {"pgpass escaped colon", "localhost:5432:*:postgres:p:w\\:x\n", "localhost:5432:*:postgres:[REDACTED]\n"},
      {"pgpass wildcards", "a\n*:*:*:bob:S3cret-pw", "a\n*:*:*:bob:[REDACTED]"},
      {"pgpass address", "10.0.0.5:6432:app:svc:S3cret-pw\r\n", "10.0.0.5:6432:app:svc:[REDACTED]\r\n"},
      {"times kept", "12:30:45:00:01\n", "12:30:45:00:01\n"},
      {"mac address kept", "aa:bb:cc:dd:ee:ff\n", "aa:bb:cc:dd:ee:ff\n"},
      {"empty pgpass password kept", "host:5432:db:user:\n", "host:5432:db:user:\n"},
      {"host and port kept", "web:8080\n", "web:8080\n"},
      // Values named by another member or block.
      {"terraform default", "variable \"api_token\" {\n  type = string\n  default = \"S3cret-pw\"\n}\n",
       "variable \"api_token\" {\n  type = string\n  default = \"[REDACTED]\"\n}\n"},
      {"terraform nested type",
       "variable \"db_password\" {\n  type = object({ a = string })\n  default = \"S3cret-pw\"\n}",
       "variable \"db_password\" {\n  type = object({ a = string })\n  default = \"[REDACTED]\"\n}"},
      {"terraform default of another variable kept", "variable \"region\" {\n  default = \"eu-west-1\"\n}\n",
       "variable \"region\" {\n  default = \"eu-west-1\"\n}\n"},
      {"terraform default after a closed secret kept",
       "variable \"db_password\" {\n}\nlocals {\n  default = \"eu\"\n}\n",
       "variable \"db_password\" {\n}\nlocals {\n  default = \"eu\"\n}\n"},
      {"json name value", "{\"Name\": \"API_TOKEN\", \"Value\": \"S3cret-pw\"}",
       "{\"Name\": \"API_TOKEN\", \"Value\": \"[REDACTED]\"}"},
      {"json key value", "{\"key\":\"ApiSecret\",\"value\":\"S3cret-pw\"}",
       "{\"key\":\"ApiSecret\",\"value\":\"[REDACTED]\"}"},
      {"ecs environment",
       "[{\"name\": \"HOST\", \"value\": \"db1\"}, {\"name\": \"DB_PASS\", \"value\": \"S3cret-pw\"}]",
       "[{\"name\": \"HOST\", \"value\": \"db1\"}, {\"name\": \"DB_PASS\", \"value\": \"[REDACTED]\"}]"},
      {"kubernetes env", "env:\n  - name: DB_PASSWORD\n    value: S3cret-pw\n  - name: HOST\n    value: db1\n",
       "env:\n  - name: DB_PASSWORD\n    value: [REDACTED]\n  - name: HOST\n    value: db1\n"},
      {"value of another name kept", "{\"name\":\"color\",\"value\":\"blue1\"}",
       "{\"name\":\"color\",\"value\":\"blue1\"}"},
      {"value in the next object kept", "[{\"name\":\"DB_PASSWORD\",\"valueFrom\":\"arn\"},{\"value\":\"db1\"}]",
       "[{\"name\":\"DB_PASSWORD\",\"valueFrom\":\"arn\"},{\"value\":\"db1\"}]"},
      {"value of the next list item kept", "- name: API_KEY\n  valueFrom: x\n- value: db1\n",
       "- name: API_KEY\n  valueFrom: x\n- value: db1\n"},
      {"hadoop property", "<property>\n  <name>fs.s3a.secret.key</name>\n  <value>S3cret-pw</value>\n</property>",
       "<property>\n  <name>fs.s3a.secret.key</name>\n  <value>[REDACTED]</value>\n</property>"},
      {"xml key and value", "<key>ApiToken</key><value>S3cret-pw</value>",
       "<key>ApiToken</key><value>[REDACTED]</value>"},
      {"hadoop property of another name kept", "<name>fs.defaultFS</name>\n<value>hdfs://nn:8020</value>",
       "<name>fs.defaultFS</name>\n<value>hdfs://nn:8020</value>"},
      {"xml value after other text kept", "<name>api.token</name><description>d</description><value>v1</value>",
       "<name>api.token</name><description>d</description><value>v1</value>"},
      // Wi-Fi keys.
      {"wpa psk hex", "network={\n  ssid=\"cafe\"\n  psk=0123456789abcdef\n}\n",
       "network={\n  ssid=\"cafe\"\n  psk=[REDACTED]\n}\n"},
      {"networkmanager psk", "[wifi-security]\nkey-mgmt=wpa-psk\npsk=S3cret-pw\n",
       "[wifi-security]\nkey-mgmt=wpa-psk\npsk=[REDACTED]\n"},
      // HTTP headers and signed URLs.
      {"cookie header", "curl -H 'Cookie: sid=S3cret-pw; theme=dark' https://x",
       "curl -H 'Cookie: sid=[REDACTED]' https://x"},
      {"set-cookie header", "Set-Cookie: session=S3cret-pw; Path=/; HttpOnly\r\n",
       "Set-Cookie: session=[REDACTED]; Path=/; HttpOnly\r\n"},
      {"cookie setting kept", "cookie: false\ncookies: 3\n", "cookie: false\ncookies: 3\n"},
      {"digest authorization",
       "Authorization: Digest username=\"bob\", nonce=\"n\", response=\"6629fae4\"\r\nHost: x\r\n",
       "Authorization: Digest [REDACTED]\r\nHost: x\r\n"},
      {"azure sas", "https://a.blob.core.windows.net/c?sv=2022-11-02&sp=r&sig=AbC%2Bd%3D&se=2030",
       "https://a.blob.core.windows.net/c?sv=2022-11-02&sp=r&sig=[REDACTED]&se=2030"},
      {"s3 presigned", "https://b.s3.amazonaws.com/k?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Signature=abcdef0123 x",
       "https://b.s3.amazonaws.com/k?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Signature=[REDACTED] x"},
      {"sig variable kept", "sig=$(sign f); signal=on", "sig=$(sign f); signal=on"},
      {"signal query kept", "https://x/?signal=on&sign=1", "https://x/?signal=on&sign=1"},
      // Clients that take a password as an option.
      {"redis-cli quoted", "redis-cli -a 'p w' --no-auth-warning", "redis-cli -a '[REDACTED]' --no-auth-warning"},
      {"valkey-cli", "valkey-cli -h h -a S3cret-pw get k", "valkey-cli -h h -a [REDACTED] get k"},
      {"redis-cli port kept", "redis-cli -p 6380 -a", "redis-cli -p 6380 -a"},
      {"sqlcmd attached", "sqlcmd -S db -U sa -PS3cret-pw -Q 'select 1'",
       "sqlcmd -S db -U sa -P[REDACTED] -Q 'select 1'"},
      {"bcp", "bcp t out f.dat -S db -U sa -P S3cret-pw -c", "bcp t out f.dat -S db -U sa -P [REDACTED] -c"},
      {"zip encrypt", "zip -e -P S3cret-pw a.zip f", "zip -e -P [REDACTED] a.zip f"},
      {"unzip attached", "cd x && unzip -PS3cret-pw a.zip", "cd x && unzip -P[REDACTED] a.zip"},
      {"zip recursive kept", "zip -r out.zip dir", "zip -r out.zip dir"},
      {"unzip to a pipe kept", "unzip -p archive.zip f.txt", "unzip -p archive.zip f.txt"},
      {"7z add", "7z a -pS3cret-pw -mhe=on a.7z dir", "7z a -p[REDACTED] -mhe=on a.7z dir"},
      {"7z asks kept", "7za x -p a.7z", "7za x -p a.7z"},
      {"ipmitool attached", "ipmitool -H bmc -U admin -PS3cret-pw chassis status",
       "ipmitool -H bmc -U admin -P[REDACTED] chassis status"},
      {"ipmitool port kept", "ipmitool -p 623 -H bmc sensor", "ipmitool -p 623 -H bmc sensor"},
      {"ldapwhoami attached", "ldapwhoami -x -D cn=a -wS3cret-pw", "ldapwhoami -x -D cn=a -w[REDACTED]"},
      {"ldappasswd old and new", "ldappasswd -x -D cn=a -w Old-pw1 -s New-pw2 uid=b",
       "ldappasswd -x -D cn=a -w [REDACTED] -s [REDACTED] uid=b"},
      {"ldapsearch port kept", "ldapsearch -p 389 -x -s sub -b dc=x", "ldapsearch -p 389 -x -s sub -b dc=x"},
      {"jarsigner", "jarsigner -keystore k.jks -storepass S3cret-pw -keypass K3y-pw app.jar alias",
       "jarsigner -keystore k.jks -storepass [REDACTED] -keypass [REDACTED] app.jar alias"},
      {"keytool new password", "keytool -storepasswd -new N3w-pw -keystore k.jks -storepass Old-pw1",
       "keytool -storepasswd -new [REDACTED] -keystore k.jks -storepass [REDACTED]"},
      {"keytool from the environment kept", "keytool -list -v -storepass:env STOREPASS",
       "keytool -list -v -storepass:env STOREPASS"},
      {"lftp quoted", "lftp -u 'bob,S3cret-pw' ftp://h", "lftp -u 'bob,[REDACTED]' ftp://h"},
      {"lftp user only kept", "lftp -u bob ftp://h", "lftp -u bob ftp://h"},
      {"smbclient --user=", "smbclient -L srv --user=bob%S3cret-pw", "smbclient -L srv --user=bob%[REDACTED]"},
      {"rpcclient domain user", "rpcclient -U 'DOM\\bob%S3cret-pw' srv", "rpcclient -U 'DOM\\bob%[REDACTED]' srv"},
      {"smbclient user only kept", "smbclient //srv/share -U bob", "smbclient //srv/share -U bob"},
      {"gh secret -b", "gh secret set TOKEN -b S3cret-pw --repo o/r", "gh secret set TOKEN -b [REDACTED] --repo o/r"},
      {"gh secret --body=", "gh secret set TOKEN --body=S3cret-pw", "gh secret set TOKEN --body=[REDACTED]"},
      {"gh issue body kept", "gh issue create --body 'fix it'; gh pr create -b text",
       "gh issue create --body 'fix it'; gh pr create -b text"},
      {"curl oauth2 bearer=", "curl --oauth2-bearer=S3cret-pw https://x", "curl --oauth2-bearer=[REDACTED] https://x"},
      {"curl oauth2 bearer quoted", "curl --oauth2-bearer 'a b' x", "curl --oauth2-bearer '[REDACTED]' x"},
      {"htpasswd create", "htpasswd -bc .htpasswd bob S3cret-pw", "htpasswd -bc .htpasswd bob [REDACTED]"},
      {"htpasswd to standard output", "htpasswd -nbB bob 'p w'", "htpasswd -nbB bob '[REDACTED]'"},
      {"htpasswd cost", "sudo htpasswd -b -C 12 f bob S3cret-pw", "sudo htpasswd -b -C 12 f bob [REDACTED]"},
      {"htpasswd asks kept", "htpasswd -c .htpasswd bob", "htpasswd -c .htpasswd bob"},
      {"htpasswd delete kept", "htpasswd -D .htpasswd bob", "htpasswd -D .htpasswd bob"},
      {"chpasswd printf", "printf 'alice:S3cret-pw\\n' | sudo chpasswd", "printf 'alice:[REDACTED]' | sudo chpasswd"},
      {"chpasswd here-string", "chpasswd <<< \"bob:S3cret-pw\"", "chpasswd <<< \"bob:[REDACTED]\""},
      {"chpasswd here-document", "chpasswd <<'EOF'\nbob:S3cret-pw\nann:An0ther-pw\nEOF\nls\n",
       "chpasswd <<'EOF'\nbob:[REDACTED]\nEOF\nls\n"},
      {"chpasswd indented here-document", "\tchpasswd <<-END\n\tbob:S3cret-pw\n\tEND\n",
       "\tchpasswd <<-END\n\tbob:[REDACTED]\n\tEND\n"},
      {"chpasswd here-document without passwords kept", "chpasswd <<EOF\nEOF\n", "chpasswd <<EOF\nEOF\n"},
      {"chpasswd from a file kept", "cat users.txt | chpasswd", "cat users.txt | chpasswd"},
      {"chpasswd log name kept", "echo 'at 10:30' | tee chpasswd.log", "echo 'at 10:30' | tee chpasswd.log"},
      {"aws configure dotted", "aws configure set default.aws_secret_access_key S3cret-pw",
       "aws configure set default.aws_secret_access_key [REDACTED]"},
      {"aws configure session token", "aws configure set aws_session_token S3cret-pw --profile dev",
       "aws configure set aws_session_token [REDACTED] --profile dev"},
      {"aws configure region kept", "aws configure set region eu-west-1", "aws configure set region eu-west-1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redact_secrets(c.input), c.expected);
    EXPECT_EQ(find_secrets(c.input, nullptr), find_rule_secrets_bytewise(c.input));
  }
}

// Password lines of client configurations, key blocks and tokens whose
// issuers print them bare; each beside near misses that keep every byte.
TEST(RedactSecrets, ClientPasswordLinesStaticKeysAndBareTokens) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const std::string bot = "AAF1b2c3d4e5f6g7h8i9j0kLmNoPqRs_-Vw";  // 35 after the colon
  const std::string hex32 = "0123456789abcdef0123456789abcdef";
  const std::string static_key =
      "-----BEGIN OpenVPN Static key V1-----\n" + hex32 + "\n" + hex32 + "\n-----END OpenVPN Static key V1-----\n";
  const Case kCases[] = {
      // Names ending in PWD, but not the shell's working directories.
      {"mysql env", "MYSQL_PWD=S3cret-pw\n", "MYSQL_PWD=[REDACTED]\n"},
      {"exported db pwd", "export DB_PWD=\"S3cret pw\"\n", "export DB_PWD=\"[REDACTED]\"\n"},
      {"joined pwd", "DBPWD=S3cret-pw", "DBPWD=[REDACTED]"},
      {"camel pwd", "dbPwd: S3cret-pw\n", "dbPwd: [REDACTED]\n"},
      {"shell pwd kept", "PWD=/home/bob\n", "PWD=/home/bob\n"},
      {"shell lines kept", "cd /x; PWD=/y; OLDPWD=/z\n", "cd /x; PWD=/y; OLDPWD=/z\n"},
      {"pwd command kept", "$ pwd\n/home/bob\n", "$ pwd\n/home/bob\n"},
      // LDAP clients and servers: a key, blanks and the password.
      {"nslcd bindpw", "binddn cn=app,dc=example,dc=org\nbindpw S3cret-pw\n",
       "binddn cn=app,dc=example,dc=org\nbindpw [REDACTED]\n"},
      {"bindpw first line with blanks", "  bindpw\tS3cret pw  \r\nuri ldap://x\n",
       "  bindpw\t[REDACTED]  \r\nuri ldap://x\n"},
      {"slapd rootpw", "suffix \"dc=x\"\nrootpw {SSHA}abcdEFGH1234\n", "suffix \"dc=x\"\nrootpw [REDACTED]\n"},
      {"pam_ldap bindpasswd quoted", "BINDPASSWD \"S3cret pw\"\n", "BINDPASSWD \"[REDACTED]\"\n"},
      {"bindpw in prose kept", "set the bindpw option below\n", "set the bindpw option below\n"},
      {"bindpw alone kept", "bindpw\n", "bindpw\n"},
      {"binddn kept", "binddn cn=admin,dc=example\n", "binddn cn=admin,dc=example\n"},
      // curl's configuration file: the password after the user name's colon.
      {"curlrc quoted", "url = \"https://x\"\nuser = \"bob:S3cret pw\"\n",
       "url = \"https://x\"\nuser = \"bob:[REDACTED]\"\n"},
      {"curlrc spaced", "user bob:S3cret-pw\n", "user bob:[REDACTED]\n"},
      {"curlrc option", "--user bob:S3cret-pw\n", "--user bob:[REDACTED]\n"},
      {"curlrc proxy user", "proxy-user=\"p:S3cret\"\n", "proxy-user=\"p:[REDACTED]\"\n"},
      {"curlrc user alone kept", "user = \"bob\"\n", "user = \"bob\"\n"},
      {"msmtp user kept", "account a\nuser bob\n", "account a\nuser bob\n"},
      {"user name key kept", "username: bob:x\n", "username: bob:x\n"},
      {"user log line kept", "user bob:x logged in\n", "user bob:x logged in\n"},
      {"curlrc quoted then blanks", "user = \"bob:S3cret pw\"  \r\n", "user = \"bob:[REDACTED]\"  \r\n"},
      // ipsec.secrets: the quoted secret after the kind.
      {"ipsec psk", ": PSK \"S3cret pw\"\n", ": PSK \"[REDACTED]\"\n"},
      {"ipsec eap", "carol@example.org : EAP \"Carol123\"\n", "carol@example.org : EAP \"[REDACTED]\"\n"},
      {"ipsec xauth", "john : XAUTH \"S3cret\"\n", "john : XAUTH \"[REDACTED]\"\n"},
      {"ipsec rsa passphrase", ": RSA moonKey.pem \"S3cret\"\n", ": RSA moonKey.pem \"[REDACTED]\"\n"},
      {"ipsec rsa file kept", ": RSA moonKey.pem\n", ": RSA moonKey.pem\n"},
      {"psk prose kept", "Note: PSK mode is off\n", "Note: PSK mode is off\n"},
      // OpenVPN's shared key file, blanked as private keys are.
      {"openvpn static key", "#\n# 2048 bit OpenVPN static key\n#\n" + static_key + "tail\n",
       "#\n# 2048 bit OpenVPN static key\n#\n[REDACTED]tail\n"},
      {"openvpn static key cut off", "-----BEGIN OpenVPN Static key V1-----\n" + hex32 + "\n", "[REDACTED]"},
      // Tokens printed on their own.
      {"google access token", "token ya29.a0AfH6SMBx1y2z3ABCDEFGHIJ-_KLM\n", "token [REDACTED]\n"},
      {"google prefix alone kept", "ya29.short", "ya29.short"},
      {"shopify", "shpat_" + hex32 + " x", "[REDACTED] x"},
      {"shopify shared secret", "shpss_" + hex32, "[REDACTED]"},
      {"shopify short kept", "shpat_" + hex32.substr(1), "shpat_" + hex32.substr(1)},
      {"digitalocean", "dop_v1_" + hex32 + hex32 + "\n", "[REDACTED]\n"},
      {"digitalocean oauth", "doo_v1_" + hex32 + hex32, "[REDACTED]"},
      {"atlassian short", "ATATT3xFfGF0T1bD2cE3fG4hI5jK6lM7", "[REDACTED]"},
      {"mailgun", "api:key-3ax6xnjp29jd6fds4gc373sgvjxteol0\n", "api:[REDACTED]\n"},
      {"mailgun hex", "MG key-" + hex32, "MG [REDACTED]"},
      {"key-value prose kept", "a key-value store", "a key-value store"},
      {"key- letters kept", "key-abcdefghijklmnopqrstuvwxyzabcdef", "key-abcdefghijklmnopqrstuvwxyzabcdef"},
      {"key- longer kept", "key-" + hex32 + "0", "key-" + hex32 + "0"},
      {"key- name kept", "key-" + hex32 + "-rotation", "key-" + hex32 + "-rotation"},
      {"pypi bare", "pypi-AgEIcHlwaS5vcmcCJDEyMzQ1Njc4\n", "[REDACTED]\n"},
      {"telegram bare", "TOKEN 7012345678:" + bot + "\n", "TOKEN 7012345678:[REDACTED]\n"},
      {"telegram eight digits", "(12345678:" + bot + ")", "(12345678:[REDACTED])"},
      {"telegram one short kept", "7012345678:" + bot.substr(1), "7012345678:" + bot.substr(1)},
      {"telegram one long kept", "7012345678:" + bot + "x", "7012345678:" + bot + "x"},
      {"telegram seven digits kept", "1234567:" + bot, "1234567:" + bot},
      {"telegram in a word kept", "x12345678:" + bot, "x12345678:" + bot},
      {"times kept", "at 12:30:45 and 10:30:AA", "at 12:30:45 and 10:30:AA"},
      {"mac kept", "ether 00:1A:AA:3C:4D:5E\n", "ether 00:1A:AA:3C:4D:5E\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redact_secrets(c.input), c.expected);
    EXPECT_EQ(find_secrets(c.input, nullptr), find_rule_secrets_bytewise(c.input));
  }
}

TEST(RedactSecrets, PairScanFindsWhatEveryByteScanFinds) {
  // Every token prefix, the key prefixes, the openings of the other rules, and
  // near misses of each: cut short (to two bytes too), or with a changed last byte.
  const std::vector<std::string> prefixes = {
      "ASIA",
      "ABIA",
      "ACCA",
      "A3T",
      "ghp_",
      "gho_",
      "ghu_",
      "ghs_",
      "ghr_",
      "github_pat_",
      "glpat-",
      "gldt-",
      "glrt-",
      "glft-",
      "glsoat-",
      "glffct-",
      "glcbt-",
      "glimt-",
      "glagent-",
      "gloas-",
      "glptt-",
      "GR1348941",
      "xoxb-",
      "xoxp-",
      "xoxa-",
      "xoxr-",
      "xoxs-",
      "xoxo-",
      "xoxe-",
      "xoxe.",
      "xapp-",
      "hooks.slack.com/",
      "AIza",
      "npm_",
      "pypi-AgEIcHlwaS5vcmc",
      "hf_",
      "api_org_",
      "sk_live_",
      "sk_test_",
      "sk_prod_",
      "rk_live_",
      "rk_test_",
      "rk_prod_",
      "dop_v1_",
      "doo_v1_",
      "dor_v1_",
      "shpat_",
      "shpca_",
      "shppa_",
      "shpss_",
      "SG.",
      "xkeysib-",
      "dapi",
      "lin_api_",
      "PMAK-",
      "pul-",
      "pnu_",
      "rdme_",
      "rubygems_",
      "sntryu_",
      "sntrys_",
      "glc_",
      "glsa_",
      "hvs.",
      "hvb.",
      "dp.pt.",
      "ops_eyJ",
      "AGE-SECRET-KEY-1",
      "sq0atp-",
      "sq0csp-",
      "EAAA",
      "EAAC",
      "EAAM",
      "pscale_tkn_",
      "pscale_oauth_",
      "pscale_pw_",
      "tk-us-",
      "shippo_live_",
      "shippo_test_",
      "LTAI",
      "EZAK",
      "EZTK",
      "dt0c01.",
      "FLWSECK_TEST-",
      "FLWSECK-",
      "duffel_test_",
      "duffel_live_",
      "fio-u-",
      "ATATT3",
      "SK",
      "ico-",
      "sm_aat_",
      "sm_pat_",
      "sm_sat_",
      "sgp_",
      "sk-",
      "AKIA",
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3OD",
      "-----BEGIN RSA PRIVATE KEY-----\n",
      "-----END RSA PRIVATE KEY-----\n",
      "-----BEGIN PGP PRIVATE KEY BLOCK-----\n",
      "-----BEGIN CERTIFICATE-----\n",
      "--password ",
      "--api-token '",
      "--sort-key ",
      "PASSWORD=",
      "api_key: ",
      "\"secret\": \"",
      "\\\"token\\\":\\\"",
      "token := ",
      "db_pass = ",
      "https://user:",
      "Authorization: Bearer ",
      "Private-Lines: 2\n",
      "\nPrivate-MAC: ",
      "define('DB_PASSWORD', '",
      "$c['password'] = '",
      "'token' => '",
      ";Pwd=",
      "Pwd={",
      "docker login -p ",
      "whsec_",
      "sbp_",
      "dp.st.",
      "discord.com/api/webhooks/",
      "/bot123456789:",
      "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\n",
      "password: |\n  ",
      "token: &a ",
      "secret = '''",
      "\ndb.password ",
      "\nstorePassword '",
      "\nhost:5432:db:user:",
      "{\"name\":\"API_KEY\",\"value\":\"",
      "variable \"db_password\" {\n  default = \"",
      "psk=",
      "Cookie: a=",
      "Authorization: Digest ",
      "?sig=",
      "redis-cli -a ",
      "7z x -p",
      "smbclient -U bob%",
      "htpasswd -b f u ",
      "echo 'u:",
      "' | chpasswd ",
      "aws configure set aws_secret_access_key ",
      "ya29.",
      "key-",
      "MYSQL_PWD=",
      "\nbindpw ",
      "\nuser = \"bob:",
      "\nuser bob:",
      ": PSK \"",
      ": RSA k.pem \"",
      "12345678:AA",
      "-----BEGIN OpenVPN Static key V1-----\n",
      "-----END OpenVPN Static key V1-----\n",
  };
  std::vector<std::string> pieces;
  for (const auto& prefix : prefixes) {
    pieces.push_back(prefix);
    pieces.push_back(prefix.substr(0, prefix.size() - 1));
    pieces.push_back(prefix.substr(0, prefix.size() - 1) + "~");
    pieces.push_back(prefix.substr(0, 2));
  }
  const std::vector<std::string> fillers = {
      " ",
      "\n",
      "\r\n",
      "\t",
      "=",
      ":",
      "-",
      "--",
      "'",
      "\"",
      "\\\"",
      "@",
      ".",
      "/",
      "_",
      "\\n",
      "é",
      "€",
      "😀",
      "\xc3",
      "\xe2\x82",
      "\xf0\x9f\x98",
      "\x80",
      "\xff",
      std::string(1, '\0'),
      "line of text ",
      "x",
      "A",
      "s",
  };
  const std::string body_chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.=+/";

  std::mt19937 random(20261217);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  const auto body = [&] {
    // Around each rule's least length, and sometimes far beyond it.
    std::string out(pick(3) == 0 ? pick(300) : pick(100), 'a');
    const bool one_class = pick(2) == 0;
    const char single = body_chars[pick(body_chars.size())];
    for (char& c : out)
      c = one_class ? (pick(4) == 0 ? single : "0123456789abcdef"[pick(16)]) : body_chars[pick(body_chars.size())];
    return out;
  };

  std::vector<std::string> texts;
  for (const auto& piece : pieces) {
    // Alone, at the start and at the end of the text, and right after a word.
    texts.push_back(piece + body());
    texts.push_back("text " + piece + body());
    texts.push_back("word" + piece + body() + " tail");
  }
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::size_t parts = 1 + pick(12);
    for (std::size_t i = 0; i < parts; ++i) {
      switch (pick(3)) {
        case 0:
          text += pieces[pick(pieces.size())] + body();  // patterns may stand back to back
          break;
        case 1:
          text += fillers[pick(fillers.size())];
          break;
        default:
          text += body();
      }
    }
    texts.push_back(text);
  }
  // Every cut of a few texts: secrets split at either end, UTF-8 split. The
  // texts are the last random ones, not the cuts pushed meanwhile.
  const std::size_t random_end = texts.size();
  for (std::size_t i = 0; i < 40; ++i) {
    const std::string text = texts[random_end - 1 - i];
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      texts.push_back(text.substr(0, cut));
      texts.push_back(text.substr(cut));
    }
  }

  std::size_t with_secrets = 0;
  for (const auto& text : texts) {
    const std::vector<SecretSpan> expected = find_rule_secrets_bytewise(text);
    const std::vector<SecretSpan> found = find_secrets(text);
    if (found != expected) {
      ADD_FAILURE() << "text: " << json(common::utf8_lossy(text)).dump() << "\nfound " << found.size()
                    << " spans, expected " << expected.size();
    }
    if (!expected.empty()) ++with_secrets;
  }
  // The cases must exercise the rules, not only plain text.
  EXPECT_GT(with_secrets, texts.size() / 8);
}

TEST(RedactedWindow, NoWindowShowsAPieceOfASecret) {
  struct Case {
    const char* name;
    std::string text;
    std::string secret;  // no 4 bytes of it may show
  };
  const std::string token = "ghp_" + std::string("Zq9wE3rT5yU7iO1pA2sD4fG6hJ8kL0zX3cV5");
  const Case kCases[] = {
      {"token", "$ echo x\r\n" + token + "\r\n$ ", token.substr(4)},
      {"value after its name", "# app.conf\nAPI_TOKEN=Zq9wE3rT5yU7\nport=80\n", "Zq9wE3rT5yU7"},
      {"key body", "keys:\n" + kKeyBlock + "end\n", "MIIEowIBAAKCAQEAx1y2z\nQm9keSBvZiB0aGUga2V5"},
      {"ini value", "[p]\naws_secret_access_key = wJalrXUtnFEMI/K7MDENG\n", "wJalrXUtnFEMI/K7MDENG"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<SecretSpan> spans = find_secrets(c.text);
    ASSERT_FALSE(spans.empty());
    const std::string whole = redacted_window(c.text, spans, 0, c.text.size());
    EXPECT_EQ(whole, redact_secrets(c.text));
    for (std::size_t begin = 0; begin < c.text.size(); ++begin) {
      for (const std::size_t size : {1, 2, 3, 5, 8, 13, 40}) {
        const std::string window = redacted_window(c.text, spans, begin, begin + size);
        for (std::size_t at = 0; at + 4 <= c.secret.size(); ++at) {
          ASSERT_EQ(window.find(c.secret.substr(at, 4)), std::string::npos)
              << "window " << begin << "+" << size << ": " << window;
        }
      }
    }
    // Windows that miss every secret are the text itself.
    EXPECT_EQ(redacted_window(c.text, spans, 0, spans.front().begin), c.text.substr(0, spans.front().begin));
  }
}

TEST(RedactedWindow, FindsQueriesInTheRedactedText) {
  const std::string text = "a=1\nAPI_TOKEN=Zq9wE3rT5yU7\nb=2 Zq\n";
  const std::vector<SecretSpan> spans = find_secrets(text);
  struct Case {
    const char* query;
    std::optional<std::size_t> at;
  };
  const Case kCases[] = {
      {"API_TOKEN=Z", std::nullopt}, {"Zq9", std::nullopt}, {"API_TOKEN=", 4}, {"API_TOKEN=[REDACTED]", 4},
      {"DACTED]\nb=2", 14},          {"Zq\n", 31},          {"b=2", 27},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(find_in_redacted(text, spans, c.query), c.at);
  }
}

// Values of secret-named variables, and values already blanked once, go
// wherever they appear; short and placeholder values do not.
TEST(KnownSecrets, BlanksKnownValuesEverywhere) {
  KnownSecrets known;
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"AWS_SECRET_ACCESS_KEY", "wJalrXUtnFEMIK7MDENG"},
      {"DEPLOY_TOKEN", " padded-token-9 "},
      {"SHORT_TOKEN", "abc1234"},
      {"FLAG_SECRET", "TRUE"},
      {"HOME", "/home/someone-long"},
      {"EDITOR_PASSWORD_FILE", "/run/secrets/pw"},
  };
  known.add_named_values(entries);
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const Case kCases[] = {
      {"printenv", "$ printenv AWS_SECRET_ACCESS_KEY\nwJalrXUtnFEMIK7MDENG\n$ ",
       "$ printenv AWS_SECRET_ACCESS_KEY\n[REDACTED]\n$ "},
      {"inside other text", "x=\"pre-wJalrXUtnFEMIK7MDENG-post\"", "x=\"pre-[REDACTED]-post\""},
      {"trimmed value", "tok padded-token-9.", "tok [REDACTED]."},
      {"overlapping a rule's span", "AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMIK7MDENG", "AWS_SECRET_ACCESS_KEY=[REDACTED]"},
      {"short values stay", "abc1234 TRUE", "abc1234 TRUE"},
      {"names that are not secrets", "/home/someone-long /run/secrets/pw", "/home/someone-long /run/secrets/pw"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redact_secrets(c.input, &known), c.expected);
  }

  // Learned: the value of an assignment blanked once, later printed alone.
  EXPECT_EQ(redact_secrets("$ export MY_API_TOKEN=Zq9wE3rT5yU7\n$ echo $MY_API_TOKEN\nZq9wE3rT5yU7\n", &known),
            "$ export MY_API_TOKEN=[REDACTED]\n$ echo $MY_API_TOKEN\n[REDACTED]\n");
  EXPECT_EQ(redact_secrets("later: Zq9wE3rT5yU7", &known), "later: [REDACTED]");
  EXPECT_EQ(redact_secrets("password=short1 then short1", &known), "password=[REDACTED] then short1");
  // Without learning, a search does not add values.
  (void)find_secrets("PASSWORD=NotLearned99", &known, Learn::kNo);
  EXPECT_EQ(redact_secrets("NotLearned99", &known), "NotLearned99");
}

TEST(KnownSecrets, OwnEnvironmentAndDataDirectoryFiles) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("velmora-known-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "config.env")
      << "TAVRIN_CLIENT_SECRET=\"client-secret-value-1\"\nTAVRIN_APP_ID=app-id-not-secret\n";
  std::ofstream(dir / ".env") << "# note\nexport_token_never=1\nSTRIPE_KEY=sk_live_notformat_but_known\n";
  ::setenv("VELMORA_TEST_ACCESS_TOKEN", "env-token-value-22", 1);
  const auto known = load_known_secrets(dir);
  ::unsetenv("VELMORA_TEST_ACCESS_TOKEN");
  std::filesystem::remove_all(dir);
  EXPECT_EQ(
      redact_secrets("a client-secret-value-1 b env-token-value-22 c sk_live_notformat_but_known d app-id-not-secret",
                     known.get()),
      "a [REDACTED] b [REDACTED] c [REDACTED] d app-id-not-secret");
}

TEST(KnownSecrets, ManyValuesStayLinear) {
  KnownSecrets known;
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < 200; ++i)
    entries.emplace_back("T" + std::to_string(i) + "_TOKEN", std::string(40, 'a') + std::to_string(i));
  known.add_named_values(entries);
  const std::string text(256 * 1024, 'a');
  EXPECT_EQ(redact_secrets(text, &known), text);
  EXPECT_EQ(redact_secrets(text + "7", &known), std::string(256 * 1024 - 40, 'a') + "[REDACTED]");
}

// Known values found by the automaton: every occurrence of every value, spans
// that overlap joined, as a plain search of each value finds them.
TEST(KnownSecrets, FindsWhatAPlainSearchFinds) {
  std::mt19937 random(1217);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  const auto word = [&](std::string_view alphabet, std::size_t length) {
    std::string out(length, ' ');
    for (char& c : out) c = alphabet[pick(alphabet.size())];
    return out;
  };
  for (int round = 0; round < 200; ++round) {
    // Few letters, so values overlap, share beginnings and endings, and
    // contain one another.
    KnownSecrets known;
    std::vector<std::string> values;
    std::vector<std::pair<std::string, std::string>> entries;
    const std::size_t count = 1 + pick(12);
    for (std::size_t i = 0; i < count; ++i) {
      std::string value = pick(3) == 0 && !values.empty() ? values[pick(values.size())] : word("abc", 8 + pick(5));
      if (value.size() > 8 && pick(2) == 0) value = pick(2) == 0 ? value.substr(1) : value.substr(0, value.size() - 1);
      if (pick(4) == 0) value = word("abc", 8) + value;
      values.push_back(value);
      entries.emplace_back("V" + std::to_string(i) + "_TOKEN", value);
    }
    known.add_named_values(entries);
    std::string text;
    for (std::size_t i = 0, parts = pick(8); i < parts; ++i) {
      text += pick(2) == 0 ? values[pick(values.size())] : word("abc x", pick(30));
    }
    SCOPED_TRACE(text);

    std::vector<SecretSpan> occurrences = find_secrets(text);
    for (const auto& value : values) {
      for (std::size_t at = text.find(value); at != std::string::npos; at = text.find(value, at + 1)) {
        occurrences.push_back({at, at + value.size()});
      }
    }
    std::sort(occurrences.begin(), occurrences.end(),
              [](const SecretSpan& a, const SecretSpan& b) { return a.begin < b.begin; });
    std::vector<SecretSpan> expected;
    for (const auto& span : occurrences) {
      if (!expected.empty() && span.begin < expected.back().end) {
        expected.back().end = std::max(expected.back().end, span.end);
      } else {
        expected.push_back(span);
      }
    }
    EXPECT_EQ(find_secrets(text, &known, Learn::kNo), expected);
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
      {"velmora_git_push", {{"command", "git status"}}, "velmora_git_push git --no-pager push"},
      {"velmora_git_status", {{"command", "rm -rf /"}}, "velmora_git_status git --no-pager status --short --branch"},
      {"velmora_git_log", json::object(), "velmora_git_log git --no-pager log -5 --oneline"},
      {"velmora_git_commit",
       {{"message", " fix the build "}, {"command", "ls"}},
       "velmora_git_commit git --no-pager commit -m 'fix the build'"},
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
