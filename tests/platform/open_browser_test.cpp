// The browser launcher, run against small launcher scripts.
#include "platform/open_browser.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directory, named by process id and test name so parallel runs do not
// collide, and removes it after the test.
class OpenBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("velmora-open-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // The temporary stream is closed at the end of its statement, so the script is complete on disk
  // before it is made executable and run.
  std::string script(const std::string& name, const std::string& body) {
    const fs::path path = m_dir / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  std::string read(const std::string& name) {
    std::ifstream in(m_dir / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path m_dir;
};

TEST_F(OpenBrowserTest, PassesTheUrlAsOneArgumentWithStreamsDiscarded) {
  const std::string out = (m_dir / "seen").string();
  // The launcher writes its argument count, its first two arguments and where its descriptors 0 to
  // 2 lead, then writes noise to both output streams.
  const std::string launcher = script("launcher",
                                      "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                                      "printf '%s\\n' \"$#\" \"$1\" \"$2\" \"$fds\" > '" +
                                          out +
                                          "'\n"
                                          "echo noise; echo noise >&2");
  // The URL holds a command substitution, an ampersand, quotes and a space; getting it back
  // unchanged as $2 shows it arrived as one argument with no shell reading it.
  const std::string url = "https://auth.example/authorize?a=1&b=$(touch x) 'q'";
  ASSERT_TRUE(open_url_with({launcher, "--"}, url).has_value());
  // The three /dev/null lines come from the readlink output kept in $fds, so all three standard
  // streams were redirected and the noise went nowhere.
  EXPECT_EQ(read("seen"), "2\n--\n" + url + "\n/dev/null\n/dev/null\n/dev/null\n");
}

TEST_F(OpenBrowserTest, FailsWhenTheLauncherFailsOrIsMissing) {
  // A non-zero exit, a program that does not exist and an empty command are each reported as
  // failures.
  EXPECT_FALSE(open_url_with({script("failing", "exit 3")}, "https://example.test/").has_value());
  EXPECT_FALSE(open_url_with({(m_dir / "missing").string()}, "https://example.test/").has_value());
  EXPECT_FALSE(open_url_with({}, "https://example.test/").has_value());
}

TEST_F(OpenBrowserTest, ALauncherThatKeepsRunningCountsAsOpened) {
  const auto before = std::chrono::steady_clock::now();
  // open_url_with returns before the launcher's eight-second sleep ends, so a launcher still
  // running counts as success.
  EXPECT_TRUE(open_url_with({script("lingering", "exec sleep 8")}, "https://example.test/").has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(8));
}

std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Polls until `condition` holds; false after a generous deadline.
template <typename Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST_F(OpenBrowserTest, LingeringLaunchersShareOneCollectorAndLeaveNoZombie) {
  constexpr int kLaunches = 3;
  const std::size_t threads_before = thread_count();
  // Each launcher writes its pid, then outlives the launch wait by a little.
  const std::string launcher = script("lingering", "echo $$ > \"$0.$1\"; exec sleep 7");
  std::vector<std::thread> launches;
  for (int i = 0; i < kLaunches; ++i) {
    launches.emplace_back([&, i] { EXPECT_TRUE(open_url_with({launcher, std::to_string(i)}, "u").has_value()); });
  }
  for (auto& launch : launches) launch.join();
  // Three lingering launchers may add at most one thread between them.
  EXPECT_LE(thread_count(), threads_before + 1) << "a thread for each lingering launcher";

  for (int i = 0; i < kLaunches; ++i) {
    const pid_t pid = std::stoi(read("lingering." + std::to_string(i)));
    SCOPED_TRACE(pid);
    // Gone, not a zombie: a zombie still answers signal 0.
    EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }));
  }
  EXPECT_LE(thread_count(), threads_before + 1) << "the collector alone stays";
}

}  // namespace
}  // namespace velmora::platform
