// The command runner (order, refusals, settling once) and the embedded page
// files with their policy, without a display.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/desktop_fixture.hpp"
#include "lib/lib.hpp"

namespace velmora::lib {
namespace {

using common::json;

// Tests the command runner, the embedded page files and the window placement without a display.
// `Settled` records every reply the runner hands to its callback, along with the order the calls
// settled in, so a test can wait for a count and then check order and uniqueness. The runner tests
// submit numbered calls and wait on `Settled`. The page tests read embedded files and rebuild the
// expected script hashes from the page itself. The placement test is a table of saved geometry
// against expected placement.
class Settled {
 public:
  // Each reply is appended, never replaced, so a call settled twice shows up twice in `m_order`
  // and holds two replies. That is how settling once is checked.
  void add(std::uint64_t call, commands::CommandReply reply) {
    {
      std::lock_guard lock(m_mutex);
      m_order.push_back(call);
      m_replies[call].push_back(std::move(reply));
    }
    m_changed.notify_all();
  }
  // Returns false if fewer than `count` replies have arrived after 60 seconds.
  bool wait_for_count(std::size_t count) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_order.size() >= count; });
  }
  std::vector<std::uint64_t> order() {
    std::lock_guard lock(m_mutex);
    return m_order;
  }
  std::vector<commands::CommandReply> replies(std::uint64_t call) {
    std::lock_guard lock(m_mutex);
    // `operator[]` inserts an empty vector for a call that has not settled, so callers see size 0
    // instead of an exception.
    return m_replies[call];
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::uint64_t> m_order;                                      // guarded by m_mutex
  std::map<std::uint64_t, std::vector<commands::CommandReply>> m_replies;  // guarded by m_mutex
};

class CommandRunnerTest : public commands::testing::DesktopFixture {};

TEST_F(CommandRunnerTest, QuickCommandsSettleOnceInArrivalOrder) {
  Settled settled;
  {
    // The runner lives only inside this block, so it is destroyed before the order is read.
    CommandRunner runner(state, [&](std::uint64_t call, commands::CommandReply reply) { settled.add(call, reply); });
    // Call 1 creates the terminal that calls 2 to 40 write to. Every write can only succeed if the
    // calls run in arrival order.
    runner.submit(1, "terminal_create", {{"request", {{"id", "ws_order"}}}});
    for (std::uint64_t call = 2; call <= 40; ++call) {
      runner.submit(call, "terminal_write", {{"id", "ws_order"}, {"data", fmt::format("echo {}\n", call)}});
    }
    ASSERT_TRUE(settled.wait_for_count(40));
  }
  std::vector<std::uint64_t> expected;
  for (std::uint64_t call = 1; call <= 40; ++call) expected.push_back(call);
  EXPECT_EQ(settled.order(), expected);
  // Only the writes are checked for exactly one successful reply.
  for (std::uint64_t call = 2; call <= 40; ++call) {
    ASSERT_EQ(settled.replies(call).size(), 1u);
    EXPECT_TRUE(settled.replies(call)[0].ok) << settled.replies(call)[0].json;
  }
}

TEST_F(CommandRunnerTest, NamesOutsideTheTableAreRefusedAtOnce) {
  Settled settled;
  CommandRunner runner(state, [&](std::uint64_t call, commands::CommandReply reply) { settled.add(call, reply); });
  std::uint64_t call = 0;
  // These names are a wrong case, a trailing space, an unlisted name, the empty string and a
  // plugin-style name. Each one must get the fixed refusal reply.
  for (const char* name : {"Terminal_list", "terminal_list ", "eval", "", "plugin:window|close"}) {
    runner.submit(++call, name, json::object());
  }
  ASSERT_TRUE(settled.wait_for_count(call));
  for (std::uint64_t i = 1; i <= call; ++i) {
    EXPECT_EQ(settled.replies(i).at(0), commands::refused_command_reply());
  }
  // No terminal exists afterwards, so no refused name reached a handler.
  EXPECT_TRUE(terminal::list_terminals(*state->terminals).empty());
}

TEST_F(CommandRunnerTest, TasksRunBesideTheQueueAndAreJoinedOnShutdown) {
  Settled settled;
  {
    CommandRunner runner(state, [&](std::uint64_t call, commands::CommandReply reply) { settled.add(call, reply); });
    runner.submit(1, "host_identity", json::object());
    runner.submit(2, "debug_info", json::object());
    runner.submit(3, "ai_status", json::object());
    ASSERT_TRUE(settled.wait_for_count(3));
  }
  for (std::uint64_t call = 1; call <= 3; ++call) EXPECT_TRUE(settled.replies(call).at(0).ok);
}

// Builds a CSP source of the form `'sha256-<base64>'`. The 32-byte digest encodes to 44 base64
// characters plus the NUL that `EVP_EncodeBlock` writes, which fits in 64 bytes.
std::string sha256_source(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  unsigned char encoded[64] = {};
  EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded)) + "'";
}

TEST(PageFiles, TheEmbeddedPageAndTheAppMark) {
  for (const char* path : {"/index.html", "/velmora.svg", "/velmora.png", "/favicon.ico", "/icons/512x512.png"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(read_page_file(path).has_value());
  }
  // A path that climbs out of the page root and an unknown file both yield no file.
  EXPECT_FALSE(read_page_file("/../etc/passwd").has_value());
  EXPECT_FALSE(read_page_file("/missing.js").has_value());

  const auto page = read_page_file("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  EXPECT_NE(page->bytes.find(R"(id="root")"), std::string::npos);
  EXPECT_NE(page->bytes.find("velmora-theme"), std::string::npos);

  const auto png = read_page_file("/velmora.png");
  ASSERT_TRUE(png.has_value());
  ASSERT_GT(png->bytes.size(), 24u);
  // Bytes 1 to 3 of the PNG signature spell "PNG".
  EXPECT_EQ(png->bytes.substr(1, 3), "PNG");
  // IHDR width and height, big-endian.
  const auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png->bytes[at]) << 24) | (static_cast<unsigned char>(png->bytes[at + 1]) << 16) |
           (static_cast<unsigned char>(png->bytes[at + 2]) << 8) | static_cast<unsigned char>(png->bytes[at + 3]);
  };
  // The 8-byte signature, the 4-byte chunk length and the 4-byte "IHDR" type put the width at
  // offset 16 and the height at 20. Both must be 1000.
  EXPECT_EQ(be32(16), 1000);
  EXPECT_EQ(be32(20), 1000);
  EXPECT_EQ(read_page_file("/velmora.svg")->content_type, "image/svg+xml");
}

TEST(PageFiles, PolicyAdmitsExactlyThePagesInlineScripts) {
  const auto page = read_page_file("/index.html");
  ASSERT_TRUE(page.has_value());
  std::string hashes;
  std::size_t at = 0;
  // For each `<script` tag, the opening tag runs up to the first `>`. Only tags without ` src=`
  // are inline, and their body between `>` and `</script>` is hashed.
  while ((at = page->bytes.find("<script", at)) != std::string::npos) {
    const auto open_end = page->bytes.find('>', at);
    const auto close = page->bytes.find("</script>", open_end);
    const auto tag = page->bytes.substr(at, open_end - at);
    if (tag.find(" src=") == std::string::npos) {
      hashes += " " + sha256_source(std::string_view(page->bytes).substr(open_end + 1, close - open_end - 1));
    }
    // Searching resumes at the closing tag, so the next `<script` found lies past this element.
    at = close;
  }
  ASSERT_FALSE(hashes.empty()) << "the theme script is inline";
  // The policy must equal this fixed text followed by the inline hashes, each preceded by a space,
  // in page order.
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:1420; "
            "img-src 'self' data: https: blob:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
            "script-src 'self'" +
                hashes);
}

TEST(WindowPlacement, FollowsTheSavedGeometry) {
  struct Case {
    const char* name;
    storage::WindowSettings saved;
    WindowPlacement expected;
  };
  // From these cases, 1000.6 becomes 1000, so fractions are dropped. Coordinates clamp to the
  // range -32768 to 32767, and sizes clamp to at least 1 (height -5 becomes 1). Maximised ignores
  // the saved size, and a position needs both x and y.
  const Case kCases[] = {
      {"defaults: size only, placement left to the window", {}, {.size = std::pair{1280, 800}}},
      {"maximised: nothing else restored", {1000, 700, 5, 6, true}, {.maximize = true}},
      {"x without y: size only", {1000, 700, 5, std::nullopt, false}, {.size = std::pair{1000, 700}}},
      {"both coordinates: size and position",
       {1000.6, 700, -20, 30, false},
       {.size = std::pair{1000, 700}, .position = std::pair{-20, 30}}},
      {"absurd values are clamped",
       {1e12, -5, 1e12, -1e12, false},
       {.size = std::pair{32767, 1}, .position = std::pair{32767, -32768}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(window_placement(c.saved), c.expected);
  }
}

}  // namespace
}  // namespace velmora::lib
