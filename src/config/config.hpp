// Sign-in and service configuration, read once at start from the environment
// and up to three env files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::config {

inline constexpr std::string_view kDefaultAuthUrl = "https://auth.tavrin.example";
inline constexpr std::uint16_t kDefaultCallbackPort = 47821;
inline constexpr std::int64_t kDefaultSessionTtlHours = 168;
// Session-file key label (23 bytes) and fallback machine name (18 bytes).
inline constexpr std::string_view kDefaultSessionKeyLabel = "velmora-session-key-v01";
inline constexpr std::string_view kDefaultFallbackMachineName = "velmora-unknown-pc";
static_assert(kDefaultSessionKeyLabel.size() == 23);
static_assert(kDefaultFallbackMachineName.size() == 18);

// Immutable after loading. client_secret must never be logged or printed.
struct AppConfig {
  std::string auth_url;
  std::string api_url;
  std::string app_id;
  std::string client_secret;
  std::string redirect_uri;
  std::optional<std::string> agent_url;
  std::int64_t session_ttl_secs = kDefaultSessionTtlHours * 3600;
  std::uint16_t callback_port = kDefaultCallbackPort;
  std::string session_key_label{kDefaultSessionKeyLabel};          // VELMORA_SESSION_KEY_LABEL
  std::string fallback_machine_name{kDefaultFallbackMachineName};  // VELMORA_FALLBACK_MACHINE_NAME
};

using EnvEntries = std::vector<std::pair<std::string, std::string>>;

// Where load_config looks; production uses the process's own.
struct ConfigSources {
  EnvEntries environment;             // highest precedence, in order
  std::filesystem::path current_dir;  // holds ".env"
  std::filesystem::path data_dir;     // holds "config.env" and ".env"
};

// Never fails: every problem gives a default.
[[nodiscard]] AppConfig load_config();
[[nodiscard]] AppConfig load_config(const ConfigSources& sources);

// app_id and client_secret both non-blank.
[[nodiscard]] bool credentials_configured(const AppConfig& config);

// The (name, value) pairs of an env file's text, in line order.
[[nodiscard]] EnvEntries parse_env_text(std::string_view text);

}  // namespace velmora::config
