// The sign-in client's construction, its pending slot and online flag, and the
// session store as reached through it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <limits>
#include <thread>
#include <vector>

#include "auth/auth.hpp"
#include "support/temp_dir.hpp"

namespace velmora::auth {
namespace {

namespace fs = std::filesystem;

// SetUp points HOME and XDG_DATA_HOME at a temporary directory and removes
// DBUS_SESSION_BUS_ADDRESS, so no test reads or writes the real user's files or inherits a session
// bus address.
class AuthServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", m_home.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_home / "data").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Every service a test builds shares this storage, so a second service sees what the first one
    // saved.
    m_storage = storage::load_storage_in(m_home / "data" / "velmora");
  }

  std::shared_ptr<AuthService> service(config::AppConfig config = {}) { return new_auth_service(config, m_storage); }

  static StoredSession session() {
    // expires_at is set to the int64 maximum, so the session never expires during a test.
    return StoredSession{
        .user_id = "user-7",
        .email = "grace@example.com",
        .name = "Grace",
        .scopes = "profile",
        .issued_at = 1700000000,
        .expires_at = std::numeric_limits<std::int64_t>::max(),
        .auth_url = "https://auth.example.com",
    };
  }

  testing::TempDir m_home;
  std::shared_ptr<storage::Storage> m_storage;
};

TEST_F(AuthServiceTest, StartsSignedOutOfflineWithItsClient) {
  config::AppConfig config;
  config.app_id = "app";
  const auto auth = service(config);
  EXPECT_FALSE(auth->online());
  EXPECT_EQ(auth->pending_login(), nullptr);
  EXPECT_EQ(auth->config().app_id, "app");
  EXPECT_EQ(&auth->storage(), m_storage.get());
  EXPECT_EQ(auth->http().options().timeout, std::chrono::seconds(20));
  EXPECT_EQ(auth->http().options().max_redirects, 2);
  EXPECT_EQ(auth->http().options().user_agent, "Velmora/0.1.0");
  // With nothing saved, restoring succeeds and reports signed_out_status; it is not an error.
  const auto status = restore_session(*auth);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, signed_out_status());
}

TEST_F(AuthServiceTest, CancelRaisesTheFlagAndLeavesTheSlot) {
  const auto auth = service();
  cancel_pending_login(*auth);  // nothing pending: no effect
  EXPECT_EQ(auth->pending_login(), nullptr);

  const auto pending = std::make_shared<PendingLogin>();
  auth->set_pending_login(pending);
  {
    std::vector<std::jthread> cancellers;
    for (int i = 0; i < 4; ++i) cancellers.emplace_back([&] { cancel_pending_login(*auth); });
  }
  EXPECT_TRUE(pending->cancelled.load());
  // Cancelling only raises the flag: the slot still holds the same PendingLogin until
  // clear_pending_login.
  EXPECT_EQ(auth->pending_login(), pending);

  auth->clear_pending_login();
  EXPECT_EQ(auth->pending_login(), nullptr);
  const auto next = std::make_shared<PendingLogin>();
  auth->set_pending_login(next);
  // A newly set PendingLogin starts uncancelled, so an earlier cancel does not carry over.
  EXPECT_FALSE(next->cancelled.load());
}

TEST_F(AuthServiceTest, SourceFollowsTheOnlineFlag) {
  const auto auth = service();
  ASSERT_TRUE(save_session(*auth, session()).has_value());
  EXPECT_EQ(restore_session(*auth)->source, "local");
  auth->set_online(true);
  const auto online = restore_session(*auth);
  ASSERT_TRUE(online.has_value());
  EXPECT_TRUE(online->authenticated);
  EXPECT_EQ(online->source, "online");
  EXPECT_EQ(online->user->name, "Grace");

  // A new process (a new client on the same storage) reports the same session as local.
  EXPECT_EQ(restore_session(*service())->source, "local");

  ASSERT_TRUE(clear_stored_session(*auth).has_value());
  auth->set_online(false);
  // After the stored session is cleared and the flag is lowered, restoring reports signed out
  // again.
  EXPECT_EQ(*restore_session(*auth), signed_out_status());
}

TEST_F(AuthServiceTest, ConfiguredKeyLabelSealsTheFile) {
  config::AppConfig custom;
  custom.session_key_label = "a-different-label-23-by";
  ASSERT_TRUE(save_session(*service(custom), session()).has_value());

  // The default label cannot open it; the same label can.
  const auto with_default = restore_session(*service());
  // A wrong key label makes restoring fail with a decryption error rather than report signed out.
  ASSERT_FALSE(with_default.has_value());
  EXPECT_EQ(with_default.error().message, "session file could not be decrypted");
  EXPECT_EQ(restore_session(*service(custom))->user->id, "user-7");
}

}  // namespace
}  // namespace velmora::auth
