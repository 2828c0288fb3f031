// The browser sign-in flow end to end: a loopback stand-in for the sign-in
// service, a stand-in browser that calls the loopback callback, and the real
// listener, session store and clean-up.
#include "auth/sign_in.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "auth/internal/callback.hpp"
#include "common/time.hpp"
#include "support/loopback.hpp"
#include "support/temp_dir.hpp"

namespace velmora::auth {
namespace {

using namespace std::chrono_literals;
using testing::HttpExchangeRequest;
using testing::HttpScriptedReply;

// Put into the config, then expected verbatim in both the session and token request bodies.
constexpr const char* kSecret = "s3cret-value";
// The name is padded with spaces and the reply carries extra fields ("role", "extra"), so the
// tests can check trimming and that unknown keys are tolerated.
const std::string kProfileReply =
    R"({"user":{"id":"user-42","email":"ada@example.com","name":"  Ada  ","username":"ada",)"
    R"("picture":"https://cdn.example.com/ada.png","role":"admin","extra":1},"scopes":"profile email"})";

std::string query_value(const std::string& url, const std::string& name) {
  const auto at = url.find(name + "=");
  if (at == std::string::npos) return {};
  const auto start = at + name.size() + 1;
  return url.substr(start, url.find('&', start) - start);
}

// Plays the sign-in service. Unless told otherwise it answers the session
// request with an authorisation URL carrying the state, and the token request
// with a profile.
struct FakeTavrin {
  // When empty, answer() builds the default session reply.
  std::optional<HttpScriptedReply> session_reply;
  std::optional<HttpScriptedReply> token_reply;
  // The handler captures this, so every request the server receives goes to this object's
  // answer().
  testing::LoopbackHttpServer server{[this](const HttpExchangeRequest& request) { return answer(request); }};

  HttpScriptedReply answer(const HttpExchangeRequest& request) {
    if (request.target == "/api/sso/sessions") {
      if (session_reply) return *session_reply;
      const auto body = common::json::parse(request.body);
      // Echoes the state from the JSON request body into an https authorisation URL, so the
      // browser lambda can read it back. The extra "ignored" key checks that unknown fields pass.
      return {200, R"({"authorize_url":"https://auth.example.test/authorize?state=)" +
                       body.at("state").get<std::string>() + R"(","ignored":true})"};
    }
    // The token request gets kProfileReply unless a case scripts another reply. Any other path
    // gets 404.
    if (request.target == "/api/sso/token") return token_reply.value_or(HttpScriptedReply{200, kProfileReply});
    return {404, ""};
  }
};

class SignInTest : public ::testing::Test {
 protected:
  // Points HOME and XDG_DATA_HOME into the temporary directory, so the session store writes
  // nowhere else.
  void SetUp() override {
    ::setenv("HOME", m_home.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_home / "data").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // the credential store fails fast; the sealed file is used
    m_storage = storage::load_storage_in(m_home / "data" / "velmora");
    // A port with no listener, so the sign-in flow can bind its own callback listener there.
    m_port = testing::refused_port();
  }

  config::AppConfig config() const {
    config::AppConfig config;
    config.auth_url = "https://auth.example.test";
    // The API URL is the local server with a trailing slash. The redirect URI below uses the same
    // port as callback_port, which is what the redirect checks require.
    config.api_url = m_tavrin.server.base_url() + "/";
    config.app_id = "velmora-desktop";
    config.client_secret = kSecret;
    config.callback_port = m_port;
    config.redirect_uri = "http://127.0.0.1:" + std::to_string(m_port) + "/callback";
    // Gives expires_at − issued_at = 3600 in the completed sign-in test.
    config.session_ttl_secs = 3600;
    return config;
  }

  std::shared_ptr<AuthService> service() { return new_auth_service(config(), m_storage); }
  std::shared_ptr<AuthService> service(const config::AppConfig& config) { return new_auth_service(config, m_storage); }

  // A browser that follows the authorisation URL and lands on the callback
  // with `query(state)` as its query.
  BrowserOpener browser(std::function<std::string(const std::string& state)> query) {
    // Acts as the browser synchronously. It connects to the callback port while sign_in is still
    // inside open_browser, so the flow must already be listening before it opens the browser.
    return [this, query](const std::string& url) -> common::Result<void> {
      m_opened.push_back(url);
      // The state is taken from the authorisation URL that the scripted service echoed. The page
      // received is kept for comparison with callback_reply.
      m_page = testing::exchange(
          m_port, "GET /callback?" + query(query_value(url, "state")) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      return {};
    };
  }

  BrowserOpener approving_browser() {
    // Returns the code the token request is expected to carry, together with the echoed state.
    return browser([](const std::string& state) { return "code=one-time-code&state=" + state; });
  }

  // After every sign-in, whatever its end: no pending entry and the port free.
  void expect_cleaned_up(const AuthService& auth) {
    // No sign-in may stay registered after sign_in returns.
    EXPECT_EQ(auth.pending_login(), nullptr);
    // Binding the same port succeeds only if the flow's listener has been closed.
    EXPECT_TRUE(testing::listen_loopback(m_port).valid());
  }

  // Collects the recorded requests for one path, in the order the server received them.
  std::vector<HttpExchangeRequest> requests_to(const std::string& target) const {
    std::vector<HttpExchangeRequest> out;
    for (auto& request : m_tavrin.server.requests()) {
      if (request.target == target) out.push_back(request);
    }
    return out;
  }

  testing::TempDir m_home;
  std::shared_ptr<storage::Storage> m_storage;
  FakeTavrin m_tavrin;
  std::uint16_t m_port = 0;
  // Every URL passed to the browser, in call order.
  std::vector<std::string> m_opened;
  // The page the last callback exchange received.
  std::string m_page;
};

TEST_F(SignInTest, CompletedSignInStoresTheProfileAndReportsOnline) {
  const auto auth = service();
  // Taken before the sign-in, so issued_at can be bounded from below.
  const auto before = static_cast<std::int64_t>(common::unix_now());
  const auto status = sign_in(*auth, {.open_browser = approving_browser()});
  // On failure, prints the error code and message before stopping.
  ASSERT_TRUE(status.has_value()) << status.error().code << " " << status.error().message;

  EXPECT_TRUE(status->authenticated);
  EXPECT_FALSE(status->expired);
  EXPECT_EQ(status->source, "online");
  ASSERT_TRUE(status->user.has_value());
  EXPECT_EQ(status->user->id, "user-42");
  EXPECT_EQ(status->user->email, "ada@example.com");
  // The padded "  Ada  " from the profile reply comes back trimmed.
  EXPECT_EQ(status->user->name, "Ada");
  EXPECT_EQ(status->user->picture, "https://cdn.example.com/ada.png");
  // The reply's "username" does not fill nickname in the reported status.
  EXPECT_EQ(status->user->nickname, std::nullopt);
  ASSERT_TRUE(status->issued_at && status->expires_at);
  EXPECT_GE(*status->issued_at, before);
  // The difference is session_ttl_secs from config().
  EXPECT_EQ(*status->expires_at - *status->issued_at, 3600);
  EXPECT_TRUE(auth->online());
  // The browser was shown the success page.
  EXPECT_EQ(m_page, callback_reply(true));
  expect_cleaned_up(*auth);

  // The two requests, byte for byte, each a compact JSON object in key order.
  const auto sessions = requests_to("/api/sso/sessions");
  ASSERT_EQ(sessions.size(), 1u);
  const std::string state = query_value(m_opened.at(0), "state");
  // The state sent in the session request is 48 lowercase hex characters.
  ASSERT_EQ(state.size(), 48u);
  EXPECT_EQ(state.find_first_not_of("0123456789abcdef"), std::string::npos);
  const std::string redirect = config().redirect_uri;
  EXPECT_EQ(sessions[0].method, "POST");
  // Keys appear in alphabetical order with no spaces. The requested scopes are fixed as "profile
  // email phone", even though the reply grants fewer.
  EXPECT_EQ(sessions[0].body, R"({"app_id":"velmora-desktop","client_secret":"s3cret-value","redirect_uri":")" +
                                  redirect + R"(","scopes":"profile email phone","state":")" + state + R"("})");
  EXPECT_EQ(sessions[0].header("content-type"), "application/json");
  EXPECT_EQ(sessions[0].header("user-agent"), "Velmora/0.1.0");
  const auto tokens = requests_to("/api/sso/token");
  ASSERT_EQ(tokens.size(), 1u);
  // The token request carries the code from the callback and the same redirect URI, but no state.
  EXPECT_EQ(tokens[0].body, R"({"app_id":"velmora-desktop","client_secret":"s3cret-value","code":"one-time-code",)"
                            R"("redirect_uri":")" +
                                redirect + R"("})");

  // A second client (a restart) sees the same session as local.
  const auto restarted = restore_session(*service());
  ASSERT_TRUE(restarted.has_value());
  EXPECT_EQ(restarted->source, "local");
  EXPECT_EQ(restarted->user, status->user);

  // Signing out returns the signed-out status, clears the online flag and removes the stored
  // session.
  const auto signed_out = sign_out(*auth);
  ASSERT_TRUE(signed_out.has_value());
  EXPECT_EQ(*signed_out, signed_out_status());
  EXPECT_FALSE(auth->online());
  EXPECT_EQ(restore_session(*auth).value(), signed_out_status());
}

// Each row ends the sign-in at the callback. None of them may reach the token request or store a
// session.
TEST_F(SignInTest, BrowserOutcomesThatEndTheSignIn) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> query;
    const char* message;
    bool page_signed_in;
  };
  const Case kCases[] = {
      {"state changed in one character",
       [](const std::string& state) {
         // Changing the first character guarantees a different state: 'a' becomes 'b', and
         // anything else becomes 'a'.
         return "code=c&state=" + std::string(state[0] == 'a' ? "b" : "a") + state.substr(1);
       },
       "Invalid callback.", false},
      {"declined", [](const std::string& state) { return "error=access_denied&code=c&state=" + state; },
       "Authentication was declined.", false},
      {"service error", [](const std::string& state) { return "error=temporarily_unavailable&state=" + state; },
       "Authentication failed.", false},
      {"no code", [](const std::string& state) { return "state=" + state; }, "Invalid callback.", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto auth = service();
    const auto status = sign_in(*auth, {.open_browser = browser(c.query)});
    ASSERT_FALSE(status.has_value());
    // The listener's message is passed through under the auth-failed code.
    EXPECT_EQ(status.error(), common::new_app_error(common::codes::kAuthFailed, c.message));
    EXPECT_EQ(m_page, callback_reply(c.page_signed_in));
    // A failed callback stops the flow before any code exchange.
    EXPECT_TRUE(requests_to("/api/sso/token").empty());
    EXPECT_EQ(restore_session(*auth).value(), signed_out_status());
    EXPECT_FALSE(auth->online());
    expect_cleaned_up(*auth);
  }
}

TEST_F(SignInTest, CancelDuringTheWaitEndsAtOnce) {
  const auto auth = service();
  std::atomic<bool> opened{false};
  // Waits until the browser has been opened, then lets the flow settle into its wait on the
  // callback.
  std::jthread canceller([&] {
    while (!opened) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);  // the flow is now waiting on the callback
    cancel_pending_login(*auth);
  });
  const auto started = std::chrono::steady_clock::now();
  // The browser returns without visiting the callback, so only the cancel can end the wait.
  const auto status = sign_in(*auth, {.open_browser = [&](const std::string&) -> common::Result<void> {
    opened = true;
    return {};
  }});
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), common::new_app_error(common::codes::kAuthCancelled, "Authentication cancelled."));
  // Well under the default deadline, so the cancel, not the time-out, ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);  // far from the five-minute deadline
  expect_cleaned_up(*auth);
}

TEST_F(SignInTest, SignOutDuringASignInCancelsIt) {
  const auto auth = service();
  std::optional<common::Result<AuthStatus>> signed_out;
  const auto status = sign_in(*auth, {.open_browser = [&](const std::string&) -> common::Result<void> {
    // Runs while the sign-in is pending, after the listener is up and before any callback.
    signed_out = sign_out(*auth);
    return {};
  }});
  ASSERT_FALSE(status.has_value());
  // Signing out mid-flow cancels the pending sign-in.
  EXPECT_EQ(status.error().code, common::codes::kAuthCancelled);
  ASSERT_TRUE(signed_out.has_value() && signed_out->has_value());
  // The sign-out itself succeeds and reports the signed-out status.
  EXPECT_EQ(**signed_out, signed_out_status());
}

TEST_F(SignInTest, SecondSignInWhileOneWaitsIsRefused) {
  const auto auth = service();
  std::optional<common::Result<AuthStatus>> second;
  const BrowserOpener approve = approving_browser();
  const auto status = sign_in(*auth, {.open_browser = [&](const std::string& url) {
    // The first sign-in is still pending here, so this nested call is refused.
    second = sign_in(*auth, {.open_browser = approve});
    // The first flow then continues with the approving browser and completes.
    return approve(url);
  }});
  ASSERT_TRUE(second.has_value());
  ASSERT_FALSE(second->has_value());
  EXPECT_EQ(second->error(),
            common::new_app_error(common::codes::kAuthFailed, "Authentication is already in progress."));
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(status->source, "online");
  // The refused attempt sent no session request of its own.
  EXPECT_EQ(requests_to("/api/sso/sessions").size(), 1u);
}

TEST_F(SignInTest, NobodyReturningTimesOut) {
  const auto auth = service();
  // Nobody calls the callback, so only the 200 ms deadline ends the wait.
  const auto status = sign_in(*auth, {.open_browser = [](const std::string&) -> common::Result<void> { return {}; },
                                      .callback = {.deadline = 200ms}});
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), common::new_app_error(common::codes::kAuthFailed, "Authentication timed out."));
  expect_cleaned_up(*auth);
}

TEST_F(SignInTest, ChecksBeforeAnyRequest) {
  // Held for the whole test, so this port cannot be bound by the flow.
  common::UniqueFd taken = testing::listen_loopback();
  const std::uint16_t taken_port = testing::local_port(taken.get());
  // Copies the base config and applies one change to it.
  const auto with = [this](auto change) {
    config::AppConfig c = config();
    change(c);
    return c;
  };
  // The fixture's callback port as text, used to build the redirect URIs below.
  const std::string port = std::to_string(m_port);
  struct Case {
    const char* name;
    config::AppConfig config;
    const char* code;
    std::string message;
  };
  const Case kCases[] = {
      {"blank secret", with([](auto& c) { c.client_secret = "   "; }), "NOT_CONFIGURED",
       "Tavrin Auth is not configured. Set TAVRIN_APP_ID and TAVRIN_CLIENT_SECRET. You can still work offline."},
      {"no app id", with([](auto& c) { c.app_id.clear(); }), "NOT_CONFIGURED",
       "Tavrin Auth is not configured. Set TAVRIN_APP_ID and TAVRIN_CLIENT_SECRET. You can still work offline."},
      {"not a URL", with([](auto& c) { c.redirect_uri = "127.0.0.1 callback"; }), "INVALID_CALLBACK",
       "TAVRIN_REDIRECT_URI is not a valid URL."},
      {"localhost", with([&](auto& c) { c.redirect_uri = "http://localhost:" + port + "/callback"; }),
       "INVALID_CALLBACK", "The desktop callback must be http://127.0.0.1:<port>/callback."},
      {"https", with([&](auto& c) { c.redirect_uri = "https://127.0.0.1:" + port + "/callback"; }), "INVALID_CALLBACK",
       "The desktop callback must be http://127.0.0.1:<port>/callback."},
      {"other scheme", with([&](auto& c) { c.redirect_uri = "myapp://127.0.0.1:" + port + "/callback"; }),
       "INVALID_CALLBACK", "The desktop callback must be http://127.0.0.1:<port>/callback."},
      {"no port means 80", with([](auto& c) { c.redirect_uri = "http://127.0.0.1/callback"; }), "INVALID_CALLBACK",
       "TAVRIN_REDIRECT_URI port must match TAVRIN_CALLBACK_PORT."},
      {"other port", with([&](auto& c) { c.redirect_uri = "http://127.0.0.1:" + std::to_string(m_port + 1) + "/cb"; }),
       "INVALID_CALLBACK", "TAVRIN_REDIRECT_URI port must match TAVRIN_CALLBACK_PORT."},
      {"port taken", with([&](auto& c) {
         c.callback_port = taken_port;
         c.redirect_uri = "http://127.0.0.1:" + std::to_string(taken_port) + "/callback";
       }),
       "AUTH_FAILED",
       "Could not listen on 127.0.0.1:" + std::to_string(taken_port) +
           " for the Tavrin callback. Close the program using that port or set TAVRIN_CALLBACK_PORT."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto auth = service(c.config);
    bool opened = false;
    const auto status = sign_in(*auth, {.open_browser = [&](const std::string&) -> common::Result<void> {
      opened = true;
      return {};
    }});
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error(), common::new_app_error(c.code, c.message));
    // Every check runs before the browser is opened.
    EXPECT_FALSE(opened);
    // A failed check leaves no pending sign-in behind.
    EXPECT_EQ(auth->pending_login(), nullptr);
  }
  // The port-taken case also sends no request, so the listener is bound before the session
  // request.
  EXPECT_TRUE(m_tavrin.server.requests().empty());
}

TEST_F(SignInTest, NoPortInTheRedirectMatchesCallbackPort80) {
  config::AppConfig c = config();
  c.callback_port = 80;
  // With callback_port 80, a redirect without a port passes the port-match check.
  c.redirect_uri = "http://127.0.0.1/callback";
  // Port 80 may be in use or need privileges; either way the redirect check passed.
  const auto status = sign_in(*service(c), {.open_browser = [](const std::string&) -> common::Result<void> {
    // The browser fails, so the flow ends even when port 80 can be bound.
    return std::unexpected(common::new_app_error("X", "no browser"));
  }});
  ASSERT_FALSE(status.has_value());
  // Binding may succeed or fail depending on the machine, so only the absence of a redirect error
  // is checked.
  EXPECT_NE(status.error().code, common::codes::kInvalidCallback);
}

TEST_F(SignInTest, ServiceFailuresAreMapped) {
  struct Case {
    const char* name;
    std::optional<HttpScriptedReply> session_reply;
    std::optional<HttpScriptedReply> token_reply;
    const char* code;
    std::string message;
  };
  const std::string unexpected = "Unexpected response from Tavrin.";
  const Case kCases[] = {
      {"credentials rejected",
       HttpScriptedReply{401, R"({"message":"bad"})"},
       {},
       "AUTH_FAILED",
       "Tavrin rejected the application credentials."},
      {"server error page",
       HttpScriptedReply{502, "<html>bad gateway</html>"},
       {},
       "SERVER_UNAVAILABLE",
       "Tavrin server is unavailable."},
      {"unregistered redirect",
       HttpScriptedReply{400, R"({"message":"INVALID_REDIRECT: not allowed"})"},
       {},
       "INVALID_CALLBACK",
       "The redirect URI is not registered for this Tavrin application. Allow http://127.0.0.1:" +
           std::to_string(m_port) + "/callback."},
      {"success that is not JSON",
       HttpScriptedReply{200, "<html></html>"},
       {},
       "UNEXPECTED_RESPONSE",
       "Unexpected authentication response."},
      {"no authorisation URL",
       HttpScriptedReply{200, R"({"authorize":"https://x"})"},
       {},
       "UNEXPECTED_RESPONSE",
       "Tavrin did not return an authorization URL."},
      {"authorisation URL not text",
       HttpScriptedReply{200, R"({"authorize_url":7})"},
       {},
       "UNEXPECTED_RESPONSE",
       "Tavrin did not return an authorization URL."},
      {"look-alike host",
       HttpScriptedReply{200, R"({"authorize_url":"http://localhost.evil.example/authorize"})"},
       {},
       "UNEXPECTED_RESPONSE",
       "Tavrin returned an authorization URL that is not allowed."},
      {"token expired",
       {},
       HttpScriptedReply{400, R"({"message":"CODE_EXPIRED"})"},
       "SESSION_EXPIRED",
       "Session expired."},
      {"token error naming a token",
       {},
       HttpScriptedReply{400, R"({"error":"Invalid Token supplied"})"},
       "AUTH_FAILED",
       "Authentication failed."},
      {"token reply without user",
       {},
       HttpScriptedReply{200, R"({"scopes":"profile"})"},
       "UNEXPECTED_RESPONSE",
       "Tavrin did not return a user profile."},
      {"token reply with numeric id",
       {},
       HttpScriptedReply{200, R"({"user":{"id":42}})"},
       "UNEXPECTED_RESPONSE",
       "Tavrin did not return a user profile."},
      {"teapot with empty body", {}, HttpScriptedReply{418, ""}, "UNEXPECTED_RESPONSE", unexpected},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // One scripted service serves every row. An empty optional falls back to the default reply.
    m_tavrin.session_reply = c.session_reply;
    m_tavrin.token_reply = c.token_reply;
    const auto auth = service();
    const auto status = sign_in(*auth, {.open_browser = approving_browser()});
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error(), common::new_app_error(c.code, c.message));
    // No failing row may leave a stored session behind.
    EXPECT_EQ(restore_session(*auth).value(), signed_out_status());
    expect_cleaned_up(*auth);
  }
}

TEST_F(SignInTest, BrowserThatCannotOpen) {
  const auto auth = service();
  const auto status = sign_in(*auth, {.open_browser = [](const std::string&) -> common::Result<void> {
    // The browser launcher's own error code and message are replaced by a fixed auth-failed error.
    return std::unexpected(common::new_app_error("COMMAND_FAILED", "no launcher"));
  }});
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(),
            common::new_app_error(common::codes::kAuthFailed, "Could not open the system browser for Tavrin Auth."));
  expect_cleaned_up(*auth);
}

TEST_F(SignInTest, UnreachableServiceIsNetworkUnavailable) {
  config::AppConfig c = config();
  // A port with no listener makes the connection fail, which maps to a network error.
  c.api_url = "http://127.0.0.1:" + std::to_string(testing::refused_port());
  const auto auth = service(c);
  const auto status = sign_in(*auth, {.open_browser = approving_browser()});
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), common::new_app_error(common::codes::kNetworkUnavailable, "Network unavailable."));
  expect_cleaned_up(*auth);
}

// The requests carry the client secret: redirects stay on the service's own
// scheme, host and port, and at most two are followed.
TEST_F(SignInTest, RedirectsKeepTheSecretAtTheService) {
  // Only a redirect to another origin could reach this server, and the final check requires that
  // none did.
  testing::LoopbackHttpServer elsewhere([](const HttpExchangeRequest&) { return HttpScriptedReply{200, "{}"}; });
  struct Case {
    const char* name;
    std::vector<std::string> paths;  // "{self}" or "{other}" then a path: where the session request is sent on
    const char* code;                // empty: the sign-in completes
  };
  const Case kCases[] = {
      {"another port", {"{other}/api/sso/sessions"}, "SERVER_UNAVAILABLE"},
      {"another host name", {"{localhost}/api/sso/sessions"}, "SERVER_UNAVAILABLE"},
      {"same origin, twice", {"{self}/api/sso/r1", "{self}/api/sso/sessions"}, ""},
      {"same origin, three times",
       {"{self}/api/sso/r1", "{self}/api/sso/r2", "{self}/api/sso/sessions"},
       "SERVER_UNAVAILABLE"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    std::vector<std::string> locations;  // guarded by mutex
    std::size_t hop = 0;                 // guarded by mutex
    // For requests other than the token request, the front server answers 307 to the next listed
    // location until the list runs out, then hands the request to the scripted service.
    testing::LoopbackHttpServer front([&](const HttpExchangeRequest& request) {
      std::lock_guard lock(mutex);
      // Read under the mutex, because the server thread reads while this thread fills the list
      // below.
      if (request.target != "/api/sso/token" && hop < locations.size()) {
        return HttpScriptedReply{307, "", {{"Location", locations[hop++]}}};
      }
      return m_tavrin.answer(request);
    });
    {
      std::lock_guard lock(mutex);
      for (std::string path : c.paths) {
        // For "{self}/api/sso/r1", close is 5, where is "self" and the remaining path is
        // "/api/sso/r1". "{localhost}" falls through to the last branch: the front server's own
        // port under the host name localhost.
        const auto close = path.find('}');
        const std::string where = path.substr(1, close - 1);
        const std::string base = where == "self"    ? front.base_url()
                                 : where == "other" ? elsewhere.base_url()
                                                    : "http://localhost:" + std::to_string(front.port());
        locations.push_back(base + path.substr(close + 1));
      }
    }
    config::AppConfig redirected = config();
    redirected.api_url = front.base_url();
    const auto auth = service(redirected);
    const auto status = sign_in(*auth, {.open_browser = approving_browser()});
    // Two same-origin redirects are followed. A third redirect, or one to another port or host
    // name, fails the flow.
    if (std::string(c.code).empty()) {
      ASSERT_TRUE(status.has_value()) << status.error().message;
      const auto seen = front.requests();
      // The original POST, at least one redirected POST, and the token request.
      ASSERT_GE(seen.size(), 3u);
      // 307 repeats the POST with its body.
      EXPECT_EQ(seen[1].method, "POST");
      EXPECT_EQ(seen[1].body, seen[0].body);
    } else {
      ASSERT_FALSE(status.has_value());
      // Every refused redirect surfaces as the same server-unavailable error.
      EXPECT_EQ(status.error(), common::new_app_error(c.code, "Tavrin server is unavailable."));
    }
    expect_cleaned_up(*auth);
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

// Port 9123 only appears in the unregistered-redirect hint.
TEST(MapErrorResponse, Table) {
  struct Case {
    const char* name;
    long status;
    std::string body;
    const char* code;
    std::string message;
  };
  const std::string hint =
      "The redirect URI is not registered for this Tavrin application. Allow http://127.0.0.1:9123/callback.";
  // Rows pin the mapping. 410 always means expired. "message" is read before "error", and "error"
  // is used when "message" is not text. Text up to 180 bytes is shown trimmed, while 181 bytes or
  // a leading '<' falls back to the generic message. Any mention of token or secret, in any case,
  // gives a generic failure. An invalid byte becomes the replacement character.
  const Case kCases[] = {
      {"410 whatever the body", 410, R"({"message":"INVALID_REDIRECT"})", "SESSION_EXPIRED", "Session expired."},
      {"session expired in message", 400, R"({"message":"SESSION_EXPIRED"})", "SESSION_EXPIRED", "Session expired."},
      {"invalid redirect", 400, R"({"message":"Invalid redirect uri"})", "INVALID_CALLBACK", hint},
      {"redirect mismatch in error", 400, R"({"error":"REDIRECT_MISMATCH"})", "INVALID_CALLBACK", hint},
      {"message preferred over error", 400, R"({"message":"REDIRECT_MISMATCH","error":"INVALID_CLIENT"})",
       "INVALID_CALLBACK", hint},
      {"401", 401, "", "AUTH_FAILED", "Tavrin rejected the application credentials."},
      {"invalid client", 400, R"({"error":"INVALID_CLIENT"})", "AUTH_FAILED",
       "Tavrin rejected the application credentials."},
      {"404", 404, R"({"message":"nope"})", "SERVER_UNAVAILABLE", "Tavrin server is unavailable."},
      {"502 html", 502, "<html><body>Bad gateway</body></html>", "SERVER_UNAVAILABLE", "Tavrin server is unavailable."},
      {"599", 599, "", "SERVER_UNAVAILABLE", "Tavrin server is unavailable."},
      {"418 empty", 418, "", "UNEXPECTED_RESPONSE", "Unexpected response from Tavrin."},
      {"409 short sentence, trimmed", 409, R"({"message":"  App is disabled.\n"})", "AUTH_FAILED", "App is disabled."},
      {"error when message is not text", 409, R"({"message":7,"error":"Quota reached"})", "AUTH_FAILED",
       "Quota reached"},
      {"token in any case", 400, R"({"error":"the ToKeN was reused"})", "AUTH_FAILED", "Authentication failed."},
      {"secret", 400, R"({"message":"client SECRET mismatch"})", "AUTH_FAILED", "Authentication failed."},
      {"180 bytes", 400, R"({"message":")" + std::string(180, 'x') + R"("})", "AUTH_FAILED", std::string(180, 'x')},
      {"181 bytes", 400, R"({"message":")" + std::string(181, 'x') + R"("})", "UNEXPECTED_RESPONSE",
       "Unexpected response from Tavrin."},
      {"starts with <", 400, R"({"message":"<b>no</b>"})", "UNEXPECTED_RESPONSE", "Unexpected response from Tavrin."},
      {"JSON but not an object", 400, R"(["INVALID_CLIENT"])", "UNEXPECTED_RESPONSE",
       "Unexpected response from Tavrin."},
      {"plain text body", 400, "INVALID_CLIENT", "UNEXPECTED_RESPONSE", "Unexpected response from Tavrin."},
      {"invalid UTF-8 replaced", 400, "{\"message\":\"caf\xe9 closed\"}", "AUTH_FAILED", "caf\xef\xbf\xbd closed"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(map_error_response(c.status, c.body, 9123), common::new_app_error(c.code, c.message));
  }
}

TEST(AuthorizationUrl, OnlyHttpsOrLoopbackHttp) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case kCases[] = {
      {"https://auth.example.com/authorize?x=1", true},
      {"https://localhost.evil.example/", true},
      {"http://localhost:3000/authorize", true},
      {"http://127.0.0.1/authorize", true},
      {"http://127.0.0.1:8080", true},
      {"http://localhost.evil.example/", false},
      {"http://127.0.0.1.evil.example/", false},
      {"http://localhost@evil.example/", false},
      {"http://127.0.0.1:80@evil.example/", false},
      {"http://evil.example/?http://localhost", false},
      {"HTTP://localhost/", false},
      {"ftp://localhost/", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(authorization_url_allowed(c.url), c.allowed);
  }
}

TEST(StoredSessionFromProfile, ReadsTheReply) {
  config::AppConfig config;
  config.auth_url = "https://auth.example.test";
  config.session_ttl_secs = 7200;

  // issued_at is the passed 1000, and expires_at is 1000 + 7200 = 8200.
  const auto full = stored_session_from_profile(common::json::parse(kProfileReply), config, 1000);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(*full, (StoredSession{.user_id = "user-42",
                                  .email = "ada@example.com",
                                  .name = "Ada",
                                  .username = "ada",
                                  .picture = "https://cdn.example.com/ada.png",
                                  .role = "admin",
                                  .scopes = "profile email",
                                  .issued_at = 1000,
                                  .expires_at = 8200,
                                  .auth_url = "https://auth.example.test"}));

  const auto sparse = stored_session_from_profile(
      common::json::parse(
          R"({"user":{"id":" ","email":7,"name":"   ","picture":"http://cdn.example.com/a.png"},"scopes":""})"),
      config, 1000);
  ASSERT_TRUE(sparse.has_value());
  // A blank id is kept as given, while a non-text email becomes "". A blank name is dropped, an
  // http picture is dropped, and an empty scopes string is kept.
  EXPECT_EQ(sparse->user_id, " ");
  EXPECT_EQ(sparse->email, "");
  EXPECT_EQ(sparse->name, std::nullopt);
  EXPECT_EQ(sparse->picture, std::nullopt);
  EXPECT_EQ(sparse->scopes, "");

  // 24 bytes of prefix plus 2024 'p's is 2048 bytes, one more than accepted.
  const std::string long_picture = "https://cdn.example.com/" + std::string(2048 - 24, 'p');
  ASSERT_EQ(long_picture.size(), 2048u);
  const auto long_one =
      stored_session_from_profile(common::json{{"user", {{"id", "u"}, {"picture", long_picture}}}}, config, 1000);
  EXPECT_EQ(long_one.value().picture, std::nullopt);
  const auto just_short = stored_session_from_profile(
      common::json{{"user", {{"id", "u"}, {"picture", long_picture.substr(1).replace(0, 8, "https://")}}}}, config,
      1000);
  EXPECT_TRUE(just_short.value().picture.has_value());

  // 1000 plus the largest int64 would overflow, and the expiry is held at the largest value
  // instead.
  config.session_ttl_secs = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(stored_session_from_profile(common::json{{"user", {{"id", "u"}}}}, config, 1000).value().expires_at,
            std::numeric_limits<std::int64_t>::max());

  // An empty object, a null user, a numeric id, an array and a bare string all lack a text id.
  for (const char* reply : {R"({})", R"({"user":null})", R"({"user":{"id":42}})", R"([])", R"("user")"}) {
    SCOPED_TRACE(reply);
    EXPECT_EQ(stored_session_from_profile(common::json::parse(reply), config, 1000).error(),
              common::new_app_error(common::codes::kUnexpectedResponse, "Tavrin did not return a user profile."));
  }
}

TEST(StateValue, FreshHexEachTime) {
  const std::string a = new_state_value();
  const std::string b = new_state_value();
  EXPECT_EQ(a.size(), 48u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two calls in a row give different values.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace velmora::auth
