// Secret redaction.
#include "control/internal/redact.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <fstream>
#include <cctype>
#include <iterator>
#include <span>

#include "common/text.hpp"
#include "config/config.hpp"

namespace velmora::control {

namespace {

constexpr std::string_view kRedacted = "[REDACTED]";
constexpr std::string_view kPemOpening = "-----BEGIN ";
constexpr std::string_view kPemClosing = "-----END ";
constexpr std::string_view kPemDashes = "-----";
constexpr std::string_view kPrivateKeyLabelEnd = "PRIVATE KEY-----";
constexpr std::string_view kPuttyPrivateLines = "Private-Lines:";
constexpr std::string_view kPuttyMac = "Private-MAC:";
constexpr std::string_view kPgpPrivateKeyLabelEnd = "PRIVATE KEY BLOCK-----";
// OpenVPN's shared secret (--secret, tls-auth, tls-crypt): a private key too.
constexpr std::string_view kStaticKeyLabelEnd = "OpenVPN Static key V1-----";
constexpr std::array<std::string_view, 2> kKeyPrefixes = {"sk-", "AKIA"};
constexpr std::size_t kMinimumKeyRun = 12;
// Longest key name and URL user part looked at; longer ones are not secrets'.
constexpr std::size_t kLongestKeyName = 128;
constexpr std::size_t kLongestUserInfo = 256;
// A quoted key may spell each character as a six-byte JSON escape.
constexpr std::size_t kLongestQuotedKey = 6 * kLongestKeyName;
// Longer values are blocks (keys, certificates), blanked by their own rules;
// values learned from texts are kept shorter, so the automaton stays small.
constexpr std::size_t kLongestKnownValue = 4096;
constexpr std::size_t kLongestLearnedValue = 256;

using common::is_ascii_alnum;
using common::is_ascii_digit;
using common::is_ascii_letter;
bool is_alnum(char c) { return is_ascii_alnum(c); }
bool is_word_char(char c) { return is_alnum(c) || c == '_'; }
bool is_token_char(char c) { return is_word_char(c) || c == '-'; }
bool is_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// ---- well-known token formats ----

// What may follow a token's prefix.
enum class Body : std::uint8_t {
  kUpperDigits,    // A-Z 0-9
  kLetters,        // a-z A-Z
  kAlnum,          // a-z A-Z 0-9
  kWord,           // and _
  kWordDash,       // and _ -
  kWordDashDotEq,  // and _ - . =
  kHex,            // 0-9 a-f A-F
  kHexDash,        // and -
  kBase64,         // a-z A-Z 0-9 + / = _ -
};

bool in_body(Body body, char c) {
  switch (body) {
    case Body::kUpperDigits:
      return (c >= 'A' && c <= 'Z') || is_ascii_digit(c);
    case Body::kLetters:
      return is_ascii_letter(c);
    case Body::kAlnum:
      return is_alnum(c);
    case Body::kWord:
      return is_word_char(c);
    case Body::kWordDash:
      return is_token_char(c);
    case Body::kWordDashDotEq:
      return is_token_char(c) || c == '.' || c == '=';
    case Body::kHex:
      return is_hex(c);
    case Body::kHexDash:
      return is_hex(c) || c == '-';
    case Body::kBase64:
      return is_token_char(c) || c == '+' || c == '/' || c == '=';
  }
  return false;
}

struct TokenFormat {
  std::string_view prefix;  // compared exactly
  Body body;
  std::size_t shortest_body;
  // A body shorter than the issued length is taken only with a digit in it, so
  // an identifier spelled after the prefix is not mistaken for a token.
  bool needs_digit = false;
  // Issued at one length only: a longer run is some other word (key-value).
  bool exact = false;
};

// The fixed-prefix rules of the gitleaks default rule set (config/gitleaks.toml),
// each as its prefix, the characters of the rest and their least count.
constexpr TokenFormat kTokenFormats[] = {
    {"ASIA", Body::kUpperDigits, 16},
    {"ABIA", Body::kUpperDigits, 16},
    {"ACCA", Body::kUpperDigits, 16},
    {"A3T", Body::kUpperDigits, 17},
    {"ghp_", Body::kAlnum, 36},
    {"gho_", Body::kAlnum, 36},
    {"ghu_", Body::kAlnum, 36},
    {"ghs_", Body::kAlnum, 36},
    {"ghr_", Body::kAlnum, 36},
    {"github_pat_", Body::kWord, 82},
    // Fine-grained tokens of other lengths than the 22 + 1 + 59 issued today.
    {"github_pat_", Body::kWord, 16, true},
    {"hf_", Body::kAlnum, 30},
    {"glpat-", Body::kWordDash, 20},
    {"gldt-", Body::kWordDash, 20},
    {"glrt-", Body::kWordDash, 20},
    {"glft-", Body::kWordDash, 20},
    {"glsoat-", Body::kWordDash, 20},
    {"glffct-", Body::kWordDash, 20},
    {"glcbt-", Body::kWordDash, 20},
    {"glimt-", Body::kWordDash, 25},
    {"glagent-", Body::kWordDash, 50},
    {"gloas-", Body::kWordDash, 64},
    {"glptt-", Body::kHex, 40},
    {"GR1348941", Body::kWordDash, 20},
    {"xoxb-", Body::kWordDash, 10},
    {"xoxp-", Body::kWordDash, 10},
    {"xoxa-", Body::kWordDash, 10},
    {"xoxr-", Body::kWordDash, 10},
    {"xoxs-", Body::kWordDash, 10},
    {"xoxo-", Body::kWordDash, 10},
    {"xoxe-", Body::kWordDash, 10},
    {"xoxe.", Body::kWordDash, 10},
    {"xapp-", Body::kWordDash, 10},
    {"hooks.slack.com/", Body::kBase64, 43},
    {"AIza", Body::kWordDash, 35},
    {"npm_", Body::kAlnum, 36},
    // The prefix is pypi.org's own: a cut token's start is still the secret.
    {"pypi-AgEIcHlwaS5vcmc", Body::kWordDash, 8},
    {"hf_", Body::kLetters, 34},
    {"api_org_", Body::kLetters, 34},
    {"sk_live_", Body::kAlnum, 10},
    {"sk_test_", Body::kAlnum, 10},
    {"sk_prod_", Body::kAlnum, 10},
    {"rk_live_", Body::kAlnum, 10},
    {"rk_test_", Body::kAlnum, 10},
    {"rk_prod_", Body::kAlnum, 10},
    // Issued as hex; the prefixes are distinct enough to take any letters.
    {"dop_v1_", Body::kAlnum, 64},
    {"doo_v1_", Body::kAlnum, 64},
    {"dor_v1_", Body::kAlnum, 64},
    {"shpat_", Body::kAlnum, 32},
    {"shpca_", Body::kAlnum, 32},
    {"shppa_", Body::kAlnum, 32},
    {"shpss_", Body::kAlnum, 32},
    {"ya29.", Body::kWordDash, 20},          // Google OAuth access tokens
    {"key-", Body::kAlnum, 32, true, true},  // Mailgun API keys
    {"SG.", Body::kWordDashDotEq, 66},
    {"xkeysib-", Body::kWordDash, 81},
    {"dapi", Body::kHex, 32},
    {"lin_api_", Body::kAlnum, 40},
    {"PMAK-", Body::kHexDash, 59},
    {"pul-", Body::kHex, 40},
    {"pnu_", Body::kAlnum, 36},
    {"rdme_", Body::kAlnum, 70},
    {"rubygems_", Body::kHex, 48},
    {"sntryu_", Body::kHex, 64},
    {"sntrys_", Body::kBase64, 50},
    {"glc_", Body::kBase64, 32},
    {"glsa_", Body::kWord, 41},
    {"hvs.", Body::kWordDash, 90},
    // Vault service tokens of other lengths (no namespace, older issuers).
    {"hvs.", Body::kWordDash, 24, true},
    {"hvb.", Body::kWordDash, 138},
    {"dp.pt.", Body::kAlnum, 43},
    // Doppler's other tokens: service (with its config's name), CLI, service account, SCIM, audit.
    {"dp.st.", Body::kWordDashDotEq, 40, true},
    {"dp.ct.", Body::kWordDashDotEq, 40, true},
    {"dp.sa.", Body::kWordDashDotEq, 40, true},
    {"dp.scim.", Body::kWordDashDotEq, 40, true},
    {"dp.audit.", Body::kWordDashDotEq, 40, true},
    {"ops_eyJ", Body::kBase64, 250},
    // Issued with 58 characters; a cut key's start is still the secret.
    {"AGE-SECRET-KEY-1", Body::kAlnum, 32},
    {"sq0atp-", Body::kWordDash, 22},
    {"sq0csp-", Body::kWordDash, 40},
    {"EAAA", Body::kWordDash, 22},
    {"EAAC", Body::kAlnum, 100},
    {"EAAM", Body::kAlnum, 100},
    {"pscale_tkn_", Body::kWordDashDotEq, 32},
    {"pscale_oauth_", Body::kWordDashDotEq, 32},
    {"pscale_pw_", Body::kWordDashDotEq, 32},
    {"tk-us-", Body::kWordDash, 48},
    {"shippo_live_", Body::kHex, 40},
    {"shippo_test_", Body::kHex, 40},
    {"LTAI", Body::kAlnum, 20},
    {"EZAK", Body::kAlnum, 54},
    {"EZTK", Body::kAlnum, 54},
    {"dt0c01.", Body::kWordDashDotEq, 89},
    {"FLWSECK_TEST-", Body::kHexDash, 12},
    {"FLWSECK-", Body::kHexDash, 12},
    {"duffel_test_", Body::kWordDashDotEq, 43},
    {"duffel_live_", Body::kWordDashDotEq, 43},
    {"fio-u-", Body::kWordDashDotEq, 64},
    {"ATATT3", Body::kWordDashDotEq, 186},
    // Atlassian API tokens cut short or issued shorter.
    {"ATATT3", Body::kWordDashDotEq, 16, true},
    {"SK", Body::kHex, 32},
    {"ico-", Body::kAlnum, 32},
    {"sm_aat_", Body::kAlnum, 16},
    {"sm_pat_", Body::kAlnum, 16},
    {"sm_sat_", Body::kAlnum, 16},
    {"sgp_", Body::kWordDash, 40},
    {"whsec_", Body::kBase64, 24},  // Stripe and Svix webhook signing secrets
    {"sbp_", Body::kHex, 40},       // Supabase access tokens
    // Webhook URLs carry their token in the path: id/token.
    {"discord.com/api/webhooks/", Body::kBase64, 60},
    {"discordapp.com/api/webhooks/", Body::kBase64, 60},
};

// The formats by the first byte of their prefix, so a word start costs one
// look-up and a compare per format that can match there.
struct FormatIndex {
  std::array<std::uint8_t, 257> first{};  // formats of byte b: [first[b], first[b + 1]) of `order`
  std::array<std::uint8_t, std::size(kTokenFormats)> order{};
};

constexpr FormatIndex index_formats() {
  FormatIndex index;
  std::array<std::uint8_t, 256> counts{};
  for (const auto& format : kTokenFormats) ++counts[static_cast<unsigned char>(format.prefix.front())];
  for (std::size_t b = 0; b < 256; ++b) index.first[b + 1] = static_cast<std::uint8_t>(index.first[b] + counts[b]);
  std::array<std::uint8_t, 256> next{};
  for (std::size_t b = 0; b < 256; ++b) next[b] = index.first[b];
  for (std::size_t i = 0; i < std::size(kTokenFormats); ++i) {
    const auto b = static_cast<unsigned char>(kTokenFormats[i].prefix.front());
    index.order[next[b]++] = static_cast<std::uint8_t>(i);
  }
  return index;
}
constexpr FormatIndex kFormatIndex = index_formats();

bool may_start_token(char c) {
  const auto b = static_cast<unsigned char>(c);
  return c == 'e' || kFormatIndex.first[b] != kFormatIndex.first[b + 1];
}

// Bytes at which some rule can start; every other byte is copied untested.
constexpr std::array<bool, 256> may_start_secret() {
  std::array<bool, 256> table{};
  for (std::size_t b = 0; b < 256; ++b) table[b] = kFormatIndex.first[b] != kFormatIndex.first[b + 1];
  for (const char c : {'-', '=', ':', 's', 'A', 'e', 'p', '<', ',', 'P', '\n', 'b', 'c'}) {
    table[static_cast<unsigned char>(c)] = true;
  }
  return table;
}
constexpr std::array<bool, 256> kMayStartSecret = may_start_secret();

// Every rule needs two bytes to match: the scan skips a position unless its
// byte pair starts some rule, so text without candidates costs a look-up per
// byte. Pairs that start a token count only at a word start, as tokens do.
enum PairStart : std::uint8_t { kAnywhere = 1, kAtWordStart = 2 };

// The pairs as a small table, so it stays in cache between texts: a row for
// each byte that starts a pair, a column for each byte that ends one, row and
// column 0 for the other bytes.
struct PairStarts {
  static constexpr std::size_t kColumns = 64;
  std::array<std::uint8_t, 256> row{};
  std::array<std::uint8_t, 256> column{};
  std::array<std::uint8_t, 64 * kColumns> starts{};
  std::size_t rows = 1;
  std::size_t columns = 1;
  // A token's pair starts one only before a third byte of one of its prefixes
  // (any byte after a two-byte prefix): the set of those bytes for each pair.
  using Bits = std::array<std::uint64_t, 4>;
  std::array<std::uint8_t, 64 * kColumns> thirds_of{};  // index into `thirds`
  std::array<Bits, 128> thirds{};
  std::size_t third_sets = 1;

  static constexpr bool has(const Bits& bits, unsigned char b) { return ((bits[b >> 6] >> (b & 63)) & 1) != 0; }

  constexpr std::size_t cell(unsigned char first, unsigned char second) const {
    return row[first] * kColumns + column[second];
  }
  constexpr std::size_t add_cell(unsigned char first, unsigned char second) {
    if (row[first] == 0) row[first] = static_cast<std::uint8_t>(rows++);
    if (column[second] == 0) column[second] = static_cast<std::uint8_t>(columns++);
    return cell(first, second);
  }
  constexpr void mark(std::string_view start, std::uint8_t flag) {
    const std::size_t at = add_cell(static_cast<unsigned char>(start[0]), static_cast<unsigned char>(start[1]));
    starts[at] |= flag;
    if (flag != kAtWordStart) return;
    if (thirds_of[at] == 0) thirds_of[at] = static_cast<std::uint8_t>(third_sets++);
    Bits& bits = thirds[thirds_of[at]];
    if (start.size() == 2) {
      bits = {~0ULL, ~0ULL, ~0ULL, ~0ULL};
    } else {
      const auto third = static_cast<unsigned char>(start[2]);
      bits[third >> 6] |= std::uint64_t{1} << (third & 63);
    }
  }
};

constexpr PairStarts pair_starts() {
  PairStarts table;
  table.mark(kPemOpening, kAnywhere);
  table.mark(kPemClosing, kAnywhere);
  table.mark("--", kAnywhere);           // options
  table.mark("---- BEGIN ", kAnywhere);  // SSH2 key files
  // Clients' password options: -P, -a, -w, -storepass, option clusters (htpasswd -bc).
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    const char lower[] = {'-', letter};
    const char upper[] = {'-', static_cast<char>(letter - 'a' + 'A')};
    table.mark(std::string_view(lower, 2), kAnywhere);
    table.mark(std::string_view(upper, 2), kAnywhere);
  }
  table.mark("bot", kAtWordStart);                                             // Telegram bot URLs: /bot<id>:<token>
  table.mark("chpasswd", kAtWordStart);                                        // user:password lines fed to it
  for (const auto option : {"-p", "-u", "-U"}) table.mark(option, kAnywhere);  // mysql -pVALUE, curl -u USER:VALUE
  table.mark("pas", kAtWordStart);                                             // .netrc's "password VALUE"
  table.mark("ENV", kAtWordStart);                                             // Dockerfile's ENV NAME VALUE
  table.mark("set", kAtWordStart);                                             // csh setenv, fish set -x
  table.mark(kPuttyPrivateLines, kAtWordStart);                                // a PuTTY key's private lines
  table.mark(kPuttyMac, kAtWordStart);                                         // and their end, in a key's tail
  for (const auto prefix : kKeyPrefixes) table.mark(prefix, kAnywhere);
  for (const auto& format : kTokenFormats) table.mark(format.prefix, kAtWordStart);
  table.mark("eyJ", kAtWordStart);
  // Assignments look at what follows the sign themselves: every column.
  // XML elements and attributes look at the name that follows themselves;
  // a call's comma at the quoted name before it: define('DB_PASSWORD', 'VALUE').
  // A line start looks at the line itself: .properties, Gradle and .pgpass lines.
  for (const char sign : {'=', ':', '<', ',', '\n'}) {
    table.add_cell(static_cast<unsigned char>(sign), '=');
    const std::size_t row = table.row[static_cast<unsigned char>(sign)];
    for (std::size_t column = 0; column < PairStarts::kColumns; ++column) {
      table.starts[row * PairStarts::kColumns + column] |= kAnywhere;
    }
  }
  return table;
}
constexpr PairStarts kPairStarts = pair_starts();
static_assert(kPairStarts.rows <= kPairStarts.starts.size() / PairStarts::kColumns &&
              kPairStarts.columns <= PairStarts::kColumns && kPairStarts.third_sets <= kPairStarts.thirds.size());

std::size_t pair_at(const unsigned char* at) { return kPairStarts.cell(at[0], at[1]); }

// ---- secret-looking assignments ----

// Key names, lower-cased without '_', '-' and '.', whose values are secrets when
// the name ends with one of them.
constexpr std::string_view kSecretKeyEnds[] = {
    "password",   "passwd",    "passphrase",    "secret",     "token",         "apikey",
    "accesskey",  "secretkey", "privatekey",    "signingkey", "encryptionkey", "masterkey",
    "accountkey", "auth",      "authorization", "credential", "credentials",
};
// Parts of a name (split at '_', '-', '.' and lower-to-upper case changes) that
// make it a secret's wherever they stand: SECRET_KEY_BASE, AZURE_OPENAI_KEY.
constexpr std::string_view kSecretParts[] = {
    "secret", "token", "password", "passwd", "passphrase", "credential", "credentials", "apikey", "privatekey",
    "psk",  // Wi-Fi pre-shared keys: wpa_supplicant's and NetworkManager's psk=
};
// "key" alone names too many things; with another part it is a secret's
// (OPENAI_KEY), unless that part says it is not (SORT_KEY, PUBLIC_KEY).
constexpr std::string_view kPlainKeyParts[] = {
    "public", "sort", "cache", "primary", "foreign", "partition", "hot", "index", "lookup", "shortcut", "max", "min",
    "mgmt",  // key-mgmt: the key management scheme (wpa-psk), not a key
};
// A last part that says the value is about the secret, not the secret.
constexpr std::string_view kNotSecretLastParts[] = {
    "url",  "uri",   "endpoint", "host",   "port", "path",   "file",    "dir",     "name",
    "type", "count", "size",     "length", "ttl",  "expiry", "expires", "timeout", "stdin",
};
// One of these is in every secret name.
constexpr std::string_view kSecretWords[] = {"key", "secret", "token", "pass", "credential", "auth", "psk", "pwd"};
// HTTP authorisation schemes: the secret is the word after them.
constexpr std::string_view kAuthSchemes[] = {"bearer", "basic", "token", "bot", "digest"};

bool is_key_char(char c) { return is_word_char(c) || c == '-' || c == '.'; }

bool equals_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

using common::is_one_of;

// The name's parts, lower-cased, into `buffer`; each part is a view of it.
// Names are at most kLongestKeyName bytes, so every part fits.
std::size_t split_name(std::string_view name, std::array<char, kLongestKeyName>& buffer,
                       std::array<std::string_view, kLongestKeyName>& parts) {
  std::size_t used = 0;
  std::size_t count = 0;
  std::size_t part_begin = 0;
  const auto close_part = [&] {
    if (used > part_begin) parts[count++] = std::string_view(buffer.data() + part_begin, used - part_begin);
    part_begin = used;
  };
  for (std::size_t i = 0; i < name.size() && used < buffer.size(); ++i) {
    const char c = name[i];
    if (c == '_' || c == '-' || c == '.') {
      close_part();
      continue;
    }
    const bool upper = c >= 'A' && c <= 'Z';
    if (upper && i > 0 && ((name[i - 1] >= 'a' && name[i - 1] <= 'z') || is_ascii_digit(name[i - 1]))) close_part();
    buffer[used++] = ascii_lower(c);
  }
  close_part();
  return count;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }

// Where an unquoted value ends: white space, quotes, separators, closing
// brackets, or an escaped control character inside JSON text.
bool ends_plain_value(std::string_view text, std::size_t i) {
  const char c = text[i];
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') return true;
  if (is_quote(c) || c == ';' || c == ',' || c == '&' || c == '|' || c == '<' || c == '>' || c == ')' || c == '}' ||
      c == ']') {
    return true;
  }
  if (c == '\\' && i + 1 < text.size()) {
    const char next = text[i + 1];
    return next == 'n' || next == 'r' || next == 't' || next == '"' || next == '\'';
  }
  return false;
}

bool is_placeholder_value(std::string_view value) {
  return equals_lower(value, "true") || equals_lower(value, "false") || equals_lower(value, "null") ||
         equals_lower(value, "none");
}

// Names and member paths of code ("string", "process.env.X") rather than values:
// the gitleaks generic rule's allowlist of letters, '_', '.' and '-' alone.
bool looks_like_code(std::string_view value) {
  for (const char c : value) {
    if (!is_ascii_letter(c) && c != '_' && c != '.' && c != '-') return false;
  }
  return true;
}

struct Span {
  std::size_t begin = std::string_view::npos;
  std::size_t end = std::string_view::npos;
  [[nodiscard]] bool found() const { return begin != std::string_view::npos; }
};

// Where the last private-key label ends in `text` (any kind), or npos.
std::size_t last_private_key_label(std::string_view text) {
  std::size_t last = std::string_view::npos;
  for (const auto ending : {kPrivateKeyLabelEnd, kPgpPrivateKeyLabelEnd, kStaticKeyLabelEnd}) {
    const std::size_t at = text.rfind(ending);
    if (at != std::string_view::npos && (last == std::string_view::npos || at > last)) last = at;
  }
  return last;
}

// Where a scan tries the rules: at the byte pairs that start one, or at every
// byte that starts one (the slower reference the pairs are tested against).
enum class Scan : bool { kPairs, kEveryStartByte };

// One pass over a text, left to right, collecting the spans to blank. Text
// before `m_copied` lies in or before the last span found; every rule looks back
// no further than that, so nothing is scanned twice by the same rule and the
// pass stays linear.
class Redactor {
 public:
  explicit Redactor(std::string_view text, Scan scan = Scan::kPairs) : m_text(text), m_scan(scan) {}

  std::vector<SecretSpan> run() {
    std::size_t p = 0;
    // The first line has no line feed before it to start its rules.
    if (const Span first = line_at(0); first.found()) {
      m_spans.push_back({first.begin, first.end});
      m_copied = first.end;
      p = first.end;
    }
    while (p < m_text.size()) {
      p = next_candidate(p);
      if (p == m_text.size()) break;
      const Span span = secret_at(p);
      if (!span.found()) {
        ++p;
        continue;
      }
      m_spans.push_back({span.begin, span.end});
      m_copied = span.end;
      p = std::max(span.end, p + 1);
    }
    return std::move(m_spans);
  }

 private:
  // The first position from `p` where some rule may match, or the text's size.
  std::size_t next_candidate(std::size_t p) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(m_text.data());
    const std::size_t size = m_text.size();
    if (m_scan == Scan::kEveryStartByte) {
      while (p < size && !kMayStartSecret[bytes[p]]) ++p;
      return p;
    }
    // Eight pairs at a time, without a branch per pair: each byte's row and
    // column are looked up once, for the two pairs it is in, and only the
    // pairs found start further tests.
    constexpr std::size_t kBlock = 8;
    for (; size - p > kBlock; p += kBlock) {
      const unsigned char* block = bytes + p;
      unsigned found = 0;
      std::size_t row = kPairStarts.row[block[0]];
#pragma GCC unroll 8
      for (std::size_t i = 0; i < kBlock; ++i) {
        found |= static_cast<unsigned>(
                     kPairStarts.starts[row * PairStarts::kColumns + kPairStarts.column[block[i + 1]]] != 0)
                 << i;
        row = kPairStarts.row[block[i + 1]];
      }
      for (; found != 0; found &= found - 1) {
        const std::size_t at = p + static_cast<std::size_t>(std::countr_zero(found));
        if (may_start_at(at)) return at;
      }
    }
    for (; p + 1 < size; ++p) {
      if (may_start_at(p)) return p;
    }
    // The last byte has no pair: the rules judge it themselves.
    if (p + 1 == size && kMayStartSecret[bytes[p]]) return p;
    return size;
  }

  // Whether some rule may match at `p`, which has a byte after it.
  bool may_start_at(std::size_t p) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(m_text.data());
    const std::size_t pair = pair_at(bytes + p);
    const std::uint8_t start = kPairStarts.starts[pair];
    if (start == 0) return false;
    if ((start & kAnywhere) != 0) return true;
    // Only a token can start here: the rules for '-', 's' and 'A' need pairs
    // that start anywhere.
    return at_word_start(p) &&
           (p + 2 == m_text.size() || PairStarts::has(kPairStarts.thirds[kPairStarts.thirds_of[pair]], bytes[p + 2]));
  }

  Span secret_at(std::size_t p) {
    const char c = m_text[p];
    if (c == '\n') return line_at(p + 1);
    if (c == '-') {
      if (const Span pem = pem_at(p); pem.found()) return pem;
      if (const Span ssh2 = ssh2_key_at(p); ssh2.found()) return ssh2;
      if (const Span option = option_value_at(p); option.found()) return option;
      return command_credential_at(p);
    }
    if (c == ':') {
      if (const Span ipsec = ipsec_secret_at(p); ipsec.found()) return ipsec;
      if (const Span bot = bare_bot_token_at(p); bot.found()) return bot;
    }
    if (c == '=' || c == ':') return assignment_at(p);
    if (c == '<') return xml_value_at(p);
    if (c == ',') return call_argument_at(p);
    if (c == 'P' && at_word_start(p)) {
      if (const Span putty = putty_private_lines_at(p); putty.found()) return putty;
      if (const Span putty = cut_off_putty_at(p); putty.found()) return putty;
    }
    if (c == 'b' && at_word_start(p)) {
      if (const Span bot = telegram_bot_at(p); bot.found()) return bot;
    }
    if (c == 'c' && at_word_start(p)) {
      if (const Span fed = chpasswd_input_at(p); fed.found()) return fed;
    }
    if (c == 'p' && at_word_start(p)) {
      if (const Span netrc = netrc_password_at(p); netrc.found()) return netrc;
    }
    if ((c == 'E' || c == 's') && at_word_start(p)) {
      if (const Span spaced = spaced_variable_at(p); spaced.found()) return spaced;
    }
    if (c == 's' || c == 'A') {
      if (const std::size_t end = key_run_end(p); end != std::string_view::npos) return {p, end};
    }
    if (may_start_token(c) && at_word_start(p)) return token_at(p);
    return {};
  }

  // Whether `text` stands at `p`; compared in line, as prefixes are short and
  // mostly differ at their first bytes.
  bool text_at(std::size_t p, std::string_view text) const {
    if (p > m_text.size() || m_text.size() - p < text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (m_text[p + i] != text[i]) return false;
    }
    return true;
  }

  bool at_word_start(std::size_t p) const { return p == 0 || !is_word_char(m_text[p - 1]); }

  std::size_t run_end(std::size_t from, Body body) const {
    while (from < m_text.size() && in_body(body, m_text[from])) ++from;
    return from;
  }

  // ---- private keys ----

  bool contains_from(std::size_t last, std::size_t p) const { return last != std::string_view::npos && last >= p; }

  // True when the boundary line at `p` (BEGIN or END) names a private key.
  bool labels_private_key(std::size_t p, std::size_t boundary_size) const {
    const std::size_t label = p + boundary_size;
    const std::size_t dashes = m_text.find(kPemDashes, label);
    if (dashes == std::string_view::npos) return false;
    if (m_text.substr(label, dashes - label).find('\n') != std::string_view::npos) return false;
    const std::size_t label_end = dashes + kPemDashes.size();
    for (const auto ending : {kPrivateKeyLabelEnd, kPgpPrivateKeyLabelEnd, kStaticKeyLabelEnd}) {
      if (label_end >= label + ending.size() && m_text.compare(label_end - ending.size(), ending.size(), ending) == 0) {
        return true;
      }
    }
    return false;
  }

  std::size_t end_of_line(std::size_t from) const {
    const std::size_t line_feed = m_text.find('\n', from);
    return line_feed == std::string_view::npos ? m_text.size() : line_feed + 1;
  }

  Span pem_at(std::size_t p) {
    if (text_at(p, kPemOpening)) {
      // Looked for once, at the first opening: most texts have none.
      if (!m_looked_for_ends) {
        m_last_label = last_private_key_label(m_text);
        m_last_closing = m_text.rfind(kPemClosing);
        m_looked_for_ends = true;
      }
      if (contains_from(m_last_label, p) && contains_from(m_last_closing, p)) {
        return {p, end_of_line(m_text.find(kPemClosing, p))};
      }
      // A private key cut off before its closing boundary (a window of a key
      // file) must not show its body either.
      if (!contains_from(m_last_closing, p) && labels_private_key(p, kPemOpening.size())) return {p, m_text.size()};
      return {};
    }
    if (text_at(p, kPemClosing)) return cut_off_key_at(p);
    return {};
  }

  // The closing line of a private key whose opening line lies before the text
  // (a window that starts inside the key, or lines printed without it): the
  // body lines before it go too.
  Span cut_off_key_at(std::size_t p) const {
    if (!labels_private_key(p, kPemClosing.size())) return {};
    const auto is_body = [](char c) {
      return is_alnum(c) || c == '+' || c == '/' || c == '=' || c == '\n' || c == '\r' || c == '\\';
    };
    std::size_t begin = p;
    while (begin > m_copied && is_body(m_text[begin - 1])) --begin;
    // A run that starts inside a line of other text begins with its next line;
    // a terminal starts a line with a carriage return too ("\e[?2004l\r").
    if (begin > m_copied && m_text[begin - 1] != '\n' && m_text[begin - 1] != '\r') {
      const std::size_t line_end = m_text.substr(begin, p - begin).find_first_of("\r\n");
      begin = line_end == std::string_view::npos ? p : begin + line_end + 1;
    }
    if (begin == p) return {};
    return {begin, end_of_line(p)};
  }

  // ---- keys of the two long-standing formats ----

  std::size_t key_run_end(std::size_t p) const {
    bool prefixed = false;
    for (const auto prefix : kKeyPrefixes) {
      if (text_at(p, prefix)) prefixed = true;
    }
    if (!prefixed) return std::string_view::npos;
    const std::size_t end = run_end(p, Body::kWordDash);
    return end - p >= kMinimumKeyRun ? end : std::string_view::npos;
  }

  // ---- well-known token formats ----

  Span token_at(std::size_t p) {
    if (p + 1 >= m_text.size()) return {};  // every prefix has two bytes or more
    if (text_at(p, "eyJ")) return json_web_token_at(p);
    const auto b = static_cast<unsigned char>(m_text[p]);
    for (std::size_t i = kFormatIndex.first[b]; i < kFormatIndex.first[b + 1]; ++i) {
      const TokenFormat& format = kTokenFormats[kFormatIndex.order[i]];
      if (format.prefix[1] != m_text[p + 1] || !text_at(p, format.prefix)) continue;
      const std::size_t body = p + format.prefix.size();
      const std::size_t end = run_end(body, format.body);
      if (end - body < format.shortest_body) continue;
      if (format.exact && (end - body != format.shortest_body || (end < m_text.size() && is_token_char(m_text[end])))) {
        continue;
      }
      if (format.needs_digit && std::none_of(m_text.begin() + static_cast<std::ptrdiff_t>(body),
                                             m_text.begin() + static_cast<std::ptrdiff_t>(end), is_ascii_digit)) {
        continue;
      }
      return {p, end};
    }
    return {};
  }

  // header.payload[.signature], each part base64url, the first two JSON objects.
  Span json_web_token_at(std::size_t p) {
    // Every later start inside a part that failed would fail on the same byte.
    if (p < m_jwt_fails_before) return {};
    const auto is_part = [](char c) { return is_token_char(c) || c == '/' || c == '\\'; };
    const auto part_end = [&](std::size_t from) {
      while (from < m_text.size() && is_part(m_text[from])) ++from;
      return from;
    };
    const std::size_t header_end = part_end(p);
    const std::size_t payload = header_end + 1;
    if (header_end - p < 19 || header_end >= m_text.size() || m_text[header_end] != '.' ||
        m_text.compare(payload, 2, "ey") != 0) {
      m_jwt_fails_before = header_end;
      return {};
    }
    const std::size_t payload_end = part_end(payload);
    if (payload_end - payload < 19) {
      m_jwt_fails_before = payload_end;
      return {};
    }
    std::size_t end = payload_end;
    if (end < m_text.size() && m_text[end] == '.') {
      const std::size_t signature_end = part_end(end + 1);
      if (signature_end - (end + 1) >= 10) {
        end = signature_end;
        for (int pad = 0; pad < 2 && end < m_text.size() && m_text[end] == '='; ++pad) ++end;
      }
    }
    return {p, end};
  }

  // ---- assignments, options and credentials in URLs ----

  // The key name that ends at `end` (exclusive), or an empty view.
  std::string_view key_before(std::size_t end) const {
    std::size_t begin = end;
    while (begin > m_copied && end - begin < kLongestKeyName && is_key_char(m_text[begin - 1])) --begin;
    return m_text.substr(begin, end - begin);
  }

  // The quoted key whose closing quote is at `end`, with JSON escapes
  // ("\u0070assword") read: whether it names a secret.
  bool quoted_key_is_secret(std::size_t end, char quote) const {
    std::size_t begin = end;
    while (begin > m_copied && end - begin < kLongestQuotedKey && m_text[begin - 1] != quote &&
           m_text[begin - 1] != '\n') {
      --begin;
    }
    if (begin == m_copied || m_text[begin - 1] != quote) return false;
    std::array<char, kLongestKeyName> name;
    std::size_t length = 0;
    for (std::size_t i = begin; i < end; ++i) {
      char c = m_text[i];
      if (c == '\\') {
        if (i + 1 >= end) return false;
        const char escaped = m_text[i + 1];
        if (escaped == 'u' && i + 6 <= end) {
          unsigned value = 0;
          for (std::size_t k = i + 2; k < i + 6; ++k) {
            const int digit = common::hex_digit(m_text[k]);
            if (digit < 0) return false;
            value = value * 16 + static_cast<unsigned>(digit);
          }
          if (value == 0 || value >= 0x80) return false;
          c = static_cast<char>(value);
          i += 5;
        } else if (escaped == '\\' || escaped == '/' || escaped == '"') {
          c = escaped;
          ++i;
        } else {
          return false;
        }
      }
      if (!is_key_char(c) || length == name.size()) return false;
      name[length++] = c;
    }
    return length > 0 && is_secret_name(std::string_view(name.data(), length));
  }

  // KEY=value, KEY="value", key: value, "key": "value", KEY := value, key = value.
  Span assignment_at(std::size_t q) {
    const char sign = m_text[q];
    if (sign == ':' && text_at(q, "://")) return url_password_at(q);
    if (q + 1 < m_text.size() && (m_text[q + 1] == '=' || (sign == ':' && m_text[q + 1] == ':'))) return {};
    std::size_t key_end = q;
    if (sign == '=' && key_end > m_copied &&
        (m_text[key_end - 1] == ':' || m_text[key_end - 1] == '?' || m_text[key_end - 1] == '+')) {
      --key_end;
    }
    if (sign == ':' && key_end > m_copied && m_text[key_end - 1] == ':') return {};
    bool spaced = false;
    while (key_end > m_copied && is_blank(m_text[key_end - 1])) {
      --key_end;
      spaced = true;
    }
    // $config['db_password'] = ...: a subscript's quoted name.
    if (sign == '=' && key_end > m_copied + 1 && m_text[key_end - 1] == ']' && is_quote(m_text[key_end - 2])) {
      --key_end;
    }
    // 'password' => '...' (PHP, Perl, Ruby): code, as a spaced "=" is.
    std::size_t after = q + 1;
    if (sign == '=' && after < m_text.size() && m_text[after] == '>') {
      ++after;
      spaced = true;
    }
    bool listed = false;  // an item of a Key=Value; connection string
    std::size_t key_begin = key_end;
    if (key_end > m_copied && is_quote(m_text[key_end - 1])) {
      const char key_quote = m_text[key_end - 1];
      --key_end;
      // JSON inside a JSON string escapes its quotes.
      if (key_end > m_copied && m_text[key_end - 1] == '\\') --key_end;
      if (sign == ':' && names_jwk_private_member(key_end, key_quote)) return jwk_value_at(after);
      key_begin = key_end;
      while (key_begin > m_copied && key_end - key_begin < kLongestKeyName && m_text[key_begin - 1] != key_quote) {
        --key_begin;
      }
      if (!quoted_key_is_secret(key_end, key_quote) &&
          !named_by_sibling(key_begin, m_text.substr(key_begin, key_end - key_begin))) {
        return {};
      }
    } else {
      const std::string_view key = key_before(key_end);
      if (key.empty()) return {};
      key_begin = key_end - key.size();
      if (sign == ':' && (equals_lower(key, "cookie") || equals_lower(key, "set-cookie"))) {
        return cookie_value_at(after, key.size() > 6);
      }
      const bool pwd = equals_lower(key, "pwd");
      if (!pwd && !is_secret_name(key) && !(sign == '=' && signs_query(key_begin, key)) &&
          !named_by_sibling(key_begin, key)) {
        return {};
      }
      listed = sign == '=' && after == q + 1 && in_connection_list(key_end - key.size(), after);
      if (pwd && !listed) return {};
    }

    std::size_t value = after;
    while (value < m_text.size() && is_blank(m_text[value])) {
      ++value;
      spaced = true;
    }
    if (value >= m_text.size()) return {};
    if (listed) return listed_value(value);
    if (sign == ':') {
      // YAML node properties before the value: an anchor (&pw) or a tag (!!str).
      while (value < m_text.size() && (m_text[value] == '&' || m_text[value] == '!')) {
        while (value < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[value])) == 0) ++value;
        while (value < m_text.size() && is_blank(m_text[value])) ++value;
      }
      if (value >= m_text.size()) return {};
      if (m_text[value] == '|' || m_text[value] == '>') return yaml_block_at(column_of_line(key_begin), value);
    }
    if (text_at(value, "\"\"\"") || text_at(value, "'''")) return multi_line_string_at(value);
    if (is_quote(m_text[value])) return quoted_value(value);
    if (m_text[value] == '\\' && value + 1 < m_text.size() && is_quote(m_text[value + 1])) {
      return escaped_quoted_value(value);
    }
    // In code, "name = other" assigns a variable or a call's result; INI and
    // TOML files write "name = value" with a literal.
    const ValueKind kind = sign == ':' ? ValueKind::kAfterColon : spaced ? ValueKind::kSpacedEquals : ValueKind::kPlain;
    return plain_value(value, kind);
  }

  // ---- ODBC and ADO connection strings: Driver={x};Uid=bob;Pwd=VALUE; ----

  // Where an ODBC value that starts at `value` ends: a {braced} value runs to
  // its closing brace ("}}" stands for one), any other to a ';' or the line end.
  // Looked for within a bound, so a line of many keys costs each key the bound.
  std::size_t list_value_end(std::size_t value) const {
    const std::size_t limit = std::min(m_text.size(), value + kLongestUserInfo);
    std::size_t end = value;
    if (end < limit && m_text[end] == '{') {
      for (++end; end < limit && m_text[end] != '\n'; ++end) {
        if (m_text[end] != '}') continue;
        if (end + 1 < m_text.size() && m_text[end + 1] == '}') {
          ++end;
          continue;
        }
        return end + 1;
      }
      return std::string_view::npos;
    }
    while (end < limit && m_text[end] != ';' && m_text[end] != '\n' && m_text[end] != '\r') ++end;
    return end;
  }

  // Keys that name a database, its server or its user: a list that holds one
  // is a connection string, not shell lines (cd /x; PWD=/y; OLDPWD=/z).
  static bool is_connection_key(std::string_view key) {
    static constexpr std::string_view kKeys[] = {
        "driver",
        "dsn",
        "filedsn",
        "dbq",
        "server",
        "data source",
        "host",
        "hostname",
        "address",
        "addr",
        "port",
        "network address",
        "database",
        "initial catalog",
        "uid",
        "user id",
        "userid",
        "user",
        "username",
        "provider",
        "trusted_connection",
        "encrypt",
        "sslmode",
        "charset",
        "option",
        "authentication",
        "integrated security",
        "persist security info",
    };
    key = common::trim_view(key);
    for (const auto known : kKeys) {
      if (equals_lower(key, known)) return true;
    }
    return false;
  }

  // Whether the key at `key_begin` is an item of a connection string: the item
  // before its ';', or the one after its value's ';', has a connection key.
  // "Pwd" is a password there and the shell's working directory elsewhere.
  bool in_connection_list(std::size_t key_begin, std::size_t value) const {
    std::size_t before = key_begin;
    while (before > m_copied && is_blank(m_text[before - 1])) --before;
    if (before > m_copied && m_text[before - 1] == ';') {
      const std::size_t semicolon = before - 1;
      const std::size_t limit = std::max(m_copied, semicolon > kLongestUserInfo ? semicolon - kLongestUserInfo : 0);
      std::size_t item = semicolon;
      while (item > limit && std::string_view(";\n\r\"'").find(m_text[item - 1]) == std::string_view::npos) --item;
      const std::string_view previous = m_text.substr(item, semicolon - item);
      const std::size_t eq = previous.find('=');
      if (eq != std::string_view::npos && is_connection_key(previous.substr(0, eq))) return true;
    }
    std::size_t at = list_value_end(value);
    if (at == std::string_view::npos || at >= m_text.size() || m_text[at] != ';') return false;
    const std::size_t next_key = ++at;
    while (at < m_text.size() && at - next_key < kLongestKeyName && (is_key_char(m_text[at]) || is_blank(m_text[at]))) {
      ++at;
    }
    return at < m_text.size() && m_text[at] == '=' && is_connection_key(m_text.substr(next_key, at - next_key));
  }

  // A listed value: inside its braces or quotes, or up to the ';' that ends it,
  // a double quote that closes the string holding the list, or the line's end.
  // Blanks and other quotes are the password's own.
  Span listed_value(std::size_t value) const {
    if (m_text[value] == '{') {
      const std::size_t end = list_value_end(value);
      if (end == std::string_view::npos || end - value < 3) return {};
      return {value + 1, end - 1};
    }
    if (m_text[value] == '\'' || m_text[value] == '"') return quoted_value(value);  // ADO's quoted values
    const std::size_t limit = std::min(m_text.size(), value + kLongestKnownValue);
    std::size_t end = value;
    while (end < limit && std::string_view(";\n\r\"").find(m_text[end]) == std::string_view::npos) ++end;
    while (end > value && is_blank(m_text[end - 1])) --end;
    if (end == value) return {};
    return {value, end};
  }

  // ---- calls: define('DB_PASSWORD', 'VALUE'), setenv("API_TOKEN", "VALUE", 1) ----

  // The comma after a call's first argument, a quoted secret name: the second
  // argument goes when it is a quoted literal.
  Span call_argument_at(std::size_t q) const {
    std::size_t key_end = q;
    while (key_end > m_copied && is_blank(m_text[key_end - 1])) --key_end;
    if (key_end <= m_copied + 1 || !is_quote(m_text[key_end - 1])) return {};
    const char quote = m_text[key_end - 1];
    --key_end;
    std::size_t open = key_end;
    while (open > m_copied && key_end - open < kLongestQuotedKey && m_text[open - 1] != quote &&
           m_text[open - 1] != '\n') {
      --open;
    }
    if (open == m_copied || m_text[open - 1] != quote) return {};
    --open;
    std::size_t before = open;
    while (before > m_copied && is_blank(m_text[before - 1])) --before;
    if (before == m_copied || m_text[before - 1] != '(') return {};
    if (!quoted_key_is_secret(key_end, quote)) return {};
    std::size_t value = q + 1;
    while (value < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[value])) != 0) ++value;
    if (value >= m_text.size() || !is_quote(m_text[value])) return {};
    return quoted_value(value);
  }

  // --password VALUE, --api-token 'VALUE': the word after a secret-named option.
  Span option_value_at(std::size_t p) const {
    if (p + 2 >= m_text.size() || m_text[p + 1] != '-') return {};
    if (p > 0 && !is_blank(m_text[p - 1]) && m_text[p - 1] != '\n' && m_text[p - 1] != '\r' &&
        !is_quote(m_text[p - 1])) {
      return {};
    }
    const std::size_t name = p + 2;
    if (!is_ascii_letter(m_text[name])) return {};
    std::size_t name_end = name;
    while (name_end < m_text.size() && name_end - name < kLongestKeyName && is_token_char(m_text[name_end])) {
      ++name_end;
    }
    if (name_end >= m_text.size() || !is_blank(m_text[name_end])) return {};
    if (!is_secret_name(m_text.substr(name, name_end - name))) return {};
    std::size_t value = name_end;
    while (value < m_text.size() && is_blank(m_text[value])) ++value;
    if (value >= m_text.size() || m_text[value] == '-') return {};
    if (is_quote(m_text[value])) return quoted_value(value);
    return plain_value(value, ValueKind::kPlain);
  }

  Span quoted_value(std::size_t open) const {
    const char quote = m_text[open];
    std::size_t i = open + 1;
    while (i < m_text.size() && m_text[i] != quote && m_text[i] != '\n') {
      if (m_text[i] == '\\' && quote != '\'' && i + 1 < m_text.size() && m_text[i + 1] != '\n') ++i;
      ++i;
    }
    if (i > m_text.size()) i = m_text.size();
    if (i == open + 1) return {};
    return {open + 1, i};
  }

  // \"value\" of JSON text inside a JSON string: up to the next escaped quote.
  Span escaped_quoted_value(std::size_t open) const {
    const char closing[] = {'\\', m_text[open + 1]};
    const std::string_view close(closing, 2);
    const std::size_t begin = open + 2;
    std::size_t line_end = m_text.find('\n', begin);
    if (line_end == std::string_view::npos) line_end = m_text.size();
    // Looked for within the line only, so an unclosed value costs its line once.
    const std::size_t found = m_text.substr(begin, line_end - begin).find(close);
    const std::size_t end = found == std::string_view::npos ? line_end : begin + found;
    if (end == begin) return {};
    return {begin, end};
  }

  enum class ValueKind : std::uint8_t { kPlain, kAfterColon, kSpacedEquals };

  Span plain_value(std::size_t begin, ValueKind kind) const {
    const char first = m_text[begin];
    if (first == '{' || first == '[' || first == '(' || first == '=') return {};
    std::size_t end = begin;
    while (end < m_text.size() && !ends_plain_value(m_text, end)) ++end;
    if (end == begin) return {};
    const std::string_view word = m_text.substr(begin, end - begin);
    // "Authorization: Bearer <token>": the scheme stays, the credential goes.
    for (const auto scheme : kAuthSchemes) {
      if (!equals_lower(word, scheme)) continue;
      std::size_t credential = end;
      while (credential < m_text.size() && is_blank(m_text[credential])) ++credential;
      if (credential == end || credential >= m_text.size()) return {};
      // Digest's parameters (response, cnonce...) run to the line's end.
      if (scheme == "digest") {
        std::size_t params_end = credential;
        while (params_end < m_text.size() && m_text[params_end] != '\n' && m_text[params_end] != '\r') ++params_end;
        while (params_end > credential && is_blank(m_text[params_end - 1])) --params_end;
        return {credential, params_end};
      }
      return plain_value(credential, ValueKind::kPlain);
    }
    if (is_placeholder_value(word)) return {};
    if (kind != ValueKind::kPlain && looks_like_code(word)) return {};
    // get_password(), os.environ["X"], $TOKEN: an expression, not a literal.
    if (kind == ValueKind::kSpacedEquals && word.find_first_of("([{$") != std::string_view::npos) return {};
    return {begin, end};
  }

  // scheme://user:password@host: the password goes.
  Span url_password_at(std::size_t q) const {
    const std::size_t user = q + 3;
    std::size_t colon = std::string_view::npos;
    for (std::size_t i = user; i < m_text.size() && i - user < kLongestUserInfo; ++i) {
      const char c = m_text[i];
      if (c == '@') {
        // https://TOKEN@host and https://TOKEN:x-oauth-basic@host: a user part
        // that looks like no user name goes with whatever follows it.
        const std::size_t user_end = colon == std::string_view::npos ? i : colon;
        if (looks_like_token(m_text.substr(user, user_end - user))) return {user, i};
        if (colon == std::string_view::npos || colon + 1 == i) return {};
        return {colon + 1, i};
      }
      if (c == ':' && colon == std::string_view::npos) colon = i;
      const bool userinfo = is_alnum(c) || std::string_view("._~%!$&'()*+,;=:-").find(c) != std::string_view::npos;
      if (!userinfo) return {};
    }
    return {};
  }

  // A user name is short or plain; a token is long and mixes letters and digits.
  static bool looks_like_token(std::string_view user) {
    if (user.size() < 16) return false;
    bool letter = false;
    bool digit = false;
    for (const char c : user) {
      if (!is_token_char(c)) return false;
      letter = letter || is_ascii_letter(c);
      digit = digit || is_ascii_digit(c);
    }
    return (letter && digit) || user.size() >= 32;
  }

  // ---- JSON Web Key private members: "d", "p", "q", "dp", "dq", "qi", "k" ----

  bool names_jwk_private_member(std::size_t key_end, char quote) const {
    static constexpr std::string_view kMembers[] = {"d", "p", "q", "dp", "dq", "qi", "k"};
    for (const auto member : kMembers) {
      if (key_end < m_copied + member.size() + 1) continue;
      const std::size_t begin = key_end - member.size();
      if (m_text.substr(begin, member.size()) == member && m_text[begin - 1] == quote) return true;
    }
    return false;
  }

  // The member's base64url value; short or other values are some other JSON's.
  Span jwk_value_at(std::size_t from) const {
    while (from < m_text.size() && is_blank(m_text[from])) ++from;
    if (from >= m_text.size() || m_text[from] != '"') return {};
    const Span value = quoted_value(from);
    if (!value.found() || value.end - value.begin < 16) return {};
    for (std::size_t i = value.begin; i < value.end; ++i) {
      if (!is_token_char(m_text[i])) return {};
    }
    return value;
  }

  // ---- Variables set with a blank, not "=": Dockerfile ENV NAME VALUE, csh
  // setenv NAME VALUE, fish set -gx NAME VALUE (only with an export or scope option). ----
  Span spaced_variable_at(std::size_t p) const {
    std::size_t at = p;
    bool fish = false;
    if (text_at(p, "ENV ") || text_at(p, "ENV\t")) {
      at = p + 4;
    } else if (text_at(p, "setenv ") || text_at(p, "setenv\t")) {
      at = p + 7;
    } else if (text_at(p, "set ") || text_at(p, "set\t")) {
      at = p + 4;
      // aws configure set NAME VALUE; otherwise fish's set.
      fish = word_before(p, p > kLongestKeyName ? p - kLongestKeyName : 0) != "configure";
    } else {
      return {};
    }
    const auto skip_blanks = [&] {
      while (at < m_text.size() && is_blank(m_text[at])) ++at;
    };
    skip_blanks();
    bool scoped = !fish;
    // fish's options: -g, -x, -U, -gx, --export, --global...
    while (fish && at < m_text.size() && m_text[at] == '-') {
      const std::size_t start = at;
      while (at < m_text.size() && !std::isspace(static_cast<unsigned char>(m_text[at]))) ++at;
      const std::string_view option = m_text.substr(start, at - start);
      if (option == "--") {
        skip_blanks();
        break;
      }
      scoped = scoped || option.find_first_of("gxUl") != std::string_view::npos;
      skip_blanks();
    }
    if (!scoped) return {};
    const std::size_t name = at;
    // Dotted for aws: default.aws_secret_access_key.
    while (at < m_text.size() && at - name < kLongestKeyName && is_key_char(m_text[at])) ++at;
    if (at == name || at >= m_text.size() || !is_blank(m_text[at])) return {};
    if (!is_secret_name(m_text.substr(name, at - name))) return {};
    skip_blanks();
    if (at >= m_text.size() || m_text[at] == '\n') return {};
    if (is_quote(m_text[at])) return quoted_value(at);
    return plain_value(at, ValueKind::kPlain);
  }

  // ---- PuTTY key files: "Private-Lines: N", then the N lines of the key ----

  // The MAC line after them stays: it checks the key, and without the private
  // lines it gives nothing to test a guess against.
  Span putty_private_lines_at(std::size_t p) const {
    if (!text_at(p, kPuttyPrivateLines)) return {};
    std::size_t at = p + kPuttyPrivateLines.size();
    while (at < m_text.size() && is_blank(m_text[at])) ++at;
    const std::size_t digits = at;
    std::size_t count = 0;
    while (at < m_text.size() && is_ascii_digit(m_text[at]) && at - digits < 6)
      count = count * 10 + (m_text[at++] - '0');
    if (at == digits || count == 0) return {};
    while (at < m_text.size() && (is_blank(m_text[at]) || m_text[at] == '\r')) ++at;
    if (at >= m_text.size() || m_text[at] != '\n') return {};
    const std::size_t begin = at + 1;
    std::size_t end = begin;
    for (std::size_t line = 0; line < count && end < m_text.size(); ++line) {
      if (text_at(end, kPuttyMac)) break;
      end = end_of_line(end);
    }
    while (end > begin && (m_text[end - 1] == '\n' || m_text[end - 1] == '\r')) --end;
    if (end == begin) return {};
    return {begin, end};
  }

  // The MAC line of a PuTTY key whose "Private-Lines:" line lies before the
  // text (the tail of a key file): the base64 lines right before it go.
  Span cut_off_putty_at(std::size_t p) const {
    if (!text_at(p, kPuttyMac) || p == 0 || (m_text[p - 1] != '\n' && m_text[p - 1] != '\r')) return {};
    const auto is_body = [](char c) {
      return is_alnum(c) || c == '+' || c == '/' || c == '=' || c == '\n' || c == '\r';
    };
    std::size_t end = p;
    while (end > m_copied && (m_text[end - 1] == '\n' || m_text[end - 1] == '\r')) --end;
    std::size_t begin = end;
    while (begin > m_copied && is_body(m_text[begin - 1])) --begin;
    // A run that starts inside a line of other text begins with its next line.
    if (begin > m_copied && m_text[begin - 1] != '\n' && m_text[begin - 1] != '\r') {
      const std::size_t line_end = m_text.substr(begin, end - begin).find_first_of("\r\n");
      if (line_end == std::string_view::npos) return {};
      begin += line_end;
    }
    while (begin < end && (m_text[begin] == '\n' || m_text[begin] == '\r')) ++begin;
    if (begin >= end) return {};
    return {begin, end};
  }

  // ---- .netrc and .authinfo: "machine HOST login USER password VALUE" ----

  // The word that ends at or before `end`, across blanks and line ends, within the look-back limit.
  std::string_view word_before(std::size_t end, std::size_t limit) const {
    while (end > limit && std::isspace(static_cast<unsigned char>(m_text[end - 1])) != 0) --end;
    std::size_t begin = end;
    while (begin > limit && std::isspace(static_cast<unsigned char>(m_text[begin - 1])) == 0) --begin;
    return m_text.substr(begin, end - begin);
  }

  Span netrc_password_at(std::size_t p) const {
    std::size_t name_end = p;
    if (text_at(p, "password")) {
      name_end = p + 8;
    } else if (text_at(p, "passwd")) {
      name_end = p + 6;
    } else {
      return {};
    }
    if (name_end >= m_text.size() || !is_blank(m_text[name_end])) return {};
    // The keyword before the previous word ties it to a netrc entry, so prose
    // ("the password below") is left alone.
    static constexpr std::string_view kEntryWords[] = {"login", "machine", "account", "port", "user", "default"};
    const std::size_t limit = p > kLongestUserInfo ? p - kLongestUserInfo : 0;
    const std::string_view previous = word_before(p, limit);
    const std::size_t previous_at = static_cast<std::size_t>(previous.data() - m_text.data());
    const std::string_view keyword = word_before(previous_at, limit);
    if (!is_one_of(keyword, kEntryWords) && previous != "default") return {};
    std::size_t value = name_end;
    while (value < m_text.size() && is_blank(m_text[value])) ++value;
    if (value >= m_text.size()) return {};
    if (m_text[value] == '"') return quoted_value(value);
    std::size_t end = value;
    while (end < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[end])) == 0) ++end;
    if (end == value) return {};
    return {value, end};
  }

  // ---- XML: <password>VALUE</password>, <add key="StripeSecret" value="VALUE"/> ----

  static bool is_xml_name_char(char c) { return is_key_char(c) || c == ':'; }

  Span xml_value_at(std::size_t p) const {
    constexpr std::size_t kLongestTag = 1024;
    std::size_t name_end = p + 1;
    while (name_end < m_text.size() && name_end - p <= kLongestKeyName && is_xml_name_char(m_text[name_end])) {
      ++name_end;
    }
    if (name_end == p + 1) return {};
    std::string_view name = m_text.substr(p + 1, name_end - p - 1);
    if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
    // Attributes up to the end of the tag.
    std::size_t i = name_end;
    Span value_attribute;
    bool secret_key = false;
    while (i < m_text.size() && i - p < kLongestTag && m_text[i] != '>') {
      if (!is_xml_name_char(m_text[i])) {
        ++i;
        continue;
      }
      const std::size_t attribute = i;
      while (i < m_text.size() && is_xml_name_char(m_text[i])) ++i;
      const std::string_view attribute_name = m_text.substr(attribute, i - attribute);
      std::size_t at = i;
      while (at < m_text.size() && is_blank(m_text[at])) ++at;
      if (at >= m_text.size() || m_text[at] != '=') continue;
      ++at;
      while (at < m_text.size() && is_blank(m_text[at])) ++at;
      if (at >= m_text.size() || (m_text[at] != '"' && m_text[at] != '\'')) continue;
      const Span quoted = quoted_value(at);
      const std::size_t close = quoted.found() ? quoted.end : at + 1;
      if (quoted.found()) {
        const std::string_view text = m_text.substr(quoted.begin, quoted.end - quoted.begin);
        if (equals_lower(attribute_name, "value")) value_attribute = quoted;
        if ((equals_lower(attribute_name, "key") || equals_lower(attribute_name, "name")) && is_secret_name(text)) {
          secret_key = true;
        }
      }
      i = close + 1;
    }
    if (secret_key && value_attribute.found()) return value_attribute;
    // <entry key="db.password">VALUE</entry>: a secret-named key without a value attribute names the text.
    // <name>fs.s3a.secret.key</name><value>VALUE</value>: named by the element before it.
    secret_key = secret_key || (equals_lower(name, "value") && xml_value_named_before(p));
    if (i >= m_text.size() || m_text[i] != '>' || m_text[i - 1] == '/' || !(secret_key || is_secret_name(name))) {
      return {};
    }
    // The element's text, up to the next tag, or a CDATA section's whole content.
    constexpr std::string_view kCdataOpen = "<![CDATA[";
    std::size_t begin = i + 1;
    std::size_t end = begin;
    const auto space = [&](std::size_t at) { return std::isspace(static_cast<unsigned char>(m_text[at])) != 0; };
    while (end < m_text.size() && end - begin < kLongestKnownValue && space(end)) ++end;
    if (m_text.substr(end).starts_with(kCdataOpen)) {
      begin = end + kCdataOpen.size();
      const std::size_t close = m_text.find("]]>", begin);
      end = close == std::string_view::npos ? std::min(m_text.size(), begin + kLongestKnownValue) : close;
    } else {
      end = begin;
      while (end < m_text.size() && end - begin < kLongestKnownValue && m_text[end] != '<') ++end;
    }
    const std::string_view text = m_text.substr(begin, end - begin);
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return {};
    return {begin, end};
  }

  // Whether the element right before `p` (blanks between) is a <name> or <key> naming a secret.
  bool xml_value_named_before(std::size_t p) const {
    std::size_t end = p;
    while (end > m_copied && std::isspace(static_cast<unsigned char>(m_text[end - 1])) != 0) --end;
    for (const auto& [opening, closing] : {std::pair<std::string_view, std::string_view>{"<name>", "</name>"},
                                           std::pair<std::string_view, std::string_view>{"<key>", "</key>"}}) {
      if (end < m_copied + closing.size() || m_text.substr(end - closing.size(), closing.size()) != closing) continue;
      const std::size_t text_end = end - closing.size();
      std::size_t text = text_end;
      while (text > m_copied && text_end - text < kLongestKeyName && m_text[text - 1] != '>' &&
             m_text[text - 1] != '<') {
        --text;
      }
      if (text < m_copied + opening.size() || m_text.substr(text - opening.size(), opening.size()) != opening) continue;
      return is_secret_name(common::trim_view(m_text.substr(text, text_end - text)));
    }
    return false;
  }

  // ---- credentials given to a client on its command line ----

  // Whether a word before `p` on its line names one of `programs` (by its base name).
  bool line_runs(std::size_t p, std::span<const std::string_view> programs) const {
    const std::size_t limit = p > kLongestUserInfo ? p - kLongestUserInfo : 0;
    std::size_t begin = p;
    while (begin > limit && m_text[begin - 1] != '\n' && m_text[begin - 1] != '\r') --begin;
    std::string_view line = m_text.substr(begin, p - begin);
    while (!line.empty()) {
      const std::size_t start = line.find_first_not_of(" \t;|&()");
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      const std::size_t stop = std::min(line.find_first_of(" \t;|&()"), line.size());
      std::string_view word = line.substr(0, stop);
      if (const std::size_t slash = word.rfind('/'); slash != std::string_view::npos) word.remove_prefix(slash + 1);
      if (is_one_of(word, programs)) return true;
      line.remove_prefix(stop);
    }
    return false;
  }

  // Whether the simple command before `p` runs one of `programs` with a "login"
  // word after it: a -p elsewhere on the line (docker run -p 80:80) is a port.
  bool command_logs_in(std::size_t p, std::span<const std::string_view> programs) const {
    const std::size_t limit = p > kLongestUserInfo ? p - kLongestUserInfo : 0;
    std::size_t begin = p;
    while (begin > limit && std::string_view("\n\r;|&").find(m_text[begin - 1]) == std::string_view::npos) --begin;
    std::string_view command = m_text.substr(begin, p - begin);
    bool program = false;
    while (!command.empty()) {
      const std::size_t start = command.find_first_not_of(" \t()");
      if (start == std::string_view::npos) break;
      command.remove_prefix(start);
      const std::size_t stop = std::min(command.find_first_of(" \t()"), command.size());
      std::string_view word = command.substr(0, stop);
      if (program && word == "login") return true;
      if (const std::size_t slash = word.rfind('/'); slash != std::string_view::npos) word.remove_prefix(slash + 1);
      program = program || is_one_of(word, programs);
      command.remove_prefix(stop);
    }
    return false;
  }

  // mysql -pVALUE (the mysql family reads a password attached to -p); curl -u
  // USER:VALUE and --user, -U and --proxy-user alike.
  Span command_credential_at(std::size_t p) const {
    static constexpr std::string_view kMysql[] = {
        "mysql",         "mysqldump",      "mysqladmin",    "mysqlimport",  "mysqlcheck",
        "mysqlshow",     "mysqlpump",      "mysqlslap",     "mariadb",      "mariadb-dump",
        "mariadb-admin", "mariadb-import", "mariadb-check", "mariadb-show", "mariadb-slap",
    };
    static constexpr std::string_view kCurl[] = {"curl"};
    if (p > 0 && !is_blank(m_text[p - 1]) && !is_quote(m_text[p - 1])) return {};
    if (const Span option = password_option_at(p); option.found()) return option;
    if (const Span htpasswd = htpasswd_password_at(p); htpasswd.found()) return htpasswd;
    if (text_at(p, "-p") && p + 2 < m_text.size() && !std::isspace(static_cast<unsigned char>(m_text[p + 2])) &&
        line_runs(p, kMysql)) {
      const std::size_t value = p + 2;
      if (is_quote(m_text[value])) return quoted_value(value);
      return plain_value(value, ValueKind::kPlain);
    }
    // sshpass -p VALUE or -pVALUE: the password itself.
    static constexpr std::string_view kSshpass[] = {"sshpass"};
    if (text_at(p, "-p") && p + 2 < m_text.size() && line_runs(p, kSshpass)) {
      std::size_t at = p + 2;
      while (at < m_text.size() && is_blank(m_text[at])) ++at;
      if (at >= m_text.size() || m_text[at] == '\n') return {};
      if (is_quote(m_text[at])) return quoted_value(at);
      return plain_value(at, ValueKind::kPlain);
    }
    // docker login -p VALUE, -pVALUE or -p=VALUE, and the other clients whose
    // login takes the password as -p: registries, clouds and clusters.
    static constexpr std::string_view kLoginClients[] = {"docker", "podman", "buildah", "nerdctl", "skopeo", "helm",
                                                         "oras",   "finch",  "az",      "cf",      "oc"};
    if (text_at(p, "-p") && p + 2 < m_text.size() && command_logs_in(p, kLoginClients)) {
      std::size_t at = p + 2;
      if (m_text[at] == '=') ++at;
      while (at < m_text.size() && is_blank(m_text[at])) ++at;
      if (at >= m_text.size() || m_text[at] == '\n' || m_text[at] == '-') return {};
      if (is_quote(m_text[at])) return quoted_value(at);
      return plain_value(at, ValueKind::kPlain);
    }
    std::size_t value = std::string_view::npos;
    for (const std::string_view option : {"--proxy-user", "--user", "-u", "-U"}) {
      if (!text_at(p, option)) continue;
      std::size_t at = p + option.size();
      if (at < m_text.size() && m_text[at] == '=' && option.starts_with("--")) {
        value = at + 1;
      } else if (at < m_text.size() && is_blank(m_text[at])) {
        while (at < m_text.size() && is_blank(m_text[at])) ++at;
        value = at;
      } else if (!option.starts_with("--")) {
        value = at;
      }
      break;
    }
    if (value == std::string_view::npos || value >= m_text.size() || !line_runs(p, kCurl)) return {};
    const bool quoted = is_quote(m_text[value]);
    const char quote = m_text[value];
    std::size_t end = quoted ? value + 1 : value;
    std::size_t colon = std::string_view::npos;
    while (end < m_text.size() && end - value < kLongestUserInfo) {
      const char c = m_text[end];
      if (quoted ? (c == quote || c == '\n') : std::isspace(static_cast<unsigned char>(c)) != 0) break;
      if (c == ':' && colon == std::string_view::npos) colon = end;
      ++end;
    }
    if (colon == std::string_view::npos || colon + 1 == end) return {};
    return {colon + 1, end};
  }

  // ---- clients that take a password as an option of their own ----

  struct PasswordOption {
    std::span<const std::string_view> programs;
    std::string_view option;
    bool attached;                    // -pVALUE
    bool separate;                    // -p VALUE (and --option=VALUE for a long option)
    char after = '\0';                // the password follows this in the value: user%password, user,password
    std::string_view with_word = {};  // a word the command holds too: gh secret set
  };

  // The simple command around `p`: back and ahead to a line end, ';', '|' or '&', within a bound.
  std::pair<std::size_t, std::size_t> command_around(std::size_t p) const {
    constexpr std::string_view kEnds = "\n\r;|&";
    const std::size_t limit = p > kLongestUserInfo ? p - kLongestUserInfo : 0;
    std::size_t begin = p;
    while (begin > limit && kEnds.find(m_text[begin - 1]) == std::string_view::npos) --begin;
    const std::size_t stop = std::min(m_text.size(), p + kLongestUserInfo);
    std::size_t end = p;
    while (end < stop && kEnds.find(m_text[end]) == std::string_view::npos) ++end;
    return {begin, end};
  }

  // Whether a word of the simple command before `p` is one of `words` (programs by their base name).
  bool command_has_word(std::size_t p, std::span<const std::string_view> words) const {
    std::string_view command = m_text.substr(command_around(p).first);
    command = command.substr(0, p - static_cast<std::size_t>(command.data() - m_text.data()));
    while (!command.empty()) {
      const std::size_t start = command.find_first_not_of(" \t()'\"");
      if (start == std::string_view::npos) break;
      command.remove_prefix(start);
      const std::size_t stop = std::min(command.find_first_of(" \t()'\""), command.size());
      std::string_view word = command.substr(0, stop);
      if (const std::size_t slash = word.rfind('/'); slash != std::string_view::npos) word.remove_prefix(slash + 1);
      if (is_one_of(word, words)) return true;
      command.remove_prefix(stop);
    }
    return false;
  }

  // A shell word's text from `at`: inside its quotes, or up to a blank or an operator.
  Span shell_word_at(std::size_t at) const {
    if (at >= m_text.size()) return {};
    if (m_text[at] == '\'' || m_text[at] == '"') return quoted_value(at);
    std::size_t end = at;
    while (end < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[end])) == 0 &&
           std::string_view(";|&<>)'\"`").find(m_text[end]) == std::string_view::npos) {
      ++end;
    }
    if (end == at) return {};
    return {at, end};
  }

  Span password_option_at(std::size_t p) const {
    static constexpr std::string_view kRedis[] = {"redis-cli", "valkey-cli", "keydb-cli"};
    static constexpr std::string_view kSqlServer[] = {"sqlcmd", "bcp", "osql"};
    static constexpr std::string_view kZip[] = {"zip", "unzip", "zipcloak"};
    static constexpr std::string_view k7z[] = {"7z", "7za", "7zr", "7zz"};
    static constexpr std::string_view kIpmi[] = {"ipmitool"};
    static constexpr std::string_view kLdap[] = {"ldapsearch",  "ldapmodify", "ldapadd",    "ldapdelete", "ldapmodrdn",
                                                 "ldapcompare", "ldapwhoami", "ldappasswd", "ldapexop"};
    static constexpr std::string_view kLdapPasswd[] = {"ldappasswd"};
    static constexpr std::string_view kJava[] = {"keytool", "jarsigner"};
    static constexpr std::string_view kLftp[] = {"lftp"};
    static constexpr std::string_view kSmb[] = {"smbclient", "rpcclient", "smbcacls", "smbcquotas", "smbget"};
    static constexpr std::string_view kGh[] = {"gh"};
    static constexpr std::string_view kCurl[] = {"curl"};
    static constexpr PasswordOption kOptions[] = {
        {kRedis, "-a", false, true},
        {kSqlServer, "-P", true, true},
        {kZip, "-P", true, true},
        {k7z, "-p", true, false},
        {kIpmi, "-P", true, true},
        {kLdap, "-w", true, true},
        {kLdapPasswd, "-s", true, true},  // the new password
        {kLdapPasswd, "-a", true, true},  // the old one
        {kJava, "-storepass", false, true},
        {kJava, "-keypass", false, true},
        {kJava, "-srcstorepass", false, true},
        {kJava, "-deststorepass", false, true},
        {kJava, "-srckeypass", false, true},
        {kJava, "-destkeypass", false, true},
        {kJava, "-new", false, true},
        {kLftp, "-u", true, true, ','},
        {kSmb, "-U", true, true, '%'},
        {kSmb, "--user", false, true, '%'},
        {kGh, "--body", false, true, '\0', "secret"},
        {kGh, "-b", true, true, '\0', "secret"},
        {kCurl, "--oauth2-bearer", false, true},
    };
    for (const PasswordOption& entry : kOptions) {
      if (!text_at(p, entry.option)) continue;
      const std::size_t next = p + entry.option.size();
      if (next >= m_text.size()) continue;
      const char c = m_text[next];
      std::size_t value = std::string_view::npos;
      if (is_blank(c) && entry.separate) {
        value = next;
        while (value < m_text.size() && is_blank(m_text[value])) ++value;
      } else if (c == '=' && entry.separate && entry.option.starts_with("--")) {
        value = next + 1;
      } else if (entry.attached && entry.option.size() == 2 && std::isspace(static_cast<unsigned char>(c)) == 0) {
        value = next;
      }
      if (value == std::string_view::npos || value >= m_text.size() || m_text[value] == '-') continue;
      if (!command_has_word(p, entry.programs)) continue;
      const std::string_view needed[] = {entry.with_word};
      if (!entry.with_word.empty() && !command_has_word(p, needed)) continue;
      Span word = shell_word_at(value);
      if (!word.found()) return {};
      if (entry.after != '\0') {
        const std::size_t split = m_text.substr(word.begin, word.end - word.begin).find(entry.after);
        if (split == std::string_view::npos || word.begin + split + 1 == word.end) return {};
        word.begin += split + 1;
      }
      return word;
    }
    return {};
  }

  // htpasswd -b [-c...] FILE USER PASSWORD, htpasswd -nb USER PASSWORD: the last operand.
  Span htpasswd_password_at(std::size_t p) const {
    constexpr std::string_view kFlags = "bcnimBdsp25DvCr";
    std::size_t at = p + 1;
    bool batch = false;
    for (; at < m_text.size() && kFlags.find(m_text[at]) != std::string_view::npos; ++at) {
      if (m_text[at] == 'b') batch = true;
    }
    if (!batch || at == p + 1 || (at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[at])) == 0)) {
      return {};
    }
    static constexpr std::string_view kHtpasswd[] = {"htpasswd"};
    if (!command_has_word(p, kHtpasswd)) return {};
    // The words after the program: options first, then the operands.
    const auto [begin, end] = command_around(p);
    std::size_t word_at = begin;
    bool program = false;
    bool pipe_out = false;  // -n: no file operand
    bool takes_value = false;
    std::size_t operands = 0;
    while (word_at < end) {
      while (word_at < end && is_blank(m_text[word_at])) ++word_at;
      if (word_at >= end) break;
      const Span word = shell_word_at(word_at);
      if (!word.found()) return {};
      const std::string_view text = m_text.substr(word.begin, word.end - word.begin);
      word_at = word.end + (is_quote(m_text[word_at]) ? 1 : 0);
      if (!program) {
        const std::size_t slash = text.rfind('/');
        program = (slash == std::string_view::npos ? text : text.substr(slash + 1)) == "htpasswd";
        continue;
      }
      if (takes_value) {
        takes_value = false;
        continue;
      }
      if (operands == 0 && text.size() > 1 && text[0] == '-') {
        pipe_out = pipe_out || text.find('n') != std::string_view::npos;
        takes_value = text.back() == 'C' || text.back() == 'r';
        continue;
      }
      if (++operands == (pipe_out ? 2U : 3U)) return word;
    }
    return {};
  }

  // ---- chpasswd's input: echo 'bob:VALUE' | chpasswd, chpasswd <<< 'bob:VALUE' ----

  // The password of the first user:password word in [begin, end): to the end of its word.
  Span user_password_in(std::size_t begin, std::size_t end) const {
    std::size_t at = begin;
    while (at < end) {
      while (at < end && is_blank(m_text[at])) ++at;
      if (at >= end) break;
      const Span word = shell_word_at(at);
      if (!word.found() || word.end > end) return {};
      std::size_t user = word.begin;
      while (user < word.end && (is_key_char(m_text[user]) || m_text[user] == '$')) ++user;
      if (user > word.begin && user + 1 < word.end && m_text[user] == ':') return {user + 1, word.end};
      at = word.end + (is_quote(m_text[at]) ? 1 : 0);
    }
    return {};
  }

  Span chpasswd_input_at(std::size_t p) const {
    constexpr std::string_view kName = "chpasswd";
    const std::size_t after = p + kName.size();
    if (!text_at(p, kName) || (after < m_text.size() && is_key_char(m_text[after]))) return {};
    const std::size_t limit = std::max(m_copied, p > kLongestUserInfo ? p - kLongestUserInfo : 0);
    std::size_t bar = p;
    while (bar > limit && std::string_view("|\n;&").find(m_text[bar - 1]) == std::string_view::npos) --bar;
    if (bar > limit && m_text[bar - 1] == '|') {
      std::size_t writer = bar - 1;
      while (writer > limit && std::string_view("|\n;&").find(m_text[writer - 1]) == std::string_view::npos) --writer;
      if (const Span fed = user_password_in(writer, bar - 1); fed.found()) return fed;
    }
    const auto [begin, end] = command_around(p);
    (void)begin;
    const std::size_t redirect = m_text.substr(after, end - after).find("<<");
    if (redirect == std::string_view::npos) return {};
    std::size_t word = after + redirect + 2;
    if (word < m_text.size() && m_text[word] == '<') {
      ++word;
      while (word < end && is_blank(m_text[word])) ++word;
      const Span string = shell_word_at(word);
      if (!string.found()) return {};
      return user_password_in(word, std::min(m_text.size(), string.end + 1));
    }
    return here_document_passwords(word);
  }

  // chpasswd <<EOF: from the first line's password to the end of the last line
  // before the delimiter, looked for within a bound.
  Span here_document_passwords(std::size_t at) const {
    if (at < m_text.size() && m_text[at] == '-') ++at;
    while (at < m_text.size() && is_blank(m_text[at])) ++at;
    const Span delimiter_word = shell_word_at(at);
    if (!delimiter_word.found()) return {};
    const std::string_view delimiter = m_text.substr(delimiter_word.begin, delimiter_word.end - delimiter_word.begin);
    const std::size_t limit = std::min(m_text.size(), at + kLongestKnownValue);
    std::size_t line = delimiter_word.end;
    while (line < limit && m_text[line] != '\n') ++line;
    ++line;
    std::size_t first = std::string_view::npos;
    std::size_t last = std::string_view::npos;
    while (line < limit) {
      std::size_t stop = line;
      while (stop < limit && m_text[stop] != '\n' && m_text[stop] != '\r') ++stop;
      std::size_t text = line;
      while (text < stop && m_text[text] == '\t') ++text;
      if (m_text.substr(text, stop - text) == delimiter) break;
      const std::size_t colon = m_text.substr(text, stop - text).find(':');
      if (first == std::string_view::npos && colon != std::string_view::npos && colon > 0 && text + colon + 1 < stop) {
        first = text + colon + 1;
      }
      if (first != std::string_view::npos) last = stop;
      line = stop + 1;
      if (stop < m_text.size() && m_text[stop] == '\r' && line < m_text.size() && m_text[line] == '\n') ++line;
    }
    if (first == std::string_view::npos || last <= first) return {};
    return {first, last};
  }

  // ---- Telegram bot URLs: /bot<id>:<token>/sendMessage ----

  Span telegram_bot_at(std::size_t p) const {
    if (!text_at(p, "bot")) return {};
    std::size_t at = p + 3;
    const std::size_t digits = at;
    while (at < m_text.size() && is_ascii_digit(m_text[at]) && at - digits <= 12) ++at;
    if (at - digits < 5 || at >= m_text.size() || m_text[at] != ':') return {};
    const std::size_t token = at + 1;
    const std::size_t end = run_end(token, Body::kWordDash);
    if (end - token < 30) return {};
    return {token, end};
  }

  // A Telegram bot token on its own: the bot's id (8 to 10 digits), ':' and
  // "AA" with 33 more characters. Times and MAC addresses have two digits.
  Span bare_bot_token_at(std::size_t p) const {
    if (!text_at(p, ":AA")) return {};
    std::size_t digits = p;
    while (digits > m_copied && p - digits <= 10 && is_ascii_digit(m_text[digits - 1])) --digits;
    if (p - digits < 8 || p - digits > 10 || !at_word_start(digits)) return {};
    const std::size_t token = p + 1;
    constexpr std::size_t kLength = 35;
    std::size_t end = token;
    while (end < m_text.size() && end - token <= kLength && is_token_char(m_text[end])) ++end;
    if (end - token != kLength) return {};
    return {token, end};
  }

  // ipsec.secrets: [ids] : PSK "VALUE" (EAP, XAUTH alike; RSA keyfile "VALUE").
  Span ipsec_secret_at(std::size_t p) const {
    std::size_t at = p + 1;
    if (at >= m_text.size() || !is_blank(m_text[at])) return {};
    while (at < m_text.size() && is_blank(m_text[at])) ++at;
    const std::size_t kind = at;
    while (at < m_text.size() && at - kind < 6 && m_text[at] >= 'A' && m_text[at] <= 'Z') ++at;
    const std::string_view name = m_text.substr(kind, at - kind);
    static constexpr std::string_view kKinds[] = {"PSK", "EAP", "XAUTH", "RSA", "ECDSA"};
    if (!is_one_of(name, kKinds) || at >= m_text.size() || !is_blank(m_text[at])) return {};
    while (at < m_text.size() && is_blank(m_text[at])) ++at;
    // A key file's passphrase follows its name.
    if ((name == "RSA" || name == "ECDSA") && at < m_text.size() && m_text[at] != '"') {
      while (at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[at])) == 0) ++at;
      while (at < m_text.size() && is_blank(m_text[at])) ++at;
    }
    if (at >= m_text.size() || m_text[at] != '"') return {};
    return quoted_value(at);
  }

  // ---- SSH2 key files: "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----" through its END line ----

  Span ssh2_key_at(std::size_t p) const {
    constexpr std::string_view kOpening = "---- BEGIN ";
    constexpr std::string_view kClosing = "---- END ";
    constexpr std::string_view kLabelEnd = "PRIVATE KEY ----";
    if (!text_at(p, kOpening)) return {};
    std::size_t at = p + kOpening.size();
    while (at < m_text.size() && at - p < kLongestKeyName && m_text[at] != '\n' && m_text[at] != '\r') ++at;
    std::string_view line = m_text.substr(p, at - p);
    while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
    if (!line.ends_with(kLabelEnd)) return {};
    const std::size_t closing = m_text.find(kClosing, at);
    if (closing == std::string_view::npos) return {p, m_text.size()};
    return {p, end_of_line(closing)};
  }

  // ---- lines shaped by their format ----

  Span line_at(std::size_t line) const {
    if (line >= m_text.size()) return {};
    if (const Span spaced = spaced_key_line_at(line); spaced.found()) return spaced;
    if (const Span ldap = ldap_password_line_at(line); ldap.found()) return ldap;
    if (const Span curlrc = curlrc_user_line_at(line); curlrc.found()) return curlrc;
    return pgpass_line_at(line);
  }

  // The line's first word after blanks, letters, digits, '_' and '-' only.
  std::string_view line_key(std::size_t line) const {
    std::size_t at = line;
    while (at < m_text.size() && is_blank(m_text[at])) ++at;
    const std::size_t name = at;
    while (at < m_text.size() && at - name < kLongestKeyName && is_token_char(m_text[at])) ++at;
    return m_text.substr(name, at - name);
  }

  // nslcd.conf and ldap.conf "bindpw VALUE", slapd.conf "rootpw VALUE": the
  // rest of the line.
  Span ldap_password_line_at(std::size_t line) const {
    const std::string_view key = line_key(line);
    if (!equals_lower(key, "bindpw") && !equals_lower(key, "rootpw") && !equals_lower(key, "bindpasswd")) return {};
    std::size_t at = static_cast<std::size_t>(key.data() - m_text.data()) + key.size();
    if (at >= m_text.size() || !is_blank(m_text[at])) return {};
    while (at < m_text.size() && is_blank(m_text[at])) ++at;
    if (at < m_text.size() && is_quote(m_text[at])) return quoted_value(at);
    const std::size_t limit = std::min(m_text.size(), at + kLongestKnownValue);
    std::size_t end = at;
    while (end < limit && m_text[end] != '\n' && m_text[end] != '\r') ++end;
    while (end > at && is_blank(m_text[end - 1])) --end;
    if (end == at) return {};
    return {at, end};
  }

  // .curlrc "user = \"bob:VALUE\"", "user bob:VALUE", "--user bob:VALUE": the
  // password after the user name's colon.
  Span curlrc_user_line_at(std::size_t line) const {
    std::string_view key = line_key(line);
    if (key.starts_with("--")) key.remove_prefix(2);
    if (key != "user" && key != "proxy-user") return {};
    std::size_t at = static_cast<std::size_t>(key.data() - m_text.data()) + key.size();
    while (at < m_text.size() && is_blank(m_text[at])) ++at;
    if (at < m_text.size() && (m_text[at] == '=' || m_text[at] == ':')) ++at;
    while (at < m_text.size() && is_blank(m_text[at])) ++at;
    if (at == static_cast<std::size_t>(key.data() - m_text.data()) + key.size() || at >= m_text.size()) return {};
    const bool quoted = m_text[at] == '"';
    if (quoted) ++at;
    const auto ends_value = [&](char c) {
      return c == '\n' || c == '\r' || (quoted ? c == '"' : std::isspace(static_cast<unsigned char>(c)) != 0);
    };
    const std::size_t user = at;
    while (at < m_text.size() && at - user < kLongestUserInfo && !ends_value(m_text[at]) && m_text[at] != ':') ++at;
    if (at >= m_text.size() || m_text[at] != ':') return {};
    const std::size_t begin = at + 1;
    std::size_t end = begin;
    const std::size_t limit = std::min(m_text.size(), begin + kLongestKnownValue);
    while (end < limit && !ends_value(m_text[end])) {
      if (quoted && m_text[end] == '\\' && end + 1 < limit && m_text[end + 1] != '\n') ++end;
      ++end;
    }
    if (end == begin) return {};
    // The option alone on its line, so a log line ("user bob:x logged in") is kept.
    std::size_t rest = quoted && end < m_text.size() && m_text[end] == '"' ? end + 1 : end;
    while (rest < m_text.size() && is_blank(m_text[rest])) ++rest;
    if (rest < m_text.size() && m_text[rest] != '\n' && m_text[rest] != '\r') return {};
    return {begin, end};
  }

  // .properties "db.password VALUE" and Gradle "storePassword 'VALUE'": a
  // secret-named key, blanks and one value, alone on their line.
  Span spaced_key_line_at(std::size_t line) const {
    std::size_t at = line;
    while (at < m_text.size() && is_blank(m_text[at])) ++at;
    const std::size_t name = at;
    if (name >= m_text.size() || !is_ascii_letter(m_text[name])) return {};
    while (at < m_text.size() && at - name < kLongestKeyName && is_key_char(m_text[at])) ++at;
    if (at >= m_text.size() || !is_blank(m_text[at])) return {};
    const std::string_view key = m_text.substr(name, at - name);
    if (!is_secret_name(key)) return {};
    while (at < m_text.size() && is_blank(m_text[at])) ++at;
    if (at >= m_text.size()) return {};
    Span value;
    std::size_t rest = at;
    if (m_text[at] == '"' || m_text[at] == '\'') {
      value = quoted_value(at);
      if (!value.found() || value.end >= m_text.size() || m_text[value.end] != m_text[at]) return {};
      rest = value.end + 1;
    } else {
      // Unquoted only after a dotted key, as .properties files write it: a
      // line of prose ("Password reset") has none.
      if (key.find('.') == std::string_view::npos) return {};
      value = shell_word_at(at);
      if (!value.found()) return {};
      rest = value.end;
    }
    while (rest < m_text.size() && is_blank(m_text[rest])) ++rest;
    if (rest < m_text.size() && m_text[rest] != '\n' && m_text[rest] != '\r') return {};
    return value;
  }

  // .pgpass: hostname:port:database:username:password, the password to the line's end.
  Span pgpass_line_at(std::size_t line) const {
    std::size_t at = line;
    std::size_t field_begin = line;
    for (int field = 0; field < 4; ++field) {
      field_begin = at;
      while (at < m_text.size() && at - field_begin < kLongestUserInfo && m_text[at] != ':' &&
             std::isspace(static_cast<unsigned char>(m_text[at])) == 0) {
        if (m_text[at] == '\\' && at + 1 < m_text.size() && m_text[at + 1] != '\n') ++at;
        ++at;
      }
      if (at == field_begin || at >= m_text.size() || m_text[at] != ':') return {};
      const std::string_view text = m_text.substr(field_begin, at - field_begin);
      // A host name or address, and a port number: not times nor other colon lists.
      if (field == 0 && text != "*" &&
          std::none_of(text.begin(), text.end(), [](char c) { return is_ascii_letter(c) || c == '.'; })) {
        return {};
      }
      if (field == 1 && text != "*" && !std::all_of(text.begin(), text.end(), is_ascii_digit)) return {};
      ++at;
    }
    const std::size_t begin = at;
    const std::size_t limit = std::min(m_text.size(), begin + kLongestKnownValue);
    std::size_t end = begin;
    while (end < limit && m_text[end] != '\n' && m_text[end] != '\r') ++end;
    while (end > begin && is_blank(m_text[end - 1])) --end;
    if (end == begin) return {};
    return {begin, end};
  }

  // ---- values named by another member: {"name":"DB_PASSWORD","value":"VALUE"},
  // "- name: X\n  value: VALUE", variable "db_password" { default = "VALUE" } ----

  bool named_by_sibling(std::size_t key_begin, std::string_view key) const {
    const bool value = equals_lower(key, "value");
    if (!value && !equals_lower(key, "default")) return false;
    constexpr std::size_t kLookBack = 512;
    const std::size_t limit = std::max(m_copied, key_begin > kLookBack ? key_begin - kLookBack : 0);
    const std::string_view window = m_text.substr(limit, key_begin - limit);
    return value ? named_in_object(window) : names_secret_variable(window);
  }

  // The value whose object, or list item, has a "name" or "key" member naming a secret.
  static bool named_in_object(std::string_view window) {
    bool secret = false;
    bool line_start = true;
    for (std::size_t i = 0; i < window.size(); ++i) {
      const char c = window[i];
      if (c == '\n') {
        line_start = true;
        continue;
      }
      if (line_start && is_blank(c)) continue;
      // A new list item: "- name: X".
      if (line_start && c == '-' && i + 1 < window.size() && is_blank(window[i + 1])) secret = false;
      line_start = false;
      if (c == '{' || c == '}') {
        secret = false;
        continue;
      }
      if (i > 0 && is_key_char(window[i - 1])) continue;
      std::size_t at = i;
      if (equals_lower(window.substr(i, 4), "name")) {
        at += 4;
      } else if (equals_lower(window.substr(i, 3), "key")) {
        at += 3;
      } else {
        continue;
      }
      if (at < window.size() && is_key_char(window[at])) continue;
      if (at < window.size() && is_quote(window[at])) ++at;
      while (at < window.size() && is_blank(window[at])) ++at;
      if (at >= window.size() || (window[at] != ':' && window[at] != '=')) continue;
      ++at;
      while (at < window.size() && is_blank(window[at])) ++at;
      if (at < window.size() && is_quote(window[at])) ++at;
      const std::size_t name = at;
      while (at < window.size() && at - name < kLongestKeyName && is_key_char(window[at])) ++at;
      secret = is_secret_name(window.substr(name, at - name));
      i = at - 1;
    }
    return secret;
  }

  // A default inside variable "NAME" { ... } whose name is a secret's.
  static bool names_secret_variable(std::string_view window) {
    constexpr std::string_view kVariable = "variable";
    bool secret = false;
    std::size_t depth = 0;
    for (std::size_t i = 0; i < window.size(); ++i) {
      const char c = window[i];
      if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (depth == 0) secret = false;
        depth = depth == 0 ? 0 : depth - 1;
      }
      if (!window.substr(i).starts_with(kVariable) || (i > 0 && is_key_char(window[i - 1]))) continue;
      std::size_t at = i + kVariable.size();
      while (at < window.size() && is_blank(window[at])) ++at;
      if (at >= window.size() || window[at] != '"') continue;
      const std::size_t name = ++at;
      while (at < window.size() && at - name < kLongestKeyName && is_key_char(window[at])) ++at;
      if (at >= window.size() || window[at] != '"') continue;
      const std::string_view variable = window.substr(name, at - name);
      ++at;
      while (at < window.size() && is_blank(window[at])) ++at;
      if (at >= window.size() || window[at] != '{') continue;
      secret = is_secret_name(variable);
      depth = 0;
      i = at;
    }
    return secret;
  }

  // ---- YAML block scalars and multi-line strings ----

  // The indentation of the line that holds `p`, counting a list item's "- ".
  std::size_t column_of_line(std::size_t p) const {
    const std::size_t limit = p > kLongestUserInfo ? p - kLongestUserInfo : 0;
    std::size_t begin = p;
    while (begin > limit && m_text[begin - 1] != '\n') --begin;
    std::size_t at = begin;
    while (at < p && (is_blank(m_text[at]) || m_text[at] == '-')) ++at;
    return at - begin;
  }

  // key: | or key: >- and the lines indented deeper than the key's line.
  Span yaml_block_at(std::size_t column, std::size_t indicator) const {
    std::size_t at = indicator + 1;
    while (at < m_text.size() && at - indicator <= 2 &&
           (m_text[at] == '+' || m_text[at] == '-' || (m_text[at] >= '1' && m_text[at] <= '9'))) {
      ++at;
    }
    while (at < m_text.size() && is_blank(m_text[at])) ++at;
    if (at < m_text.size() && m_text[at] == '#' && is_blank(m_text[at - 1])) {
      const std::size_t limit = std::min(m_text.size(), at + kLongestUserInfo);
      while (at < limit && m_text[at] != '\n' && m_text[at] != '\r') ++at;
    }
    if (at < m_text.size() && m_text[at] == '\r') ++at;
    if (at >= m_text.size() || m_text[at] != '\n') return {};
    std::size_t line = at + 1;
    std::size_t begin = std::string_view::npos;
    std::size_t end = std::string_view::npos;
    while (line < m_text.size()) {
      std::size_t indent = line;
      while (indent < m_text.size() && is_blank(m_text[indent])) ++indent;
      std::size_t stop = indent;
      while (stop < m_text.size() && m_text[stop] != '\n' && m_text[stop] != '\r') ++stop;
      if (stop != indent) {
        if (indent - line <= column) break;
        if (begin == std::string_view::npos) begin = indent;
        end = stop;
      }
      if (stop >= m_text.size()) break;
      line = stop + 1;
      if (m_text[stop] == '\r' && line < m_text.size() && m_text[line] == '\n') ++line;
    }
    if (begin == std::string_view::npos) return {};
    return {begin, end};
  }

  // TOML's and Python's """VALUE""" and '''VALUE''', across lines.
  Span multi_line_string_at(std::size_t open) const {
    const std::string_view delimiter = m_text.substr(open, 3);
    std::size_t begin = open + 3;
    if (text_at(begin, "\r\n")) {
      begin += 2;
    } else if (text_at(begin, "\n")) {
      ++begin;
    }
    const std::size_t limit = std::min(m_text.size(), begin + kLongestKnownValue);
    const std::size_t close = m_text.substr(begin, limit - begin).find(delimiter);
    const std::size_t end = close == std::string_view::npos ? limit : begin + close;
    if (end <= begin) return {};
    return {begin, end};
  }

  // ---- HTTP cookies: "Cookie: a=VALUE; b=VALUE", "Set-Cookie: a=VALUE; Path=/" ----

  Span cookie_value_at(std::size_t from, bool set) const {
    while (from < m_text.size() && is_blank(m_text[from])) ++from;
    // The first cookie's name, then its value and the others' to the line's end.
    std::size_t eq = from;
    while (eq < m_text.size() && eq - from < kLongestKeyName && is_key_char(m_text[eq])) ++eq;
    if (eq == from || eq >= m_text.size() || m_text[eq] != '=') return {};
    std::size_t end = eq + 1;
    while (end < m_text.size() && std::string_view("\n\r'\"`").find(m_text[end]) == std::string_view::npos &&
           !(set && m_text[end] == ';')) {
      ++end;
    }
    while (end > eq + 1 && is_blank(m_text[end - 1])) --end;
    if (end == eq + 1) return {};
    return {eq + 1, end};
  }

  // ?sig=VALUE and &X-Amz-Signature=VALUE: a signed URL's signature.
  bool signs_query(std::size_t key_begin, std::string_view key) const {
    static constexpr std::string_view kNames[] = {"sig", "signature", "x-amz-signature", "x-goog-signature"};
    if (key_begin == 0 || (m_text[key_begin - 1] != '?' && m_text[key_begin - 1] != '&')) return false;
    for (const auto name : kNames) {
      if (equals_lower(key, name)) return true;
    }
    return false;
  }

  std::string_view m_text;
  Scan m_scan;
  std::vector<SecretSpan> m_spans;
  std::size_t m_copied = 0;  // the end of the last span
  bool m_looked_for_ends = false;
  std::size_t m_last_label = std::string_view::npos;
  std::size_t m_last_closing = std::string_view::npos;
  std::size_t m_jwt_fails_before = 0;
};

// The union of two ordered lists of disjoint spans.
std::vector<SecretSpan> merge_spans(const std::vector<SecretSpan>& a, const std::vector<SecretSpan>& b) {
  std::vector<SecretSpan> out;
  out.reserve(a.size() + b.size());
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() || j < b.size()) {
    const bool take_a = j == b.size() || (i < a.size() && a[i].begin <= b[j].begin);
    const SecretSpan next = take_a ? a[i++] : b[j++];
    if (!out.empty() && next.begin < out.back().end) {
      out.back().end = std::max(out.back().end, next.end);
    } else {
      out.push_back(next);
    }
  }
  return out;
}

bool worth_knowing(std::string_view value, std::size_t longest) {
  if (value.size() < kShortestKnownValue || value.size() > longest) return false;
  if (value.find_first_of("\r\n") != std::string_view::npos) return false;
  return !is_placeholder_value(value);
}

}  // namespace

// ---- known values: an Aho-Corasick automaton over the bytes of the values ----

class ValueMatcher {
 public:
  explicit ValueMatcher(const std::vector<std::string_view>& values) {
    m_nodes.emplace_back();
    for (const auto value : values) insert(value);
    link();
    for (const auto& [byte, node] : m_nodes[0].next) m_root_next[byte] = node;
  }

  // Every occurrence of a value in `text`, as ordered disjoint spans.
  [[nodiscard]] std::vector<SecretSpan> find(std::string_view text) const {
    std::vector<SecretSpan> out;
    if (m_nodes.size() == 1) return out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::uint32_t state = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // At the root, a byte no value starts with leads back to it: skipped.
      if (state == 0) {
        while (i < text.size() && m_root_next[bytes[i]] == 0) ++i;
        if (i == text.size()) break;
      }
      state = step(state, bytes[i]);
      const std::uint32_t longest = m_nodes[state].longest;
      if (longest == 0) continue;
      SecretSpan span{i + 1 - longest, i + 1};
      // A longer value ending here may cover spans found before.
      while (!out.empty() && span.begin < out.back().end) {
        span.begin = std::min(span.begin, out.back().begin);
        out.pop_back();
      }
      out.push_back(span);
    }
    return out;
  }

 private:
  struct Node {
    std::vector<std::pair<unsigned char, std::uint32_t>> next;  // ordered by byte
    std::uint32_t fail = 0;
    std::uint32_t longest = 0;  // the longest value that ends here, through the fail links too
  };

  std::optional<std::uint32_t> child(std::uint32_t node, unsigned char byte) const {
    const auto& next = m_nodes[node].next;
    const auto it = std::lower_bound(next.begin(), next.end(), byte,
                                     [](const auto& edge, unsigned char b) { return edge.first < b; });
    if (it == next.end() || it->first != byte) return std::nullopt;
    return it->second;
  }

  std::uint32_t step(std::uint32_t state, unsigned char byte) const {
    for (;;) {
      if (state == 0) return m_root_next[byte];
      if (const auto next = child(state, byte)) return *next;
      state = m_nodes[state].fail;
    }
  }

  void insert(std::string_view value) {
    std::uint32_t node = 0;
    for (const char c : value) {
      const auto byte = static_cast<unsigned char>(c);
      if (const auto next = child(node, byte)) {
        node = *next;
        continue;
      }
      const auto created = static_cast<std::uint32_t>(m_nodes.size());
      auto& edges = m_nodes[node].next;
      const auto at = std::lower_bound(edges.begin(), edges.end(), byte,
                                       [](const auto& edge, unsigned char b) { return edge.first < b; });
      edges.insert(at, {byte, created});
      m_nodes.emplace_back();
      node = created;
    }
    m_nodes[node].longest = static_cast<std::uint32_t>(value.size());
  }

  void link() {
    std::deque<std::uint32_t> queue;
    for (const auto& [byte, node] : m_nodes[0].next) queue.push_back(node);
    while (!queue.empty()) {
      const std::uint32_t node = queue.front();
      queue.pop_front();
      for (const auto& [byte, next] : m_nodes[node].next) {
        std::uint32_t fail = m_nodes[node].fail;
        for (;;) {
          if (const auto target = child(fail, byte)) {
            fail = *target;
            break;
          }
          if (fail == 0) break;
          fail = m_nodes[fail].fail;
        }
        m_nodes[next].fail = fail;
        m_nodes[next].longest = std::max(m_nodes[next].longest, m_nodes[fail].longest);
        queue.push_back(next);
      }
    }
  }

  std::vector<Node> m_nodes;
  std::array<std::uint32_t, 256> m_root_next{};  // the root's children by byte, 0 for none
};

KnownSecrets::KnownSecrets() = default;
KnownSecrets::~KnownSecrets() = default;

void KnownSecrets::add_locked(std::string_view value) {
  m_matcher.reset();
  m_learned.emplace_back(value);
  while (m_learned.size() > kLearnedLimit) m_learned.pop_front();
}

void KnownSecrets::add_named_values(std::span<const std::pair<std::string, std::string>> entries) {
  common::MutexLock lock(m_mutex);
  for (const auto& [name, value] : entries) {
    if (name.size() > kLongestKeyName || !is_secret_name(name)) continue;
    const std::string_view trimmed = common::trim_view(value);
    if (!worth_knowing(trimmed, kLongestKnownValue)) continue;
    if (std::find(m_fixed.begin(), m_fixed.end(), trimmed) != m_fixed.end()) continue;
    m_fixed.emplace_back(trimmed);
    m_matcher.reset();
  }
}

void KnownSecrets::learn(std::string_view text, std::span<const SecretSpan> spans) {
  common::MutexLock lock(m_mutex);
  for (const auto& span : spans) {
    const std::string_view value = text.substr(span.begin, span.end - span.begin);
    if (!worth_knowing(value, kLongestLearnedValue)) continue;
    if (std::find(m_fixed.begin(), m_fixed.end(), value) != m_fixed.end()) continue;
    if (std::find(m_learned.begin(), m_learned.end(), value) != m_learned.end()) continue;
    add_locked(value);
  }
}

std::shared_ptr<const ValueMatcher> KnownSecrets::matcher() const {
  common::MutexLock lock(m_mutex);
  if (!m_matcher) {
    std::vector<std::string_view> values(m_fixed.begin(), m_fixed.end());
    values.insert(values.end(), m_learned.begin(), m_learned.end());
    m_matcher = std::make_shared<const ValueMatcher>(values);
  }
  return m_matcher;
}

std::shared_ptr<KnownSecrets> load_known_secrets(const std::filesystem::path& data_dir) {
  auto known = std::make_shared<KnownSecrets>();
  std::vector<std::pair<std::string, std::string>> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    entries.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  for (const char* name : {"config.env", ".env"}) {
    std::ifstream file(data_dir / name, std::ios::binary);
    if (!file) continue;
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (auto& entry : config::parse_env_text(text)) entries.push_back(std::move(entry));
  }
  known->add_named_values(entries);
  return known;
}

bool is_secret_name(std::string_view name) {
  if (name.empty() || name.size() > kLongestKeyName) return false;
  // Most names hold none of the words; those need no splitting.
  std::array<char, kLongestKeyName> lower;
  for (std::size_t i = 0; i < name.size(); ++i) lower[i] = ascii_lower(name[i]);
  const std::string_view lowered(lower.data(), name.size());
  bool may_be_secret = false;
  for (const std::string_view word : kSecretWords) {
    may_be_secret = may_be_secret || lowered.find(word) != std::string_view::npos;
  }
  if (!may_be_secret) return false;
  std::array<char, kLongestKeyName> buffer;
  std::array<std::string_view, kLongestKeyName> parts;
  const std::size_t count = split_name(name, buffer, parts);
  if (count == 0) return false;
  if (is_one_of(parts[count - 1], kNotSecretLastParts)) return false;
  std::array<char, kLongestKeyName> folded_buffer;
  std::size_t length = 0;
  for (std::size_t i = 0; i < count; ++i) {
    for (const char c : parts[i]) folded_buffer[length++] = c;
  }
  const std::string_view folded(folded_buffer.data(), length);
  for (const auto end : kSecretKeyEnds) {
    if (folded.ends_with(end)) return true;
  }
  // MYSQL_PWD, DB_PWD, DBPWD: a password; the shell's own PWD and OLDPWD are
  // the working directory.
  if (lowered.ends_with("pwd") && lowered != "pwd" && lowered != "oldpwd") return true;
  // "pass" alone or as the last part: inside words it is too common ("bypass").
  if (parts[count - 1] == "pass") return true;
  bool key_part = false;
  bool plain_key = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (is_one_of(parts[i], kSecretParts)) return true;
    key_part = key_part || parts[i] == "key";
    plain_key = plain_key || is_one_of(parts[i], kPlainKeyParts);
  }
  return key_part && count > 1 && !plain_key;
}

std::vector<SecretSpan> find_secrets(std::string_view text, KnownSecrets* known, Learn learn) {
  std::vector<SecretSpan> spans = Redactor(text).run();
  if (known == nullptr) return spans;
  if (learn == Learn::kYes) known->learn(text, spans);
  return merge_spans(spans, known->matcher()->find(text));
}

std::vector<SecretSpan> find_rule_secrets_bytewise(std::string_view text) {
  return Redactor(text, Scan::kEveryStartByte).run();
}

std::string redacted_window(std::string_view text, std::span<const SecretSpan> spans, std::size_t begin,
                            std::size_t end) {
  end = std::min(end, text.size());
  if (begin >= end) return {};
  std::string out;
  out.reserve(end - begin);
  // The first span that ends inside or after the window.
  auto span = std::partition_point(spans.begin(), spans.end(), [&](const SecretSpan& s) { return s.end <= begin; });
  std::size_t at = begin;
  for (; span != spans.end() && span->begin < end; ++span) {
    if (span->begin > at) out.append(text.substr(at, span->begin - at));
    out += kRedacted;
    at = std::min(span->end, end);
  }
  if (at < end) out.append(text.substr(at, end - at));
  return out;
}

std::optional<std::size_t> find_in_redacted(std::string_view text, std::span<const SecretSpan> spans,
                                            std::string_view query) {
  if (spans.empty()) {
    const std::size_t at = text.find(query);
    return at == std::string_view::npos ? std::nullopt : std::optional(at);
  }
  const std::string redacted = redacted_window(text, spans, 0, text.size());
  const std::size_t at = redacted.find(query);
  if (at == std::string::npos) return std::nullopt;
  // Back to the text: every span before the match changed the length by its
  // marker's size less its own.
  std::size_t shown = 0;  // redacted offset of `original`
  std::size_t original = 0;
  for (const auto& span : spans) {
    const std::size_t span_shown = shown + (span.begin - original);
    if (at < span_shown) break;
    if (at < span_shown + kRedacted.size()) return span.begin;
    shown = span_shown + kRedacted.size();
    original = span.end;
  }
  return original + (at - shown);
}

// Works on bytes: every pattern is ASCII, so a UTF-8 sequence never matches inside.
std::string redact_secrets(std::string_view text) {
  const std::vector<SecretSpan> spans = find_secrets(text);
  if (spans.empty()) return std::string(text);
  return redacted_window(text, spans, 0, text.size());
}

std::string redact_secrets(std::string_view text, KnownSecrets* known) {
  const std::vector<SecretSpan> spans = find_secrets(text, known);
  if (spans.empty()) return std::string(text);
  return redacted_window(text, spans, 0, text.size());
}

}  // namespace velmora::control
