// The HTTP control API over a real loopback socket with real terminals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/json.hpp"
#include "platform/socket_address.hpp"
#include "server/server.hpp"
#include "support/socket_client.hpp"
#include "support/temp_home.hpp"

namespace velmora::server {
namespace {

using common::json;
using testing::http_exchange;
using testing::http_request_text;

// Terminals start in (and a held "rm -rf ~/" would only ever reach) a throw-away home.
const testing::TempHome kHome;

// A control API on 127.0.0.1 with a free port, served by the real accept loop.
class ControlApi {
 public:
  // Binding to port 0 gets a free port, which is read back into `port`; the accept loop runs on
  // its own thread with this fixture's token, terminal manager and an empty MCP endpoint until
  // `m_stop` is raised.
  explicit ControlApi(std::string token) {
    auto listener = platform::bind_tcp_listener(*platform::parse_socket_address("127.0.0.1:0"), 128);
    EXPECT_TRUE(listener);
    m_listener = std::move(*listener);
    EXPECT_TRUE(platform::set_nonblocking(m_listener.get(), true));
    port = platform::local_socket_address(m_listener.get())->port();
    terminals = std::make_shared<terminal::TerminalManager>();
    m_context = std::make_shared<ServerContext>(std::move(token), terminals, mcp_host::McpEndpoint{});
    m_thread = std::thread([this] { (void)run_control_listener(m_listener.get(), m_stop, m_context); });
  }
  // Stopping first means no connection thread is still using the terminals when they are shut
  // down.
  ~ControlApi() {
    stop();
    terminal::shutdown_all_terminals(*terminals);
  }

  // Returns once the accept loop and every connection thread have ended.
  void stop() {
    // The signal has to be raised before the join, or the join would wait on a loop that never
    // ends.
    m_stop.raise();
    if (m_thread.joinable()) m_thread.join();
  }
  // The context's holders: this fixture, plus one per connection thread still alive.
  [[nodiscard]] long context_holders() const { return m_context.use_count(); }

  // Each call opens a new connection for a single exchange; `headers` is spliced into the head as
  // raw text.
  testing::HttpResult send(std::string_view method, std::string_view target, std::string_view body = {},
                           std::string_view headers = {}) {
    return http_exchange(port, http_request_text(method, target, body, headers));
  }

  std::uint16_t port = 0;
  std::shared_ptr<terminal::TerminalManager> terminals;

 private:
  common::UniqueFd m_listener;
  // One signal shared by the fixture and the accept loop; raising it is how `stop` ends both the
  // loop and the connections.
  platform::StopSignal m_stop = *platform::StopSignal::create();
  std::shared_ptr<ServerContext> m_context;
  std::thread m_thread;
};

// It ends in CRLF so it can be spliced in as a whole header line.
const std::string kAuth = "Authorization: Bearer s3cret\r\n";
const std::string kUnauthorizedBody = R"({"code":"UNAUTHORIZED","message":"A server token is required."})";
const std::string kNotFoundBody = R"({"code":"NOT_FOUND","message":"Not found."})";

// The message is pasted between quotes unescaped, so it must hold no quote or backslash.
std::string bad_request(std::string_view message) {
  return R"({"code":"BAD_REQUEST","message":")" + std::string(message) + "\"}";
}

// A head of exactly `size` bytes asking for /api/v1/terminals with the token.
std::string head_of_size(std::size_t size) {
  // `start` is 32 + 30 + 7 = 69 bytes, so `size` must be at least 73; for 16384 the pad holds
  // 16311 'p's and the closing CRLF CRLF brings it to exactly 16384.
  const std::string start = "GET /api/v1/terminals HTTP/1.1\r\n" + kAuth + "X-Pad: ";
  return start + std::string(size - start.size() - 4, 'p') + "\r\n\r\n";
}

TEST(ControlApi, RequestTableWithToken) {
  ControlApi api("s3cret");
  struct Case {
    const char* name;
    std::string request;  // raw bytes
    int status;
    std::string body;  // exact, unless empty
  };
  // One character longer than any id accepted here; it is refused both on create and on lookup.
  const std::string id65(65, 'a');
  // The header name and scheme match without regard to case and spaces around the token are
  // dropped, but the token itself must match exactly; health is open only to an exact "GET"; the
  // 16384/16385 pair and the 262145-byte length mark the head and body limits; a Content-Length of
  // "+2" is read as 2.
  const Case kCases[] = {
      {"health without token", http_request_text("GET", "/health"), 200, R"({"status":"ok"})"},
      {"health with a query", http_request_text("GET", "/health?x=1"), 200, R"({"status":"ok"})"},
      {"list without token", http_request_text("GET", "/api/v1/terminals"), 401, kUnauthorizedBody},
      {"bearer", http_request_text("GET", "/api/v1/terminals", "", kAuth), 200, "[]"},
      {"upper-case scheme, name and spaces",
       http_request_text("GET", "/api/v1/terminals", "", "AUTHORIZATION: BEARER    s3cret  \r\n"), 200, "[]"},
      {"scheme alone", http_request_text("GET", "/api/v1/terminals", "", "Authorization: Bearer\r\n"), 401,
       kUnauthorizedBody},
      {"basic scheme", http_request_text("GET", "/api/v1/terminals", "", "Authorization: Basic s3cret\r\n"), 401,
       kUnauthorizedBody},
      {"token without scheme", http_request_text("GET", "/api/v1/terminals", "", "Authorization: s3cret\r\n"), 401,
       kUnauthorizedBody},
      {"prefix of the token", http_request_text("GET", "/api/v1/terminals", "", "Authorization: Bearer s3cre\r\n"), 401,
       kUnauthorizedBody},
      {"longer token", http_request_text("GET", "/api/v1/terminals", "", "Authorization: Bearer s3crets\r\n"), 401,
       kUnauthorizedBody},
      {"lower-case get of health needs the token", http_request_text("get", "/health"), 401, kUnauthorizedBody},
      {"lower-case get of health is not a route", http_request_text("get", "/health", "", kAuth), 404, kNotFoundBody},
      {"unknown path", http_request_text("GET", "/api/v1/nothing", "", kAuth), 404, kNotFoundBody},
      {"PUT is not a method of the API", http_request_text("PUT", "/api/v1/terminals", "", kAuth), 404, kNotFoundBody},
      {"parse errors come before authentication", "GET /x HTTP/1.1\r\nContent-Length: x\r\n\r\n", 400,
       bad_request("Content-Length is invalid.")},
      {"head of exactly 16384 bytes", head_of_size(16384), 200, "[]"},
      {"head one byte too long", head_of_size(16385), 400, bad_request("Request headers are too large.")},
      {"body of 262145 bytes", "POST /api/v1/terminals HTTP/1.1\r\nContent-Length: 262145\r\n\r\n", 400,
       bad_request("Request body is too large.")},
      {"chunked", "POST /api/v1/terminals HTTP/1.1\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n", 400,
       bad_request("Chunked requests are not supported.")},
      {"plus-signed length", "GET /health HTTP/1.1\r\nContent-Length: +2\r\n\r\n{}", 200, R"({"status":"ok"})"},
      {"create with a numeric title", http_request_text("POST", "/api/v1/terminals", R"({"title":5})", kAuth), 400,
       bad_request("title must be a string.")},
      {"create with a 65-character id",
       http_request_text("POST", "/api/v1/terminals", R"({"id":")" + id65 + "\"}", kAuth), 400,
       bad_request("Terminal id is invalid.")},
      {"create with an id holding a slash", http_request_text("POST", "/api/v1/terminals", R"({"id":"a/b"})", kAuth),
       400, bad_request("Terminal id is invalid.")},
      {"create with a body that is not JSON", http_request_text("POST", "/api/v1/terminals", "{nope", kAuth), 400,
       bad_request("Request body must be JSON.")},
      {"snapshot of a 65-character id", http_request_text("GET", "/api/v1/terminals/" + id65, "", kAuth), 404,
       kNotFoundBody},
      {"snapshot of an id with a space", http_request_text("GET", "/api/v1/terminals/a%20b", "", kAuth), 404,
       kNotFoundBody},
      {"snapshot of an id with a slash", http_request_text("GET", "/api/v1/terminals/a/b", "", kAuth), 404,
       kNotFoundBody},
      {"snapshot of an unknown id", http_request_text("GET", "/api/v1/terminals/nope", "", kAuth), 404,
       R"({"code":"NOT_FOUND","message":"Terminal session not found."})"},
      {"input without data", http_request_text("POST", "/api/v1/terminals/nope/input", R"({"text":"x"})", kAuth), 400,
       bad_request("Input requires a data string.")},
      {"resize with a fraction",
       http_request_text("POST", "/api/v1/terminals/nope/resize", R"({"cols":80.0,"rows":24})", kAuth), 400,
       bad_request("Resize requires cols and rows.")},
      {"resize with a negative row",
       http_request_text("POST", "/api/v1/terminals/nope/resize", R"({"cols":80,"rows":-1})", kAuth), 400,
       bad_request("Resize requires cols and rows.")},
      {"confirm without a boolean",
       http_request_text("POST", "/api/v1/terminals/nope/confirm", R"({"approve":"yes"})", kAuth), 400,
       bad_request("Confirm requires approve true or false.")},
      {"close of an unknown id", http_request_text("DELETE", "/api/v1/terminals/nope", "", kAuth), 404,
       R"({"code":"NOT_FOUND","message":"Terminal session not found."})"},
  };
  // A case with an empty body checks only the status.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto result = http_exchange(api.port, c.request);
    EXPECT_EQ(result.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(result.body, c.body);
    }
  }
}

// A client that sends half a request and then nothing would hold its thread for
// the 15 s read time-out; stopping the listener wakes and joins it at once.
TEST(ControlApi, StopEndsConnectionsThatWaitForTheirRequest) {
  // With no token set, local scripts are served without one, so only the silent connections are
  // under test.
  ControlApi api("");
  std::vector<std::unique_ptr<testing::SocketClient>> silent;
  // The three clients send nothing, half a request line, and a complete head whose body is 9 bytes
  // short.
  for (const char* partial :
       {"", "GET /api/v1/term", "POST /api/v1/terminals HTTP/1.1\r\nContent-Length: 10\r\n\r\n{"}) {
    silent.push_back(std::make_unique<testing::SocketClient>(api.port));
    ASSERT_TRUE(silent.back()->send(partial));
  }
  // Connections are accepted in order: once a later one is answered, the silent
  // ones are being served.
  ASSERT_EQ(api.send("GET", "/health").status, 200);
  const auto started = std::chrono::steady_clock::now();
  api.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "waited for the read time-out";
  // A count of 1 means only the fixture still holds the context, so every connection thread has
  // ended.
  EXPECT_EQ(api.context_holders(), 1) << "a connection thread outlived its listener";
  for (auto& client : silent) {
    bool closed = false;
    (void)client->read_to_end(10000, &closed);
    EXPECT_TRUE(closed);
  }
}

TEST(ControlApi, ResponseHeadIsTheFixedFourLines) {
  ControlApi api("");
  // No token is configured, so the unknown path reaches routing and gets 404.
  const auto result = api.send("GET", "/nothing");
  // The 43 in Content-Length is the byte length of `kNotFoundBody`.
  EXPECT_EQ(result.head,
            "HTTP/1.1 404 Not Found\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 43\r\n"
            "Connection: close\r\n\r\n");
  EXPECT_EQ(result.body, kNotFoundBody);
}

// With no token, a request is served only if it has no Origin and either no Host or a loopback
// Host, with or without a port; any Origin, even "null", or any other Host gives 401, even for
// health.
TEST(ControlApi, BrowserRequestsNeedATokenWhenThereIsNone) {
  ControlApi api("");
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const Case kCases[] = {
      {"script without Host", "GET /api/v1/terminals HTTP/1.1\r\n\r\n", 200},
      {"Host 127.0.0.1", "GET /api/v1/terminals HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200},
      {"Host localhost with port", "GET /api/v1/terminals HTTP/1.1\r\nHost: localhost:47822\r\n\r\n", 200},
      {"Host [::1] with port", "GET /api/v1/terminals HTTP/1.1\r\nHost: [::1]:47822\r\n\r\n", 200},
      {"Origin", "GET /api/v1/terminals HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n\r\n", 401},
      {"Origin null", "GET /health HTTP/1.1\r\nOrigin: null\r\n\r\n", 401},
      {"rebound Host", "GET /api/v1/terminals HTTP/1.1\r\nHost: evil.example\r\n\r\n", 401},
      {"rebound Host with a loopback prefix", "GET /api/v1/terminals HTTP/1.1\r\nHost: 127.0.0.1.evil.example\r\n\r\n",
       401},
      {"text/plain create from a page",
       "POST /api/v1/terminals HTTP/1.1\r\nHost: 127.0.0.1:47822\r\nOrigin: http://evil.example\r\n"
       "Content-Type: text/plain\r\nContent-Length: 2\r\n\r\n{}",
       401},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto result = http_exchange(api.port, c.request);
    EXPECT_EQ(result.status, c.status);
    if (c.status == 401) {
      EXPECT_EQ(result.body, kUnauthorizedBody);
    }
  }
  // The cross-origin text/plain create was refused before any terminal was made.
  EXPECT_TRUE(terminal::list_terminals(*api.terminals).empty());
}

// Runs one exchange from a child process acting as "nobody" and returns the
// reply's status (-1 when the child could not take that user or got no reply).
int status_as_another_user(std::uint16_t port, const std::string& request) {
  // CLOEXEC keeps the pipe out of any program the server or child might start.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    int status = -1;
    // The group is dropped before the user, since after dropping to an unprivileged uid the group
    // could no longer be changed; 65534 is used for uid and gid alike.
    if (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0) {
      status = http_exchange(port, request).status;
    }
    (void)!::write(pipe_fds[1], &status, sizeof status);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  int status = -1;
  // A short read, or a fork that failed, leaves -1.
  if (child > 0 && ::read(pipe_fds[0], &status, sizeof status) != sizeof status) status = -1;
  ::close(pipe_fds[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return status;
}

TEST(ControlApi, OtherLocalUsersNeedAToken) {
  // Changing to another uid needs root, so the test skips otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  const std::string list = "GET /api/v1/terminals HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string create = "POST /api/v1/terminals HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}";
  {
    ControlApi api("");
    // With no token, a connection from a uid other than the server's is refused even with a
    // loopback Host, and its create makes no terminal.
    EXPECT_EQ(status_as_another_user(api.port, list), 401);
    EXPECT_EQ(status_as_another_user(api.port, create), 401);
    EXPECT_TRUE(terminal::list_terminals(*api.terminals).empty());
    EXPECT_EQ(api.send("GET", "/api/v1/terminals").status, 200);  // root is still served
  }
  {
    // With a token, the token decides, whoever connects.
    ControlApi api("s3cret");
    // With a token set, the other user passes with it and fails without it.
    const std::string with_token = "GET /api/v1/terminals HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kAuth + "\r\n";
    EXPECT_EQ(status_as_another_user(api.port, with_token), 200);
    EXPECT_EQ(status_as_another_user(api.port, list), 401);
  }
}

// Every reply body here is expected to be JSON.
json body_json(const testing::HttpResult& result) { return json::parse(result.body); }

// Polls the snapshot until its output contains `text`.
bool output_shows(ControlApi& api, const std::string& id, const std::string& text) {
  // Polls every 50 ms and gives up after 10 s with false.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto snapshot = api.send("GET", "/api/v1/terminals/" + id);
    if (snapshot.status == 200 && body_json(snapshot)["output"].get<std::string>().find(text) != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(ControlApi, TerminalLifecycle) {
  ControlApi api("");
  // An empty body gets the default title "Terminal" and an id starting with "ws_"; the id is the
  // first key written.
  const auto created = api.send("POST", "/api/v1/terminals");
  ASSERT_EQ(created.status, 201) << created.body;
  const json info = body_json(created);
  EXPECT_EQ(info["title"], "Terminal");
  EXPECT_TRUE(info["id"].get<std::string>().starts_with("ws_"));
  EXPECT_EQ(created.body.substr(0, 7), R"({"id":")");

  // A JSON array body is accepted and treated as giving no options.
  const auto from_array = api.send("POST", "/api/v1/terminals", "[]");
  EXPECT_EQ(from_array.status, 201);
  // A null title falls back to the default, and the given cwd is kept as is.
  const auto named = api.send("POST", "/api/v1/terminals", R"({"id":"my_term","title":null,"cwd":"/"})");
  ASSERT_EQ(named.status, 201);
  EXPECT_EQ(body_json(named)["cwd"], "/");
  // An id already in use is refused with 400.
  EXPECT_EQ(api.send("POST", "/api/v1/terminals", R"({"id":"my_term"})").status, 400);

  const auto list = api.send("GET", "/api/v1/terminals");
  ASSERT_EQ(list.status, 200);
  // The three terminals are: the default one, the one from the array body, and "my_term".
  EXPECT_EQ(body_json(list).size(), 3u);

  // "%5F" decodes to "_" before the id check.
  const auto snapshot = api.send("GET", "/api/v1/terminals/my%5Fterm");
  ASSERT_EQ(snapshot.status, 200);
  // The snapshot writes "info" first, with "output" alongside it.
  EXPECT_EQ(snapshot.body.substr(0, 8), R"({"info":)");
  EXPECT_EQ(body_json(snapshot)["info"]["id"], "my_term");

  // Columns above 65535 are taken as 65535.
  const auto resized = api.send("POST", "/api/v1/terminals/my_term/resize", R"({"cols":70000,"rows":30})");
  EXPECT_EQ(resized.status, 200);
  EXPECT_EQ(resized.body, R"({"resized":true})");
  const auto written = api.send("POST", "/api/v1/terminals/my_term/input", R"({"data":"stty size\r"})");
  ASSERT_EQ(written.status, 200);
  // Input that needs no confirmation is written at once, with a null confirmation.
  EXPECT_EQ(written.body, R"({"written":true,"confirmation":null})");
  EXPECT_TRUE(output_shows(api, "my_term", "30 65535"));

  // A child of the shell keeps the terminal busy: without force the close is refused.
  // The child prints before it becomes the sleep, so the close is not tried before the shell has a child.
  ASSERT_EQ(
      api.send("POST", "/api/v1/terminals/my_term/input", R"({"data":"sh -c 'echo sl''eeping; exec sleep 30'\r"})")
          .status,
      200);
  // Splitting the word in the shell's quotes keeps the echoed command line from matching, so
  // "sleeping" appears only once `sh` has run and is about to become the sleep.
  ASSERT_TRUE(output_shows(api, "my_term", "sleeping"));
  int refused = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // "force=yes" is not read as a true value, so this is a plain close; it is retried until the
  // shell's child is seen and the close is refused with 409.
  while (refused != 409 && std::chrono::steady_clock::now() < deadline) {
    refused = api.send("DELETE", "/api/v1/terminals/my_term?force=yes").status;
    if (refused != 409) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(refused, 409);
  // "TRUE" counts as forcing regardless of case, and other query parameters do not get in the way.
  const auto forced = api.send("DELETE", "/api/v1/terminals/my_term?x=1&force=TRUE");
  EXPECT_EQ(forced.status, 200);
  EXPECT_EQ(forced.body, R"({"closed":true})");
  EXPECT_EQ(api.send("GET", "/api/v1/terminals/my_term").status, 404);
}

TEST(ControlApi, DangerousInputWaitsForConfirmation) {
  ControlApi api("");
  ASSERT_EQ(api.send("POST", "/api/v1/terminals", R"({"id":"held"})").status, 201);
  // The line is held rather than written: `written` is false and `confirmation` is a string.
  const auto written = api.send("POST", "/api/v1/terminals/held/input", R"({"data":"rm -rf ~/\r"})");
  ASSERT_EQ(written.status, 200);
  const json result = body_json(written);
  EXPECT_EQ(result["written"], false);
  EXPECT_TRUE(result["confirmation"].is_string());
  const auto confirmed = api.send("POST", "/api/v1/terminals/held/confirm", R"({"approve":false})");
  EXPECT_EQ(confirmed.status, 200);
  // Rejecting a held line still answers confirmed true.
  EXPECT_EQ(confirmed.body, R"({"confirmed":true})");
}

// A request not whole within its deadline is answered 408 and closed, whether
// nothing came, half a head came, or bytes keep trickling in; other clients are
// answered meanwhile.
TEST(ControlApi, RequestsNotWholeInTimeGet408) {
  ControlApi api("");
  // The 70 in Content-Length is the byte length of the JSON body; the status is 408 even though
  // the code is BAD_REQUEST.
  const std::string kTimeout =
      "HTTP/1.1 408 Request Timeout\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: "
      "70\r\nConnection: close\r\n\r\n{\"code\":\"BAD_REQUEST\",\"message\":\"The request did not arrive in time.\"}";
  struct Case {
    const char* name;
    std::string first;    // sent at once
    std::string trickle;  // then one byte at a time, every 300 ms
  };
  const Case kCases[] = {
      {"nothing sent", "", ""},
      {"half a head", "GET /api/v1/term", ""},
      {"head without its end", "GET /api/v1/terminals HTTP/1.1\r\nHost: 127.0.0.1\r\n", ""},
      {"half a body", "POST /api/v1/terminals HTTP/1.1\r\nContent-Length: 10\r\n\r\n{", ""},
      {"a head one byte at a time", "", "GET /api/v1/terminals HTTP/1.1\r\nX-Slow: " + std::string(200, 'x')},
  };
  std::vector<std::unique_ptr<testing::SocketClient>> clients;
  for (const auto& c : kCases) {
    clients.push_back(std::make_unique<testing::SocketClient>(api.port));
    ASSERT_TRUE(clients.back()->send(c.first));
  }
  // The trickled head is 240 bytes at 300 ms each, about 72 s, so only a deadline on the whole
  // request, not one reset by each byte, can answer within the 30 s read below; the loop stops
  // once a send fails on the closed connection, and the jthread asks it to stop and joins it on
  // scope exit.
  std::jthread trickler([&](std::stop_token stop) {
    for (std::size_t at = 0; !stop.stop_requested() && at < kCases[4].trickle.size(); ++at) {
      if (!clients[4]->send(kCases[4].trickle.substr(at, 1))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
  // Health is answered while all five clients are still waiting.
  EXPECT_EQ(api.send("GET", "/health").body, R"({"status":"ok"})");
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].name);
    bool closed = false;
    EXPECT_EQ(clients[i]->read_to_end(30000, &closed), kTimeout);
    EXPECT_TRUE(closed);
  }
  EXPECT_EQ(api.send("GET", "/health").body, R"({"status":"ok"})");
  // The half-bodied create never ran.
  EXPECT_TRUE(terminal::list_terminals(*api.terminals).empty());
}

// Programs running in one of the API's own terminals (an AI typing into a
// shell among them) are refused, however they were started; the same request
// from outside the terminals is served.
TEST(ControlApi, SendersInsideOurTerminalsAreRefused) {
  // Refusal must hold whether or not a token is set, and also when the probe sends the correct
  // token.
  for (const char* token : {"", "s3cret"}) {
    SCOPED_TRACE(*token ? "with a token" : "without a token");
    ControlApi api(token);
    const std::string auth = *token ? kAuth : "";
    const std::filesystem::path dir = kHome.root() / (*token ? "probe-token" : "probe-open");
    std::filesystem::create_directories(dir);
    // Asks to create a terminal and records the status line it got.
    const std::filesystem::path probe = dir / "probe.sh";
    {
      std::ofstream out(probe);
      // The probe writes its result to a .tmp file and then renames it, so the poller below never
      // reads a half-written file.
      out << "exec 3<>/dev/tcp/127.0.0.1/" << api.port << " || exit 1\n"
          << "printf 'POST /api/v1/terminals HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n"
          << (*token ? "Authorization: Bearer s3cret\\r\\n" : "") << "Content-Length: 2\\r\\n\\r\\n{}' >&3\n"
          << "IFS= read -r line <&3\n"
          << "printf '%s\\n' \"$line\" > '" << dir.string() << "/'\"$1\".tmp && mv '" << dir.string()
          << "/'\"$1\".tmp '" << dir.string() << "/'\"$1\"\n";
    }
    struct Spelling {
      const char* name;
      std::string line;  // NAME is replaced by a result name
      bool posix_only;
    };
    const std::string run = "bash " + probe.string() + " NAME";
    // Each spelling starts the probe in a different relation to the shell: child, background job,
    // nohup, a new session, a subshell, an orphan reparented away from the shell, or the shell
    // itself speaking.
    const Spelling kSpellings[] = {
        {"child", run, false},
        {"background job", run + " &", false},
        {"nohup", "nohup " + run + " >/dev/null 2>&1", false},
        {"new session, parent waiting", "setsid -w " + run, false},
        {"subshell", "( " + run + " )", true},
        {"orphaned by a double fork", "( " + run + " & )", true},
        {"the shell itself",
         "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(api.port) + "; printf 'GET /api/v1/terminals HTTP/1.1\\r\\n" +
             (*token ? "Authorization: Bearer s3cret\\r\\n" : std::string()) +
             "\\r\\n' >&3; IFS= read -r l <&3; echo \"$l\" > " + (dir / "NAME").string(),
         true},
    };
    struct ShellCase {
      const char* shell;
      bool posix;
    };
    // A shell that is not installed is skipped; the fish run leaves out the spellings marked
    // posix_only.
    const ShellCase kShells[] = {{"/bin/bash", true}, {"/bin/zsh", true}, {"/bin/sh", true}, {"/usr/bin/fish", false}};
    std::vector<std::pair<std::string, std::filesystem::path>> expected;
    int n = 0;
    for (const auto& shell : kShells) {
      if (::access(shell.shell, X_OK) != 0) continue;
      const auto created =
          api.send("POST", "/api/v1/terminals", std::string(R"({"shell":")") + shell.shell + "\"}", auth);
      ASSERT_EQ(created.status, 201) << created.body;
      const std::string id = body_json(created)["id"];
      for (const auto& spelling : kSpellings) {
        if (spelling.posix_only && !shell.posix) continue;
        // bash's own /dev/tcp is the only client in the shell itself.
        if (std::string_view(spelling.name) == "the shell itself" && std::string_view(shell.shell) != "/bin/bash")
          continue;
        // Result names r0, r1, ... are unique across every shell and spelling.
        const std::string result = "r" + std::to_string(n++);
        std::string line = spelling.line;
        // Only the first NAME is replaced; each line holds exactly one.
        line.replace(line.find("NAME"), 4, result);
        const auto written =
            api.send("POST", "/api/v1/terminals/" + id + "/input", json{{"data", line + "\r"}}.dump(), auth);
        ASSERT_EQ(written.status, 200);
        // A line the terminal holds is approved from here, outside the terminals.
        if (body_json(written)["written"] != true) {
          ASSERT_EQ(api.send("POST", "/api/v1/terminals/" + id + "/confirm", R"({"approve":true})", auth).status, 200)
              << line;
        }
        expected.emplace_back(std::string(shell.shell) + ": " + spelling.name, dir / result);
      }
    }
    // A single 60 s deadline covers all the results together, not each one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (const auto& [name, path] : expected) {
      SCOPED_TRACE(name);
      while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      std::ifstream in(path);
      std::string status_line;
      std::getline(in, status_line);
      // `getline` splits only on '\n', so the status line keeps its '\r'.
      EXPECT_EQ(status_line, "HTTP/1.1 403 Forbidden\r");
    }
    // Nothing ran for them; a client outside the terminals is still served.
    const auto list = api.send("GET", "/api/v1/terminals", "", auth);
    ASSERT_EQ(list.status, 200);
    // Only the terminals the test made, one per installed shell, may exist; no probe created any.
    EXPECT_EQ(body_json(list).size(), std::size(kShells) - std::ranges::count_if(kShells, [](const ShellCase& s) {
                                        return ::access(s.shell, X_OK) != 0;
                                      }));
  }
}

TEST(ControlApi, StatusRecord) {
  ControlApi api("");
  const auto status = api.send("GET", "/api/v1/status");
  ASSERT_EQ(status.status, 200);
  // `ordered_json` keeps the keys in the order they were sent, so the order itself is checked.
  const auto parsed = common::ordered_json::parse(status.body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "version", "mode", "platform", "arch", "shell", "computerName",
                                            "serverName", "network"}));
  EXPECT_EQ(parsed["name"], "Velmora");
  EXPECT_EQ(parsed["version"], "0.1.0");
  EXPECT_EQ(parsed["mode"], "server");
  EXPECT_EQ(parsed["platform"], "linux");
#if defined(__x86_64__)
  EXPECT_EQ(parsed["arch"], "x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(parsed["arch"], "aarch64");
#endif
  EXPECT_FALSE(parsed["serverName"].get<std::string>().empty());
}

}  // namespace
}  // namespace velmora::server
