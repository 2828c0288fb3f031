// Host identity probes: parsing of the system files, fallbacks, time limits.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "common/text.hpp"
#include "platform/host_identity.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace velmora::platform {
namespace {

using velmora::testing::write_file;

namespace fs = std::filesystem;
using velmora::testing::TempDir;

// The header line of the kernel's IPv4 route table. default_route_interface always drops the first
// line.
constexpr const char* kRouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// Writes a /bin/sh script and makes it executable.
fs::path write_script(const TempDir& dir, const std::string& name, const std::string& body) {
  const fs::path path = dir / name;
  write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(HostIdentity, DefaultRouteInterface) {
  struct Case {
    const char* name;
    std::string rows;
    std::string expected;
  };
  // Rows with destination 00000000 are default routes. Among several, the lowest Metric wins: 100
  // beats 300 and 600, giving eth1. The down eth0 row loses to tun0 despite its metric of 0, and
  // rows with too few fields are ignored.
  const Case kCases[] = {
      {"no rows", "", ""},
      {"default route", "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n", "eth0"},
      {"lowest metric wins",
       "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
       "eth1\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
       "eth2\t00000000\t0101A8C0\t0003\t0\t0\t300\t00000000\t0\t0\t0\n",
       "eth1"},
      {"only subnet routes", "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n", ""},
      {"route that is down is skipped",
       "eth0\t00000000\t0101A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
       "tun0\t00000000\t00000000\t0001\t0\t0\t50\t00000000\t0\t0\t0\n",
       "tun0"},
      {"malformed rows are skipped", "garbage\nshort\t00000000\n", ""},
      {"no final newline", "enp3s0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0", "enp3s0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(default_route_interface(kRouteHeader + c.rows), c.expected);
  }
  // With no header, the only row is dropped as the header, so the result is empty.
  EXPECT_EQ(default_route_interface("eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\n"), "")
      << "the first line is the header";
}

TEST(HostIdentity, PrettyHostnameFromMachineInfo) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> expected;
  };
  // Double quotes allow backslash escapes, single quotes and bare values are taken as written, a
  // blank value gives nullopt, and a commented-out line does not count.
  const Case kCases[] = {
      {"double quoted", "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ada's Laptop\"\n", "Ada's Laptop"},
      {"single quoted", "PRETTY_HOSTNAME='Dev Box'", "Dev Box"},
      {"bare", "PRETTY_HOSTNAME=devbox", "devbox"},
      {"escaped quote", "PRETTY_HOSTNAME=\"The \\\"Big\\\" One\"", "The \"Big\" One"},
      {"blank", "PRETTY_HOSTNAME=\"  \"", std::nullopt},
      {"absent", "ICON_NAME=computer\n# PRETTY_HOSTNAME=x\n", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pretty_hostname_from_machine_info(c.text), c.expected);
  }
}

TEST(HostIdentity, ProbesAndFallbacks) {
  TempDir tmp;
  write_file(tmp / "route", std::string(kRouteHeader) + "eth9\t00000000\t0101A8C0\t0003\t0\t0\t1\t00000000\t0\t0\t0\n");
  write_file(tmp / "machine-info", "PRETTY_HOSTNAME=\"Build Box\"\n");
  write_file(tmp / "blank-info", "PRETTY_HOSTNAME=\n");
  fs::create_directory(tmp / "a-directory");
  // The host name, read once, is both the expected server name and the fallback computer name.
  const std::string server = host_name();

  struct Case {
    const char* name;
    fs::path machine_info;
    std::string computer;
  };
  const Case kCases[] = {
      {"pretty name from machine-info", tmp / "machine-info", "Build Box"},
      {"blank pretty name gives the host name", tmp / "blank-info", server},
      {"no machine-info gives the host name", tmp / "absent", server},
      {"a directory in its place gives the host name", tmp / "a-directory", server},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const HostIdentity identity = read_host_identity({c.machine_info, tmp / "route"});
    EXPECT_EQ(identity.computer_name, c.computer);
    EXPECT_EQ(identity.server_name, server);
    EXPECT_EQ(identity.network, "eth9");
  }
  // A missing route file gives an empty network, not an error.
  EXPECT_EQ(read_host_identity({tmp / "absent", tmp / "absent"}).network, "");
}

// The status answers in microseconds only when no program is asked: a
// hostnamectl first on PATH must not run, and none on PATH changes nothing.
TEST(HostIdentity, StartsNoChildProcess) {
  TempDir tmp;
  write_file(tmp / "machine-info", "PRETTY_HOSTNAME='Dev Box'\n");
  fs::create_directory(tmp / "bin");
  const fs::path ran = tmp / "ran";
  // Each fake tool appends its own name to ran, so any run would leave that file behind, listing
  // which tools ran.
  for (const char* tool : {"hostnamectl", "hostname", "route", "ip"}) {
    write_script(tmp, std::string("bin/") + tool,
                 "echo " + std::string(tool) + " >> '" + ran.string() + "'; echo Fake");
  }
  velmora::testing::ScopedEnv env;
  const std::string server = host_name();
  // Once with the fakes first on PATH and once with a PATH directory that does not exist.
  for (const fs::path& path : {tmp / "bin", tmp / "empty"}) {
    SCOPED_TRACE(path.string());
    env.set("PATH", path.c_str());
    const HostIdentity identity = read_host_identity({tmp / "machine-info", tmp / "absent"});
    EXPECT_EQ(identity.computer_name, "Dev Box");
    EXPECT_EQ(identity.server_name, server);
  }
  EXPECT_FALSE(fs::exists(ran)) << velmora::testing::read_file(ran);
}

TEST(HostIdentity, RealMachine) {
  const HostIdentity identity = read_host_identity();
  EXPECT_FALSE(identity.computer_name.empty());
  EXPECT_FALSE(identity.server_name.empty());
  char buffer[256] = {};
  // Passing one byte less than the buffer keeps a terminating zero even if the name is truncated.
  ASSERT_EQ(::gethostname(buffer, sizeof buffer - 1), 0);
  EXPECT_EQ(identity.server_name, common::trim(buffer));
}

TEST(HostIdentity, JsonKeysInOrder) {
  // The keys come out in insertion order (computerName, serverName, network), not sorted, and the
  // inner quotes are escaped.
  EXPECT_EQ(to_json(HostIdentity{"Mac \"1\"", "host", ""}).dump(),
            R"({"computerName":"Mac \"1\"","serverName":"host","network":""})");
}

TEST(HostIdentity, EnvTrimmed) {
  struct Case {
    const char* name;
    const char* value;  // nullptr: unset
    std::optional<std::string> expected;
  };
  // A value that is whitespace-only, empty, unset or not valid UTF-8 all give nullopt.
  const Case kCases[] = {
      {"trimmed", "  build-box \t", "build-box"}, {"spaces only", "   ", std::nullopt},   {"empty", "", std::nullopt},
      {"unset", nullptr, std::nullopt},           {"not UTF-8", "box\xFF", std::nullopt},
  };
  velmora::testing::ScopedEnv env;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    env.set("VELMORA_IDENTITY_TEST", c.value);
    EXPECT_EQ(env_trimmed("VELMORA_IDENTITY_TEST"), c.expected);
  }
}

TEST(HostIdentity, RunCapture) {
  // Surrounding spaces and trailing line feeds are trimmed, and output that is only whitespace
  // gives nullopt.
  EXPECT_EQ(run_capture("printf", {"  two words \n\n"}), "two words");
  EXPECT_EQ(run_capture("printf", {" \n "}), std::nullopt);
  // A program that cannot start gives nullopt rather than an error.
  EXPECT_EQ(run_capture("velmora-no-such-program", {}), std::nullopt);
  EXPECT_EQ(run_capture("sh", {"-c", "echo out; echo err >&2; exit 4"}), "out") << "status and stderr ignored";
  // The invalid byte comes back as the UTF-8 replacement character U+FFFD.
  EXPECT_EQ(run_capture("printf", {"a\xFF"
                                   "b"}),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace velmora::platform
