// The system status tools through their handlers with a real serving state: a
// stand-in docker on PATH, a loopback listener, the settings switches.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/unique_fd.hpp"
#include "control/app_state.hpp"
#include "control/events.hpp"
#include "control/internal/handlers.hpp"
#include "control/internal/tool_table.hpp"
#include "storage/storage.hpp"
#include "handler_call.hpp"
#include "support/scoped_env.hpp"

namespace velmora::control {
namespace {

namespace fs = std::filesystem;
using common::json;

class SystemToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velmora-system-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = fs::canonical(pattern).string();
    fs::create_directories(base_ + "/home");
    fs::create_directories(base_ + "/bin");
    ::setenv("HOME", (base_ + "/home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (base_ + "/home/data").c_str(), 1);
    state_ = make_serving_state();
  }
  void TearDown() override {
    state_.reset();
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  json call(ToolHandler handler, const json& args = json::object(), std::string_view tool = "velmora_tool") {
    return tool_result(testing::run_handler(handler, state_, "session-1", "test-client", tool, args));
  }

  // A stand-in docker program in a directory of its own.
  std::string fake_docker(std::string_view script) {
    const std::string path = base_ + "/bin/docker";
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    ::chmod(path.c_str(), 0755);
    return base_ + "/bin";
  }

  std::string base_;
  std::shared_ptr<AppState> state_;
};

TEST_F(SystemToolsTest, SystemSummary) {
  velmora::testing::ScopedEnv env;
  env.set("USER", "tester");
  auto info = call(handle_system_info);
  EXPECT_EQ(info["success"], true);
  EXPECT_EQ(info["os"], "linux");
  EXPECT_TRUE(info["arch"] == "x86_64" || info["arch"] == "aarch64") << info["arch"];
  EXPECT_EQ(info["family"], "unix");
  EXPECT_EQ(info["user"], "tester");
  EXPECT_EQ(info["workspaces"], 0);
  EXPECT_FALSE(info["hostname"].get<std::string>().empty());
  EXPECT_FALSE(info["computerName"].get<std::string>().empty());
  EXPECT_TRUE(info["shell"].is_string());
}

TEST_F(SystemToolsTest, LoadMemoryAndDisk) {
  auto cpu = call(handle_cpu_status);
  EXPECT_GE(cpu["cores"].get<int>(), 1);
  // Three words from /proc/loadavg.
  const std::string load = cpu["load"];
  EXPECT_EQ(std::count(load.begin(), load.end(), ' '), 2) << load;

  auto memory = call(handle_memory_status);
  EXPECT_TRUE(memory["totalKb"].is_number_unsigned());
  EXPECT_TRUE(memory["availableKb"].is_number_unsigned());

  // The directory is one the user chose.
  ASSERT_TRUE(storage::update_settings(*state_->storage, [&](storage::Settings& s) { s.default_cwd = base_; }));
  auto disk = call(handle_disk_status, json{{"path", base_}});
  EXPECT_EQ(disk["path"], base_);
  EXPECT_GT(disk["total"].get<std::uint64_t>(), 0u);
  EXPECT_LE(disk["available"].get<std::uint64_t>(), disk["total"].get<std::uint64_t>());
  EXPECT_EQ(call(handle_disk_status, json{{"directory", base_ + "/missing"}, {"path", base_}}),
            (json{{"available", false}, {"path", base_ + "/missing"}, {"success", true}}));
}

TEST_F(SystemToolsTest, PortCheck) {
  const json kBadPorts[] = {0, 65536, -1, 80.0, "80", nullptr};
  for (const auto& port : kBadPorts) {
    SCOPED_TRACE(port.dump());
    EXPECT_EQ(
        call(handle_port_check, json{{"port", port}}),
        (json{{"code", "INVALID_ARGUMENT"}, {"message", "port must be between 1 and 65535"}, {"success", false}}));
  }
  EXPECT_EQ(call(handle_port_check)["message"], "port must be between 1 and 65535");

  common::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);
  EXPECT_EQ(call(handle_port_check, json{{"port", port}}),
            (json{{"host", "127.0.0.1"}, {"open", true}, {"port", port}, {"success", true}}));
  listener.reset();
  EXPECT_EQ(call(handle_port_check, json{{"port", port}})["open"], false);
}

TEST_F(SystemToolsTest, DockerThroughThePath) {
  {
    velmora::testing::ScopedEnv env;
    env.set("PATH", (base_ + "/empty").c_str());
    const json absent = {{"available", false}, {"output", ""}, {"success", true}};
    EXPECT_EQ(call(handle_docker_status), absent);
    EXPECT_EQ(call(handle_docker_ps), absent);
  }
  {
    // Echoes its arguments, one per line, with white space around, and noise on stderr.
    velmora::testing::ScopedEnv env;
    env.set("PATH", fake_docker("echo '  '; for a in \"$@\"; do echo \"$a\"; done; echo warn >&2").c_str());
    EXPECT_EQ(call(handle_docker_status)["output"], "version\n--format\n{{.Server.Version}}");
    EXPECT_EQ(call(handle_docker_ps), (json{{"available", true},
                                            {"output", "ps\n--format\n{{.Names}}\t{{.Status}}\t{{.Ports}}"},
                                            {"success", true}}));
  }
  {
    velmora::testing::ScopedEnv env;
    env.set("PATH", fake_docker("echo 'Cannot connect'; exit 1").c_str());
    EXPECT_EQ(call(handle_docker_status), (json{{"available", false}, {"output", ""}, {"success", true}}));
  }
}

TEST_F(SystemToolsTest, CaptureIsAlwaysRefusedWithTheSwitchsMessage) {
  const std::string off = "The user has not enabled this capture. Velmora does not read it silently.";
  const std::string on =
      "Capture stays off in this build even after the switch is enabled, so the desktop is not grabbed in the "
      "background.";
  auto refusal = [&](std::string_view tool) { return call(handle_capture_refusal, json::object(), tool)["message"]; };
  EXPECT_EQ(call(handle_capture_refusal, json::object(), "velmora_clipboard_read"),
            (json{{"code", "PERMISSION_DENIED"}, {"message", off}, {"success", false}}));
  ASSERT_TRUE(storage::update_settings(*state_->storage, [](storage::Settings& s) { s.ai_clipboard = true; }));
  EXPECT_EQ(refusal("velmora_clipboard_read"), on);
  EXPECT_EQ(refusal("velmora_screenshot"), off);
  ASSERT_TRUE(storage::update_settings(*state_->storage, [](storage::Settings& s) {
    s.ai_clipboard = false;
    s.ai_screenshots = true;
  }));
  EXPECT_EQ(refusal("velmora_clipboard_read"), off);
  EXPECT_EQ(refusal("velmora_screenshot"), on);
}

TEST_F(SystemToolsTest, NotificationRecordsActivity) {
  EXPECT_EQ(call(handle_notification), (json{{"shown", true}, {"success", true}}));
  EXPECT_EQ(call(handle_notification, json{{"message", "Build done"}})["shown"], true);
  auto activity = activity_snapshot(*state_);
  ASSERT_EQ(activity.size(), 2u);
  EXPECT_EQ(activity[0].action, "Velmora");
  EXPECT_EQ(activity[0].status, "notice");
  EXPECT_EQ(activity[0].client, "test-client");
  EXPECT_EQ(activity[0].workspace, "");
  EXPECT_EQ(activity[1].action, "Build done");
}

TEST_F(SystemToolsTest, SignInConnectivityAndIdentity) {
  auto service = call(handle_service_status);
  EXPECT_EQ(service["authenticated"], false);
  EXPECT_EQ(service["user"], nullptr);
  EXPECT_EQ(service["source"], "none");
  EXPECT_TRUE(service["configured"].is_boolean());
  EXPECT_EQ(service.size(), 8u) << service.dump();

  const auto snapshot = state_->connectivity->snapshot();
  EXPECT_EQ(
      call(handle_internet_status),
      (json{
          {"detail", snapshot.detail}, {"internet", snapshot.internet}, {"state", snapshot.state}, {"success", true}}));
  auto network = call(handle_network_status);
  EXPECT_FALSE(network["serverName"].get<std::string>().empty());
  EXPECT_TRUE(network["network"].is_string());
}

}  // namespace
}  // namespace velmora::control
