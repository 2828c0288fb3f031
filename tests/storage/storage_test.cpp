// Loading, saving and changing settings in a real data directory.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <spdlog/sinks/ostream_sink.h>

#include "common/log.hpp"
#include "common/unique_fd.hpp"
#include "storage/storage.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace velmora::storage {
namespace {

using velmora::testing::read_file;
using velmora::testing::write_file;

namespace fs = std::filesystem;
using velmora::testing::TempDir;

// Sorted, so comparisons do not depend on the order in which the directory is iterated.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The mask 07777 drops the file-type bits so the result compares directly with 0600. A failed stat
// is recorded as a test failure and gives 0.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

// Loading from a missing nested path creates the directories with no group or other permission
// bits. It writes no settings file until a change is saved.
TEST(Storage, MissingFileGivesDefaultsAndWritesNothing) {
  TempDir tmp;
  const fs::path data = tmp / "deep/data/velmora";
  auto storage = load_storage_in(data);
  EXPECT_EQ(snapshot_settings(*storage), default_settings());
  EXPECT_EQ(storage->settings_path(), data / "settings.json");
  EXPECT_EQ(storage->session_path(), data / "session.bin");
  ASSERT_TRUE(fs::is_directory(data));
  EXPECT_EQ(mode_of(data) & 077, 0u) << "the data directory is private";
  EXPECT_TRUE(names_in(data).empty());
}

// The first change writes the whole default settings plus that change in write_settings' exact
// layout, with mode 0600. The directory then holds settings.json alone.
TEST(Storage, FirstChangeWritesACompleteFile) {
  TempDir tmp;
  auto storage = load_storage_in(tmp.path());
  ASSERT_TRUE(update_settings(*storage, [](Settings& s) { s.theme = "light"; }));
  Settings expected = default_settings();
  expected.theme = "light";
  EXPECT_EQ(read_file(storage->settings_path()), write_settings(expected));
  EXPECT_EQ(mode_of(storage->settings_path()), 0600u);
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"settings.json"}) << "no temporary file is left";
}

// An invalid file is neither repaired nor removed at load. Defaults are used in memory, and the
// file on disk changes only when the next save succeeds.
TEST(Storage, InvalidFileGivesDefaultsAndStaysUntilTheNextSave) {
  TempDir tmp;
  const std::string broken = R"({"theme":"light","fontSize":12.5})";
  write_file(tmp / "settings.json", broken);
  auto storage = load_storage_in(tmp.path());
  EXPECT_EQ(snapshot_settings(*storage), default_settings());
  EXPECT_EQ(read_file(tmp / "settings.json"), broken);
  ASSERT_TRUE(update_settings(*storage, [](Settings& s) { s.debug = true; }));
  EXPECT_TRUE(parse_settings(read_file(tmp / "settings.json"))->debug);
}

// Unknown members are discarded at load, so even a no-op update rewrites the file without them.
// The integer width 900 is written back as 900.0.
TEST(Storage, UnknownMembersAreDroppedByTheNextSave) {
  TempDir tmp;
  write_file(tmp / "settings.json", R"({"theme":"light","legacy":{"a":1},"window":{"width":900,"height":700,
    "maximized":false,"old":true}})");
  auto storage = load_storage_in(tmp.path());
  ASSERT_TRUE(update_settings(*storage, [](Settings&) {}));
  const std::string text = read_file(tmp / "settings.json");
  EXPECT_EQ(text.find("legacy"), std::string::npos);
  EXPECT_EQ(text.find("old"), std::string::npos);
  EXPECT_NE(text.find("\"theme\": \"light\""), std::string::npos);
  EXPECT_NE(text.find("\"width\": 900.0"), std::string::npos);
}

// A directory at the settings path makes each save fail with STORAGE_ERROR and the system text
// "(os error N)". The second attempt shows that a failure does not change later saves.
TEST(Storage, DirectoryNamedSettingsJsonFailsEverySave) {
  TempDir tmp;
  fs::create_directory(tmp / "settings.json");
  auto storage = load_storage_in(tmp.path());
  EXPECT_EQ(snapshot_settings(*storage), default_settings());
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto saved = update_settings(*storage, [](Settings& s) { s.font_size = 20; });
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, "STORAGE_ERROR");
    EXPECT_NE(saved.error().message.find("(os error "), std::string::npos) << saved.error().message;
  }
  // update_settings applies the change in memory even though writing it failed.
  EXPECT_EQ(snapshot_settings(*storage).font_size, 20) << "the change stays in memory";
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"settings.json"}) << "no temporary file is left";
}

// The data directory is removed after load; the save must create it again rather than fail.
TEST(Storage, SaveRecreatesARemovedDataDirectory) {
  TempDir tmp;
  auto storage = load_storage_in(tmp / "data");
  fs::remove_all(tmp / "data");
  ASSERT_TRUE(update_settings(*storage, [](Settings& s) { s.ai_mcp = false; }));
  EXPECT_FALSE(parse_settings(read_file(tmp / "data/settings.json"))->ai_mcp);
}

// Four workspaces go in; "renamed" replaces ws_b in its place, second of four.
TEST(Storage, UpsertKeepsPositionOrAppends) {
  TempDir tmp;
  auto storage = load_storage_in(tmp.path());
  for (const char* id : {"ws_a", "ws_b", "ws_c"}) {
    ASSERT_TRUE(upsert_saved_workspace(*storage, {id, id, "/", "/bin/sh", 1}));
  }
  // An existing id replaces that entry in its place, so ws_b stays second. A new id, ws_d here, is
  // appended at the end.
  ASSERT_TRUE(upsert_saved_workspace(*storage, {"ws_b", "renamed", "/srv", "/bin/zsh", 2}));
  ASSERT_TRUE(upsert_saved_workspace(*storage, {"ws_d", "new", "/", "/bin/sh", 3}));
  const std::vector<SavedWorkspace> expected = {
      {"ws_a", "ws_a", "/", "/bin/sh", 1},
      {"ws_b", "renamed", "/srv", "/bin/zsh", 2},
      {"ws_c", "ws_c", "/", "/bin/sh", 1},
      {"ws_d", "new", "/", "/bin/sh", 3},
  };
  EXPECT_EQ(snapshot_settings(*storage).workspaces, expected);
  // A fresh load from the same directory reads the list back, which shows each upsert was saved.
  EXPECT_EQ(load_storage_in(tmp.path())->with_settings([](const Settings& s) { return s.workspaces; }), expected)
      << "saved to disk as well";
}

// Removing an unknown id still succeeds and writes the file.
TEST(Storage, RemoveClearsTheActiveWorkspaceAndAlwaysSaves) {
  TempDir tmp;
  auto storage = load_storage_in(tmp.path());
  ASSERT_TRUE(remove_saved_workspace(*storage, "ws_unknown"));
  EXPECT_TRUE(fs::exists(tmp / "settings.json")) << "an unknown id still rewrites the file";

  ASSERT_TRUE(update_settings(*storage, [](Settings& s) {
    // Removing ws_b leaves the active ws_a in place. Removing ws_a drops both entries with that
    // id, the first and "dup", and clears the active workspace that named it.
    s.workspaces = {{"ws_a", "a", "/", "sh", 1}, {"ws_b", "b", "/", "sh", 1}, {"ws_a", "dup", "/", "sh", 1}};
    s.active_workspace = "ws_a";
  }));
  ASSERT_TRUE(remove_saved_workspace(*storage, "ws_b"));
  EXPECT_EQ(snapshot_settings(*storage).active_workspace, "ws_a");
  ASSERT_TRUE(remove_saved_workspace(*storage, "ws_a"));
  const Settings after = parse_settings(read_file(tmp / "settings.json")).value();
  EXPECT_TRUE(after.workspaces.empty());
  EXPECT_EQ(after.active_workspace, std::nullopt);
}

// A warning line written to a buffer for the length of a test.
class CapturedStorageLog {
 public:
  // Adds a sink to the shared "velmora::storage" logger with the pattern "level name: message" and
  // sets the level to info so warnings reach it. The destructor takes the sink off again so later
  // tests do not write into a destroyed stream.
  CapturedStorageLog() : m_logger(common::logger("velmora::storage")) {
    common::init_logging();
    m_logger->set_level(spdlog::level::info);
    m_sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(m_text);
    m_sink->set_pattern("%l %n: %v");
    m_logger->sinks().push_back(m_sink);
  }
  ~CapturedStorageLog() { std::erase(m_logger->sinks(), m_sink); }
  [[nodiscard]] std::string text() const { return m_text.str(); }

 private:
  std::shared_ptr<spdlog::logger> m_logger;
  // The buffer the sink writes into. The destructor body removes the sink before this member is
  // destroyed.
  std::ostringstream m_text;
  spdlog::sink_ptr m_sink;
};

// A failed upsert and a failed remove each log one warning that carries the error message, and a
// later successful save logs nothing.
TEST(Storage, FailedWorkspaceSaveIsLoggedAsAWarning) {
  TempDir tmp;
  auto storage = load_storage_in(tmp.path());
  fs::create_directory(tmp / "settings.json");
  const CapturedStorageLog log;
  const auto upserted = upsert_saved_workspace(*storage, {"ws_a", "a", "/", "/bin/sh", 1});
  ASSERT_FALSE(upserted);
  const auto removed = remove_saved_workspace(*storage, "ws_a");
  ASSERT_FALSE(removed);
  const std::string text = log.text();
  const std::string line = "warning velmora::storage: could not save settings after a workspace change: ";
  EXPECT_NE(text.find(line + upserted.error().message), std::string::npos) << text;
  // Searches again from just past the first match, so two separate warning lines are required.
  EXPECT_NE(text.find(line, text.find(line) + 1), std::string::npos) << "one line per failed save: " << text;
  // A save that works says nothing.
  fs::remove(tmp / "settings.json");
  // With the blocking directory gone, this save succeeds, and the log text must stay as it was.
  ASSERT_TRUE(upsert_saved_workspace(*storage, {"ws_b", "b", "/", "/bin/sh", 1}));
  EXPECT_EQ(log.text(), text);
}

// Load removes regular files named settings.PID.N.tmp or session.PID.N.tmp whose PID is gone or is
// this process. It keeps those of a live process, names without both numbers, a negative PID,
// other prefixes and directories.
TEST(Storage, StaleTemporaryFilesAreRemovedAtLoad) {
  TempDir tmp;
  // A process that is gone: started, then reaped.
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone);
  // The parent process is alive for the whole test, so its files stand for those of another
  // process that is saving.
  const std::string alive = std::to_string(::getppid());
  const std::string self = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool removed;
  };
  const Case kCases[] = {
      {"settings." + dead + ".0.tmp", true},
      {"session." + dead + ".12.tmp", true},
      {"settings." + self + ".3.tmp", true},
      {"settings." + alive + ".0.tmp", false},  // another live process may be mid-save
      {"session." + alive + ".4.tmp", false},
      {"settings.tmp", false},
      {"settings." + dead + ".tmp", false},
      {"settings." + dead + ".x.tmp", false},
      {"settings.-1.0.tmp", false},
      {"notes." + dead + ".0.tmp", false},
      {"settings.json", false},
  };
  for (const auto& c : kCases) write_file(tmp / c.name, "{}");
  fs::create_directory(tmp / ("settings." + dead + ".9.tmp"));

  (void)load_storage_in(tmp.path());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(tmp / c.name), !c.removed);
  }
  EXPECT_TRUE(fs::is_directory(tmp / ("settings." + dead + ".9.tmp"))) << "only files are removed";
}

// A shorter write must replace the longer old content completely. The 9-byte length keeps the
// embedded NUL, and the result is mode 0600 with no temporary file left.
TEST(WriteFileAtomic, ReplacesContentAndLeavesNoTemporaryFile) {
  TempDir tmp;
  const fs::path target = tmp / "session.bin";
  write_file(target, "old content that is longer");
  ASSERT_TRUE(write_file_atomic(target, std::string("new\0bytes", 9)));
  EXPECT_EQ(read_file(target), std::string("new\0bytes", 9));
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"session.bin"});
}

TEST(WriteFileAtomic, FailuresAreStorageErrorsWithTheSystemText) {
  TempDir tmp;
  auto missing_dir = write_file_atomic(tmp / "absent/settings.json", "{}");
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error().code, "STORAGE_ERROR");
  // The message is the system error text followed by "(os error errno)"; a missing directory is
  // ENOENT, number 2.
  EXPECT_EQ(missing_dir.error().message, "No such file or directory (os error 2)");
}

// Parsing trims whitespace, including a UTF-8 no-break space, and ignores case. It accepts '-',
// '_' or nothing between words, and "full" alone. Anything else, including empty text and "read
// only" with a space, gives kConfirm. Each label parses back to its own level.
TEST(PermissionLevel, ParsingAndLabels) {
  struct Case {
    const char* text;
    PermissionLevel level;
  };
  const Case kCases[] = {
      {"readonly", PermissionLevel::kReadOnly},
      {"read-only", PermissionLevel::kReadOnly},
      {"  READ_ONLY \t", PermissionLevel::kReadOnly},
      {"Safe", PermissionLevel::kSafe},
      {"FULL", PermissionLevel::kFullControl},
      {"full-control", PermissionLevel::kFullControl},
      {"Full_Control", PermissionLevel::kFullControl},
      {"confirm", PermissionLevel::kConfirm},
      {"", PermissionLevel::kConfirm},
      {"read only", PermissionLevel::kConfirm},
      {"root", PermissionLevel::kConfirm},
      {"\xC2\xA0safe\xC2\xA0", PermissionLevel::kSafe},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_permission_level(c.text), c.level);
  }
  EXPECT_EQ(permission_label(PermissionLevel::kReadOnly), "read-only");
  EXPECT_EQ(permission_label(PermissionLevel::kSafe), "safe");
  EXPECT_EQ(permission_label(PermissionLevel::kConfirm), "confirm");
  EXPECT_EQ(permission_label(PermissionLevel::kFullControl), "full-control");
  for (auto level :
       {PermissionLevel::kReadOnly, PermissionLevel::kSafe, PermissionLevel::kConfirm, PermissionLevel::kFullControl}) {
    EXPECT_EQ(parse_permission_level(permission_label(level)), level);
  }
}

// A request sent by a client configured through apply_user_agent carries the
// product's User-Agent; a loopback listener records the request head.
TEST(UserAgent, RequestsCarryTheProductName) {
  // Binding loopback port 0 lets the kernel choose a free port, which getsockname then reads back
  // into address.
  common::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);

  std::string head;
  // Reads until the blank line that ends the request head, or until the connection closes, then
  // replies 204 with Connection: close. head is read only after join(), so it needs no lock.
  std::thread server([&] {
    common::UniqueFd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(client.get(), buffer, sizeof buffer, 0);
      if (got <= 0) break;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string reply = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
    (void)::send(client.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
  });

  // apply_user_agent must keep the rest of the options, which the timeout check confirms.
  const auto options = apply_user_agent(common::HttpClientOptions{.timeout = std::chrono::seconds(10)});
  EXPECT_EQ(options.timeout, std::chrono::seconds(10));  // the rest of the configuration is kept
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  const auto response = common::HttpClient::build(options).send(common::HttpRequest{.url = url});
  EXPECT_TRUE(response.has_value()) << response.error().message;
  if (response) {
    EXPECT_EQ(response->status, 204);
  }
  server.join();
  // Matches the full header line, so both the name and the exact value are checked.
  EXPECT_NE(head.find("\r\nUser-Agent: Velmora/0.1.0\r\n"), std::string::npos) << head;
}

}  // namespace
}  // namespace velmora::storage
