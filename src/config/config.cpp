// Configuration: the environment first, then three env files; first definition wins.
#include "config/config.hpp"

#include <unistd.h>

#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "common/text.hpp"
#include "platform/data_dir.hpp"

// POSIX leaves declaring environ to the program: it is the NAME=VALUE array of this process, ended
// by a null pointer.
extern char** environ;

namespace velmora::config {
namespace fs = std::filesystem;
namespace {

using Table = std::map<std::string, std::string, std::less<>>;

// try_emplace keeps a name already present, so the first source added wins, and inside one file
// the first line for a name wins.
void add_missing(Table& table, const EnvEntries& entries) {
  for (const auto& [name, value] : entries) table.try_emplace(name, value);
}

// A missing, non-regular, unreadable or non-UTF-8 file yields nothing, so it counts as wholly
// absent rather than partly read.
std::optional<std::string> read_text_file(const fs::path& path) {
  // Only regular files: a FIFO or device named .env would block start-up.
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  // Only a read error counts; an empty file gives empty content.
  if (in.bad()) return std::nullopt;
  std::string content = text.str();
  if (!common::is_valid_utf8(content)) return std::nullopt;
  return content;
}

// Environment variables whose name or value is not UTF-8 are left out.
EnvEntries process_environment() {
  // Entries without "=" or with an empty name ("=x") are skipped; the value is everything after
  // the first "=", so "A=b=c" gives "b=c".
  EnvEntries entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0 || !common::is_valid_utf8(entry)) continue;
    entries.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return entries;
}

const std::string* lookup(const Table& table, std::string_view name) {
  const auto it = table.find(name);
  return it == table.end() ? nullptr : &it->second;
}

// Trimmed and without trailing "/"; nothing when undefined or empty.
std::optional<std::string> service_url(const Table& table, std::string_view name) {
  const std::string* value = lookup(table, name);
  if (value == nullptr) return std::nullopt;
  std::string url = common::trim_trailing_slashes(common::trim_view(*value));
  if (url.empty()) return std::nullopt;
  return url;
}

// Optional sign, then one or more ASCII digits; nothing on overflow.
std::optional<std::uint64_t> parse_magnitude(std::string_view digits, std::uint64_t max) {
  // Rejects before multiplying whenever value * 10 + digit would exceed `max`. With max 65535 and
  // value 6553, digit 6 fails because (65535 - 6) / 10 is 6552, while digit 5 passes since 65530 /
  // 10 is 6553. Leading zeros are accepted.
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The value is not trimmed here, so an environment value like " 8080" falls back to the default;
// "+8080" gives 8080, and 0, 65536 or non-digits give the default.
std::uint16_t callback_port_from(const std::string* value) {
  if (value == nullptr) return kDefaultCallbackPort;
  std::string_view text = *value;
  if (text.starts_with('+')) text.remove_prefix(1);
  const auto port = parse_magnitude(text, 65535);
  if (!port || *port == 0) return kDefaultCallbackPort;
  return static_cast<std::uint16_t>(*port);
}

// Unset, empty, unparsable, zero and negative values, "-0" included, all give the default; hours
// whose seconds would overflow an int64 are clamped to its maximum.
std::int64_t session_ttl_from(const std::string* value) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kDefault = kDefaultSessionTtlHours * 3600;
  if (value == nullptr) return kDefault;
  std::string_view text = *value;
  bool negative = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The negative range is one larger, but every negative value falls back anyway.
  const auto hours = parse_magnitude(text, negative ? static_cast<std::uint64_t>(kMax) + 1 : kMax);
  if (!hours || negative || *hours == 0) return kDefault;
  if (*hours > static_cast<std::uint64_t>(kMax / 3600)) return kMax;
  return static_cast<std::int64_t>(*hours) * 3600;
}

// A value that is empty or only whitespace falls back.
std::string fixed_text_from(const Table& table, std::string_view name, std::string_view fallback) {
  const std::string* value = lookup(table, name);
  std::string text = value != nullptr ? common::trim(*value) : std::string();
  return text.empty() ? std::string(fallback) : text;
}

}  // namespace

// Lines are split on "\n"; the trim removes a CRLF line's "\r" as White_Space. Lines whose first
// visible character is "#", or that have no "=" or an empty name, are skipped; name and value are
// each trimmed, and no escapes are processed.
EnvEntries parse_env_text(std::string_view text) {
  EnvEntries entries;
  std::size_t at = 0;
  // Looping while at <= size reads a last line that has no newline.
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = common::trim_view(text.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line.front() == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = common::trim_view(line.substr(0, eq));
    if (name.empty()) continue;
    std::string_view value = common::trim_view(line.substr(eq + 1));
    // One matching pair of quotes is stripped: A="x" gives x, while A="x' and a lone " stay as
    // written.
    if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    entries.emplace_back(std::string(name), std::string(value));
  }
  return entries;
}

// A failed current_path leaves an empty path, which makes the first file plain ".env".
AppConfig load_config() {
  ConfigSources sources;
  sources.environment = process_environment();
  std::error_code ignored;
  sources.current_dir = fs::current_path(ignored);
  sources.data_dir = platform::app_data_dir();
  return load_config(sources);
}

// The environment is added first and then .env in the current directory, config.env and .env in
// the data directory; since the first definition wins, the environment overrides every file.
AppConfig load_config(const ConfigSources& sources) {
  Table table;
  add_missing(table, sources.environment);
  const fs::path files[] = {sources.current_dir / ".env", sources.data_dir / "config.env", sources.data_dir / ".env"};
  for (const auto& file : files) {
    if (auto text = read_text_file(file)) add_missing(table, parse_env_text(*text));
  }

  AppConfig config;
  config.auth_url = service_url(table, "TAVRIN_AUTH_URL").value_or(std::string(kDefaultAuthUrl));
  // With no API URL of its own, it takes the already resolved auth URL, the default one included.
  config.api_url = service_url(table, "TAVRIN_API_URL").value_or(config.auth_url);
  config.callback_port = callback_port_from(lookup(table, "TAVRIN_CALLBACK_PORT"));
  const std::string* redirect = lookup(table, "TAVRIN_REDIRECT_URI");
  config.redirect_uri = redirect != nullptr ? common::trim(*redirect) : std::string();
  if (config.redirect_uri.empty()) {
    config.redirect_uri = fmt::format("http://127.0.0.1:{}/callback", config.callback_port);
  }
  config.session_ttl_secs = session_ttl_from(lookup(table, "TAVRIN_SESSION_TTL_HOURS"));
  config.agent_url = service_url(table, "TAVRIN_AGENT_URL");
  // The app id and secret are kept untrimmed; only credentials_configured trims them, to test for
  // emptiness.
  if (const std::string* app_id = lookup(table, "TAVRIN_APP_ID")) config.app_id = *app_id;
  if (const std::string* secret = lookup(table, "TAVRIN_CLIENT_SECRET")) config.client_secret = *secret;
  config.session_key_label = fixed_text_from(table, "VELMORA_SESSION_KEY_LABEL", kDefaultSessionKeyLabel);
  config.fallback_machine_name = fixed_text_from(table, "VELMORA_FALLBACK_MACHINE_NAME", kDefaultFallbackMachineName);
  return config;
}

bool credentials_configured(const AppConfig& config) {
  return !common::trim_view(config.app_id).empty() && !common::trim_view(config.client_secret).empty();
}

}  // namespace velmora::config
