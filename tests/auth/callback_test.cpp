// The loopback sign-in callback: one real connection per case on 127.0.0.1.
#include "auth/internal/callback.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <thread>

#include "support/loopback.hpp"

namespace velmora::auth {
namespace {

using namespace std::chrono_literals;
using Kind = CallbackResult::Kind;

// Expected state: 48 characters, "0123ab" followed by 42 'a's. The "off by one" case swaps only
// the first character, via substr(1), so the length stays the same.
const std::string kState = std::string(48, 'a').replace(0, 6, "0123ab");

// One listener thread on an ephemeral loopback port.
class RunningCallback {
 public:
  // A default-constructed CallbackTimings is used unless a test passes a shorter deadline.
  explicit RunningCallback(CallbackTimings timings = {}) {
    common::UniqueFd listener = testing::listen_loopback();
    // The port is read back from the bound socket so the test's client can connect to it.
    port = testing::local_port(listener.get());
    ::fcntl(listener.get(), F_SETFL, O_NONBLOCK);
    // The promise moves into the serving thread, and the future stays here so result() can wait on
    // it.
    std::promise<CallbackResult> promise;
    m_future = promise.get_future();
    // The lambda owns the listener fd and the promise. Copying the cancelled shared_ptr into the
    // call lets the test flip the flag while the thread waits.
    m_thread = std::jthread([listener = std::move(listener), promise = std::move(promise), this, timings]() mutable {
      serve_auth_callback(std::move(listener), kState, cancelled, std::move(promise), timings);
    });
  }

  CallbackResult result() {
    // If the 20 s wait runs out, only this expectation fails. get() below still blocks until the
    // thread sets a value.
    EXPECT_EQ(m_future.wait_for(20s), std::future_status::ready);
    return m_future.get();
  }

  std::uint16_t port = 0;
  // Initialised before the constructor body runs, so the thread never sees an empty pointer.
  // Storing true asks the listener to stop waiting.
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);

 private:
  std::future<CallbackResult> m_future;
  // Declared last so it is destroyed first. The jthread joins the serving thread before the future
  // and the flag are released.
  std::jthread m_thread;
};

// Builds a minimal HTTP/1.1 GET with one Host header and the blank line that ends the head.
std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

// Each row sends one raw request to a fresh listener, then checks both the decided result and the
// page sent back.
TEST(CallbackTest, RequestsDecideTheOutcome) {
  const std::string code20 = "abcdefghij0123456789";
  struct Case {
    const char* name;
    std::string request;
    CallbackResult expected;
  };
  // The rows pin the parsing rules. An error parameter outranks a valid code. A code may be 511
  // bytes but not 512. The first code and state pair wins. '+' and %2F are form-decoded. A bare LF
  // or tab separators are still accepted.
  const Case kCases[] = {
      {"valid", get("/callback?code=" + code20 + "&state=" + kState), {Kind::kCode, code20}},
      {"state off by one character",
       get("/callback?code=" + code20 + "&state=1" + kState.substr(1)),
       {Kind::kFailed, "Invalid callback."}},
      {"access denied wins over a valid code",
       get("/callback?code=" + code20 + "&state=" + kState + "&error=access_denied"),
       {Kind::kFailed, "Authentication was declined."}},
      {"other error", get("/callback?error=server_error&state=" + kState), {Kind::kFailed, "Authentication failed."}},
      {"post", "POST /callback?code=x&state=" + kState + " HTTP/1.1\r\n\r\n", {Kind::kFailed, "Invalid callback."}},
      {"other path first", get("/favicon.ico"), {Kind::kFailed, "Invalid callback."}},
      {"longer path is accepted", get("/callback/extra?code=c1&state=" + kState), {Kind::kCode, "c1"}},
      {"first pair counts",
       get("/callback?code=first&code=second&state=" + kState + "&state=x"),
       {Kind::kCode, "first"}},
      {"form decoding", get("/callback?code=a%2Fb+c&state=" + kState), {Kind::kCode, "a/b c"}},
      {"code of 511 bytes",
       get("/callback?code=" + std::string(511, 'z') + "&state=" + kState),
       {Kind::kCode, std::string(511, 'z')}},
      {"code of 512 bytes",
       get("/callback?code=" + std::string(512, 'z') + "&state=" + kState),
       {Kind::kFailed, "Invalid callback."}},
      {"empty code", get("/callback?code=&state=" + kState), {Kind::kFailed, "Invalid callback."}},
      {"no state", get("/callback?code=abc"), {Kind::kFailed, "Invalid callback."}},
      {"no target", "GET\r\n\r\n", {Kind::kFailed, "Invalid callback."}},
      {"lower-case method",
       "get /callback?code=abc&state=" + kState + " HTTP/1.1\r\n\r\n",
       {Kind::kFailed, "Invalid callback."}},
      {"bare line feed", "GET /callback?code=abc&state=" + kState + "\n", {Kind::kCode, "abc"}},
      {"tab separated", "GET\t/callback?code=abc&state=" + kState + "\tHTTP/1.1\r\n\r\n", {Kind::kCode, "abc"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new listener per case keeps one row's connection from deciding another's result.
    RunningCallback callback;
    const std::string reply = testing::exchange(callback.port, c.request);
    EXPECT_EQ(callback.result(), c.expected);
    // The page depends only on whether a code was delivered, not on which failure occurred.
    EXPECT_EQ(reply, callback_reply(c.expected.kind == Kind::kCode));
  }
}

TEST(CallbackTest, RepliesAreFixedPages) {
  const std::string success_page =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Velmora</title></head>"
      "<body style=\"margin:0;background:#0c1018;color:#f2f4f8;font-family:sans-serif;display:grid;"
      "place-items:center;height:100vh\"><p>Signed in. You can return to Velmora.</p></body></html>";
  // The success page is compared byte for byte, with Content-Length computed from the page's own
  // size.
  EXPECT_EQ(callback_reply(true), "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                      std::to_string(success_page.size()) + "\r\nConnection: close\r\n\r\n" +
                                      success_page);
  const std::string failure = callback_reply(false);
  EXPECT_TRUE(failure.starts_with("HTTP/1.1 200 OK\r\n"));
  // The body is everything after the first blank line, and its size must match the declared
  // Content-Length.
  const std::string page = failure.substr(failure.find("\r\n\r\n") + 4);
  EXPECT_NE(page.find("<p>Authentication did not complete. Return to Velmora and try again.</p>"), std::string::npos);
  EXPECT_NE(failure.find("Content-Length: " + std::to_string(page.size()) + "\r\n"), std::string::npos);
}

TEST(CallbackTest, SilentConnectionCountsAsNoData) {
  RunningCallback callback;
  common::UniqueFd client = testing::connect_loopback(callback.port);
  // Asserting here keeps the test from waiting on a listener that never got a client.
  ASSERT_TRUE(client.valid());
  // Nothing is sent: the read time-out ends the wait.
  EXPECT_EQ(callback.result(), (CallbackResult{Kind::kFailed, "Invalid callback."}));
}

TEST(CallbackTest, CancelEndsTheWaitWithinAPoll) {
  RunningCallback callback;
  std::this_thread::sleep_for(100ms);  // let the listener reach its polling loop
  const auto before = std::chrono::steady_clock::now();
  callback.cancelled->store(true);
  EXPECT_EQ(callback.result(), (CallbackResult{Kind::kCancelled, {}}));
  // The wait must end well before the default deadline, showing the flag is polled rather than
  // only checked at the end.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

TEST(CallbackTest, DeadlineGivesTimedOutAndFreesThePort) {
  // A 200 ms deadline lets the listener give up with no connection at all.
  RunningCallback callback(CallbackTimings{.deadline = 200ms});
  EXPECT_EQ(callback.result(), (CallbackResult{Kind::kTimedOut, {}}));
  // The listener is closed once the thread has ended.
  for (int i = 0; i < 500 && testing::connect_loopback(callback.port).valid(); ++i) {
    // The result can be delivered before the listener fd is closed, so connecting is retried for
    // up to 500 × 20 ms = 10 s.
    std::this_thread::sleep_for(20ms);
  }
  // Fails only if the port still accepts connections after every retry.
  EXPECT_FALSE(testing::connect_loopback(callback.port).valid());
}

}  // namespace
}  // namespace velmora::auth
