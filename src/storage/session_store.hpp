// The remembered sign-in: StoredSession kept in the credential store, or sealed
// with AES-256-GCM into session.bin when the store is unavailable, and the
// AuthStatus that restoring it reports.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/json.hpp"

namespace velmora::storage {

class Storage;

struct StoredSession {
  std::string user_id;
  std::string email;
  std::optional<std::string> name;
  std::optional<std::string> username;
  std::optional<std::string> nickname;
  std::optional<std::string> picture;
  std::optional<std::string> role;
  std::string scopes;
  std::int64_t issued_at = 0;
  std::int64_t expires_at = 0;
  std::string auth_url;

  bool operator==(const StoredSession&) const = default;
};

struct AuthUser {
  std::string id;
  std::string email;
  std::optional<std::string> name;
  std::optional<std::string> username;
  std::optional<std::string> nickname;
  std::optional<std::string> picture;
  std::optional<std::string> role;

  bool operator==(const AuthUser&) const = default;
};

struct AuthStatus {
  bool authenticated = false;
  bool expired = false;
  std::string source = "none";  // "none", "local" or "online"
  std::optional<AuthUser> user;
  std::optional<std::int64_t> issued_at;
  std::optional<std::int64_t> expires_at;

  bool operator==(const AuthStatus&) const = default;
};

// Compact JSON, keys in declared order, absent members as null.
[[nodiscard]] common::ordered_json stored_session_to_json(const StoredSession& session);
[[nodiscard]] common::ordered_json auth_user_to_json(const AuthUser& user);
[[nodiscard]] common::ordered_json auth_status_to_json(const AuthStatus& status);

// Strict reader: one JSON object, the six required members of the right types,
// no known member twice. Every failure: STORAGE_ERROR "Stored session is invalid.".
[[nodiscard]] common::Result<StoredSession> read_stored_session(std::string_view text);

[[nodiscard]] AuthUser auth_user_from_session(const StoredSession& session);
[[nodiscard]] AuthStatus signed_out_status();

// The credential-store entry that holds the session.
inline constexpr std::string_view kSessionCredentialService = "velmora";
inline constexpr std::string_view kSessionCredentialAccount = "tavrin-session";

// How long a caller waits for one credential-store operation.
inline constexpr auto kCredentialStoreWait = std::chrono::milliseconds(1500);

// The settings that, with the machine identity and the effective user id, make
// the session-file key. Their configured defaults never change, so files written
// by older builds still open.
struct SessionKeyMaterial {
  std::string label;
  std::string fallback_machine_name;
};

using SessionKey = std::array<std::uint8_t, 32>;

// The machine's id, else COMPUTERNAME, else HOSTNAME (set and valid UTF-8, even
// empty), else the fallback name; untrimmed.
[[nodiscard]] std::string session_machine_identity(const std::optional<std::string>& machine_id,
                                                   std::string_view fallback_machine_name);

// SHA-256 of trimmed identity, label and the decimal effective user id.
[[nodiscard]] SessionKey session_key_for(std::string_view identity, std::string_view label, unsigned long user_id);

// The key for this machine and user; derived afresh at every call, never stored.
[[nodiscard]] SessionKey derive_session_key(const SessionKeyMaterial& material);

// session.bin bytes: 12-byte random nonce, ciphertext, 16-byte tag. Fails with
// STORAGE_ERROR "encrypt" when the cipher refuses the plaintext.
[[nodiscard]] common::Result<std::string> seal_session_bytes(std::string_view plaintext, const SessionKey& key);
// The plaintext of session.bin bytes; the tag is checked before any of it is used.
[[nodiscard]] common::Result<std::string> open_session_bytes(std::string_view file_bytes, const SessionKey& key);

// Reads the online flag of the sign-in client, under its lock.
using OnlineFlagReader = std::function<bool()>;

// The status of a stored session at Unix time `now`: valid strictly before
// expiresAt; the online flag is read only for a valid session.
[[nodiscard]] AuthStatus status_of_session(const StoredSession& session, std::int64_t now,
                                           const OnlineFlagReader& read_online);

// Credential store first, then session.bin at `session_path`.
[[nodiscard]] common::Result<void> save_session_at(const std::filesystem::path& session_path,
                                                   const StoredSession& session, const SessionKeyMaterial& material);
[[nodiscard]] common::Result<AuthStatus> restore_session_at(const std::filesystem::path& session_path,
                                                            const SessionKeyMaterial& material,
                                                            const OnlineFlagReader& read_online);
[[nodiscard]] common::Result<void> clear_stored_session_at(const std::filesystem::path& session_path);

// The same on the session.bin path of the shared Storage.
[[nodiscard]] common::Result<void> save_session(const Storage& storage, const StoredSession& session,
                                                const SessionKeyMaterial& material);
[[nodiscard]] common::Result<AuthStatus> restore_session(const Storage& storage, const SessionKeyMaterial& material,
                                                         const OnlineFlagReader& read_online);
[[nodiscard]] common::Result<void> clear_stored_session(const Storage& storage);

// How long restore_session_polled reuses a session read from the credential store.
inline constexpr auto kStoredSessionReuse = std::chrono::seconds(1);

// restore_session for callers that poll it (the status snapshot every AI client
// reads): a session read from the credential store is reused for up to
// kStoredSessionReuse, and one read from session.bin while the file stays the
// same (inode, size, modification time); either is read again at once after
// this process saved or cleared the session. The status itself is computed at
// each call.
[[nodiscard]] common::Result<AuthStatus> restore_session_polled(const Storage& storage,
                                                                const SessionKeyMaterial& material,
                                                                const OnlineFlagReader& read_online);

}  // namespace velmora::storage
