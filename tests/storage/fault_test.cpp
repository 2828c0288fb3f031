// A process saving settings is killed at random moments: settings.json must
// always hold one complete written version.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "storage/storage.hpp"
#include "support/temp_dir.hpp"
#include "versioned_settings.hpp"

extern char** environ;

namespace velmora::storage {
namespace {

namespace fs = std::filesystem;

pid_t start_saver(const fs::path& data_dir, unsigned first_version) {
  // The helper is built beside this test program.
  std::string program = (fs::read_symlink("/proc/self/exe").parent_path() / "settings_saver").string();
  std::string dir = data_dir.string();
  std::string first = std::to_string(first_version);
  char* argv[] = {program.data(), dir.data(), first.data(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
  return pid;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The version held by the file, or 0 when it is missing. Fails the test when
// the file is not one complete written version.
unsigned version_in(const fs::path& settings) {
  if (!fs::exists(settings)) return 0;
  const std::string text = read_file(settings);
  auto parsed = parse_settings(text);
  EXPECT_TRUE(parsed) << parsed.error().message << "\n" << text;
  if (!parsed || !parsed->theme.starts_with("v")) {
    ADD_FAILURE() << "not a written version:\n" << text;
    return 0;
  }
  const auto version = static_cast<unsigned>(std::stoul(parsed->theme.substr(1)));
  EXPECT_EQ(*parsed, testing::versioned_settings(version));
  EXPECT_EQ(text, write_settings(*parsed));
  return version;
}

TEST(SaveUnderSigkill, SettingsFileIsAlwaysOneCompleteVersion) {
  velmora::testing::TempDir tmp;
  const fs::path settings = tmp / "settings.json";
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 5000);
  constexpr int kRounds = 60;
  constexpr unsigned kVersionsPerRound = 1'000'000;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE(round);
    const unsigned first = round * kVersionsPerRound;
    const pid_t pid = start_saver(tmp.path(), first);
    ASSERT_GT(pid, 0);
    // Kill only once this saver is writing, so every kill can land mid-save.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (version_in(settings) < first && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the saver ended by itself";

    const unsigned version = version_in(settings);
    EXPECT_GE(version, first);
    EXPECT_LT(version, first + kVersionsPerRound);
  }
}

}  // namespace
}  // namespace velmora::storage
