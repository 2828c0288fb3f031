// The sign-in client: configuration, HTTP client, shared storage, the pending
// sign-in slot and the online flag; plus the session-store calls made through it.
#pragma once

#include <atomic>
#include <memory>

#include "common/error.hpp"
#include "common/http_client.hpp"
#include "common/mutex.hpp"
#include "config/config.hpp"
#include "storage/session_store.hpp"
#include "storage/storage.hpp"

namespace velmora::auth {

using storage::auth_status_to_json;
using storage::auth_user_to_json;
using storage::AuthStatus;
using storage::AuthUser;
using storage::read_stored_session;
using storage::signed_out_status;
using storage::stored_session_to_json;
using storage::StoredSession;

// Shared by a running sign-in, its callback listener and cancel_pending_login.
// `cancelled` only ever goes from false to true.
struct PendingLogin {
  std::atomic<bool> cancelled{false};
};

// One per serving process, shared by reference counting. Every member function
// may be called from any thread; each lock is held only for one read or write of
// its slot, never across a wait, and never together with the other.
class AuthService {
 public:
  AuthService(config::AppConfig config, common::HttpClient http, std::shared_ptr<storage::Storage> storage);
  AuthService(const AuthService&) = delete;
  AuthService& operator=(const AuthService&) = delete;

  [[nodiscard]] const config::AppConfig& config() const { return m_config; }
  [[nodiscard]] const common::HttpClient& http() const { return m_http; }
  [[nodiscard]] storage::Storage& storage() const { return *m_storage; }
  [[nodiscard]] const std::shared_ptr<storage::Storage>& shared_storage() const { return m_storage; }

  // The pending sign-in, if any.
  [[nodiscard]] std::shared_ptr<PendingLogin> pending_login() const;
  // Fills the slot, dropping any older entry.
  void set_pending_login(std::shared_ptr<PendingLogin> pending);
  void clear_pending_login();

  [[nodiscard]] bool online() const;
  void set_online(bool online);

  // The configured settings that make the session-file key.
  [[nodiscard]] storage::SessionKeyMaterial session_key_material() const;

 private:
  const config::AppConfig m_config;
  const common::HttpClient m_http;
  const std::shared_ptr<storage::Storage> m_storage;

  mutable common::Mutex m_pending_mutex;
  std::shared_ptr<PendingLogin> m_pending GUARDED_BY(m_pending_mutex);

  mutable common::Mutex m_online_mutex;
  bool m_online GUARDED_BY(m_online_mutex) = false;
};

// The client with its 20-second, two-redirect HTTP client (default settings when
// those cannot be applied), an empty pending slot and the online flag false.
[[nodiscard]] std::shared_ptr<AuthService> new_auth_service(config::AppConfig config,
                                                            std::shared_ptr<storage::Storage> storage);

// Raises the cancelled flag of the pending sign-in, if any; the slot itself is
// left for the sign-in's own clean-up.
void cancel_pending_login(const AuthService& auth);

// The stored session's status; "online" when it is valid and a sign-in
// completed in this process.
[[nodiscard]] common::Result<AuthStatus> restore_session(const AuthService& auth);
// The same for callers that poll it, reusing a recent read (storage::restore_session_polled).
[[nodiscard]] common::Result<AuthStatus> restore_session_polled(const AuthService& auth);
// Stores the session on the client's storage under its configured key material.
[[nodiscard]] common::Result<void> save_session(const AuthService& auth, const StoredSession& session);
// Deletes the credential-store entry and session.bin.
[[nodiscard]] common::Result<void> clear_stored_session(const AuthService& auth);

}  // namespace velmora::auth
