// Construction of the sign-in client and its small locked slots.
#include <chrono>
#include <utility>

#include "auth/auth.hpp"

namespace velmora::auth {

namespace {

// Passed to the HTTP client by new_auth_service: sign-in requests give up after 20 seconds and
// follow at most two redirects.
constexpr auto kAuthTimeout = std::chrono::seconds(20);
constexpr long kAuthMaxRedirects = 2;

}  // namespace

AuthService::AuthService(config::AppConfig config, common::HttpClient http, std::shared_ptr<storage::Storage> storage)
    : m_config(std::move(config)), m_http(std::move(http)), m_storage(std::move(storage)) {}

// Hands back a copy of the shared pointer taken under the lock, so the entry stays alive for the
// caller even if another thread then clears or replaces the slot.
std::shared_ptr<PendingLogin> AuthService::pending_login() const {
  common::MutexLock lock(m_pending_mutex);
  return m_pending;
}

void AuthService::set_pending_login(std::shared_ptr<PendingLogin> pending) {
  common::MutexLock lock(m_pending_mutex);
  m_pending = std::move(pending);
}

void AuthService::clear_pending_login() {
  common::MutexLock lock(m_pending_mutex);
  // Drops only the slot's reference; callers holding a copy, such as cancel_pending_login, keep a
  // live entry.
  m_pending.reset();
}

bool AuthService::online() const {
  common::MutexLock lock(m_online_mutex);
  return m_online;
}

void AuthService::set_online(bool online) {
  common::MutexLock lock(m_online_mutex);
  m_online = online;
}

// Needs no lock: it reads only the const configuration, building the key material afresh on each
// call.
storage::SessionKeyMaterial AuthService::session_key_material() const {
  return storage::SessionKeyMaterial{m_config.session_key_label, m_config.fallback_machine_name};
}

std::shared_ptr<AuthService> new_auth_service(config::AppConfig config, std::shared_ptr<storage::Storage> storage) {
  auto http = common::HttpClient::build(storage::apply_user_agent(common::HttpClientOptions{
      .timeout = kAuthTimeout,
      .max_redirects = kAuthMaxRedirects,
  }));
  return std::make_shared<AuthService>(std::move(config), std::move(http), std::move(storage));
}

void cancel_pending_login(const AuthService& auth) {
  // Taking the slot under its lock and raising the flag outside it is the same
  // for the flow: the flag is atomic and the entry stays alive through the copy.
  if (const auto pending = auth.pending_login()) pending->cancelled.exchange(true, std::memory_order_seq_cst);
}

common::Result<AuthStatus> restore_session(const AuthService& auth) {
  // The online flag goes in as a callback that reads it under its lock rather than as a value; the
  // lambda captures auth by reference.
  return storage::restore_session(auth.storage(), auth.session_key_material(), [&auth] { return auth.online(); });
}

common::Result<AuthStatus> restore_session_polled(const AuthService& auth) {
  return storage::restore_session_polled(auth.storage(), auth.session_key_material(),
                                         [&auth] { return auth.online(); });
}

common::Result<void> save_session(const AuthService& auth, const StoredSession& session) {
  return storage::save_session(auth.storage(), session, auth.session_key_material());
}

// Takes no key material, unlike save and restore; only the storage is passed on.
common::Result<void> clear_stored_session(const AuthService& auth) {
  return storage::clear_stored_session(auth.storage());
}

}  // namespace velmora::auth
