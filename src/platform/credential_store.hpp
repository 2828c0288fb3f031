// The per-user persistent credential store: Secret Service entries addressed by
// the attributes "service" and "account", reached through libsecret.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace velmora::platform {

struct CredentialEntry {
  std::string service;
  std::string account;
};

// True when DBUS_SESSION_BUS_ADDRESS names a unix socket that accepts a
// connection. Without one every operation below fails at once: libsecret is
// never asked, so D-Bus never autolaunches a bus or blocks on one.
[[nodiscard]] bool session_bus_reachable();

// These block their caller for as long as the store takes (a locked keyring can
// prompt); callers that must not wait run them on a worker thread.

// The entry's secret; none when there is no entry or the store fails.
[[nodiscard]] std::optional<std::string> credential_get(const CredentialEntry& entry);
[[nodiscard]] common::Result<void> credential_set(const CredentialEntry& entry, std::string_view secret);
// Succeeds when the entry is gone afterwards, also when there was none.
[[nodiscard]] common::Result<void> credential_delete(const CredentialEntry& entry);

}  // namespace velmora::platform
