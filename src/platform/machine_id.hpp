// The machine's stable identifier, one input of the session-file key.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace velmora::platform {

// The machine id from /etc/machine-id, else /var/lib/dbus/machine-id, trimmed.
// Read at most once per process; the result, none included, stays cached.
[[nodiscard]] std::optional<std::string> machine_identifier();

// The first of `candidates` whose trimmed contents are non-empty valid UTF-8.
[[nodiscard]] std::optional<std::string> read_machine_id(std::span<const std::filesystem::path> candidates);

}  // namespace velmora::platform
