// The session store: its records' JSON, the strict reader, the sealed file, the
// key, and save/restore/clear with the credential store out of reach.
#include <gtest/gtest.h>

#include <openssl/sha.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "common/time.hpp"
#include "common/unique_fd.hpp"
#include "config/config.hpp"
#include "platform/machine_id.hpp"
#include "storage/session_store.hpp"
#include "storage/storage.hpp"
#include "support/temp_dir.hpp"

namespace velmora::storage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
template <typename T>
using Result = common::Result<T>;

// Built from the configured default label and fallback machine name. Every save and restore below
// uses it, so the keys used for sealing and opening match.
const SessionKeyMaterial kMaterial{std::string(config::kDefaultSessionKeyLabel),
                                   std::string(config::kDefaultFallbackMachineName)};

// Every optional field is set. expires_at is the largest int64, so restores never see this session
// expire, and the extreme value must also survive the JSON round trip.
StoredSession full_session() {
  return StoredSession{
      .user_id = "user-42",
      .email = "ada@example.com",
      .name = "Ada",
      .username = "ada",
      .nickname = "countess",
      .picture = "https://example.com/a.png",
      .role = "admin",
      .scopes = "profile email phone",
      .issued_at = 1700000000,
      .expires_at = std::numeric_limits<std::int64_t>::max(),
      .auth_url = "https://auth.example.com",
  };
}

// name, username, nickname, picture and role are left unset so they serialise as null. email and
// scopes are empty strings, and a negative issued_at shows signed values pass through unchanged.
StoredSession bare_session() {
  return StoredSession{
      .user_id = "u",
      .email = "",
      .scopes = "",
      .issued_at = -5,
      .expires_at = std::numeric_limits<std::int64_t>::max(),
      .auth_url = "https://auth.example.com",
  };
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent directories first and truncates, so a test can plant any bytes where storage
// expects session.bin.
void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::int64_t now_seconds() { return static_cast<std::int64_t>(common::unix_now()); }

// ---- records and the reader ------------------------------------------------

TEST(StoredSessionJson, WrittenCompactInDeclaredOrderWithNulls) {
  // Unset optional members are written as null rather than omitted, and int64 max is written in
  // full as an integer.
  EXPECT_EQ(common::to_compact(stored_session_to_json(full_session())),
            R"({"userId":"user-42","email":"ada@example.com","name":"Ada","username":"ada","nickname":"countess",)"
            R"("picture":"https://example.com/a.png","role":"admin","scopes":"profile email phone",)"
            R"("issuedAt":1700000000,"expiresAt":9223372036854775807,"authUrl":"https://auth.example.com"})");
  EXPECT_EQ(common::to_compact(stored_session_to_json(bare_session())),
            R"({"userId":"u","email":"","name":null,"username":null,"nickname":null,"picture":null,"role":null,)"
            R"("scopes":"","issuedAt":-5,"expiresAt":9223372036854775807,"authUrl":"https://auth.example.com"})");
  // Both the full and the bare record must read back equal to the original.
  for (const auto& session : {full_session(), bare_session()}) {
    const auto back = read_stored_session(common::to_compact(stored_session_to_json(session)));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, session);
  }
}

// base holds the six required members. The optional members, such as name and role, may be absent.
TEST(StoredSessionJson, StrictReader) {
  const std::string base = R"("userId":"u","email":"e","scopes":"s","issuedAt":1,"expiresAt":2,"authUrl":"a")";
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  // Rules these cases fix: a known top-level member may appear only once, while unknown members
  // and nested duplicates are ignored. Required members must be present and non-null. issuedAt and
  // expiresAt must be whole numbers that fit in int64. Optional members must have the right type
  // or be null. Nothing may follow the object.
  const Case kCases[] = {
      {"minimal", "{" + base + "}", true},
      {"surrounding whitespace", " \n{" + base + "}\t\r\n ", true},
      {"extra member ignored", "{" + base + R"(,"tokens":{"x":[1,2]}})", true},
      {"unknown member twice ignored", "{" + base + R"(,"x":1,"x":2})", true},
      {"optional nulls", "{" + base + R"(,"name":null,"picture":null})", true},
      {"nested repeated key is not top level", "{" + base + R"(,"x":{"userId":1,"userId":2}})", true},
      {"missing authUrl", R"({"userId":"u","email":"e","scopes":"s","issuedAt":1,"expiresAt":2})", false},
      {"missing email", R"({"userId":"u","scopes":"s","issuedAt":1,"expiresAt":2,"authUrl":"a"})", false},
      {"required member null", R"({"userId":null,"email":"e","scopes":"s","issuedAt":1,"expiresAt":2,"authUrl":"a"})",
       false},
      {"userId twice", "{" + base + R"(,"userId":"v"})", false},
      {"optional member twice", "{" + base + R"(,"name":"a","name":"b"})", false},
      {"issuedAt as text", R"({"userId":"u","email":"e","scopes":"s","issuedAt":"1","expiresAt":2,"authUrl":"a"})",
       false},
      {"issuedAt fractional", R"({"userId":"u","email":"e","scopes":"s","issuedAt":1.5,"expiresAt":2,"authUrl":"a"})",
       false},
      {"expiresAt above i64",
       R"({"userId":"u","email":"e","scopes":"s","issuedAt":1,"expiresAt":9223372036854775808,"authUrl":"a"})", false},
      {"optional member of wrong type", "{" + base + R"(,"role":7})", false},
      {"trailing content", "{" + base + "} {}", false},
      {"array form", R"(["u","e",null,null,null,null,null,"s",1,2,"a"])", false},
      {"not json", "not json", false},
      {"empty", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto result = read_stored_session(c.text);
    EXPECT_EQ(result.has_value(), c.ok);
    // Every rejection carries the same error, whatever the fault was.
    if (!c.ok && !result) {
      EXPECT_EQ(result.error(), common::new_app_error(common::codes::kStorageError, "Stored session is invalid."));
    }
  }
}

TEST(AuthStatusJson, SignedOutAndSignedIn) {
  EXPECT_EQ(common::to_compact(auth_status_to_json(signed_out_status())),
            R"({"authenticated":false,"expired":false,"source":"none","user":null,"issuedAt":null,"expiresAt":null})");
  // now is 0, before the maximal expiry, and the flag is false, so the status is authenticated
  // with source "local". The user's optional members mirror the session's unset fields as null.
  const auto status = status_of_session(bare_session(), 0, [] { return false; });
  EXPECT_EQ(
      common::to_compact(auth_status_to_json(status)),
      R"({"authenticated":true,"expired":false,"source":"local","user":{"id":"u","email":"","name":null,)"
      R"("username":null,"nickname":null,"picture":null,"role":null},"issuedAt":-5,"expiresAt":9223372036854775807})");
}

TEST(AuthStatusOfSession, ValidStrictlyBeforeExpiry) {
  struct Case {
    const char* name;
    std::int64_t now;
    bool online;
    bool authenticated;
    const char* source;
  };
  const Case kCases[] = {
      {"one second before", 999, false, true, "local"},
      {"one second before, signed in here", 999, true, true, "online"},
      {"exactly at expiry", 1000, true, false, "local"},
      {"after expiry", 5000, false, false, "local"},
  };
  // With expires_at 1000 the session is valid only while now < 1000. So 999 passes, and 1000
  // already counts as expired.
  StoredSession session = full_session();
  session.expires_at = 1000;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    int flag_reads = 0;
    // The counter proves the online flag is read exactly once for an in-date session and not at
    // all for an expired one.
    const auto status = status_of_session(session, c.now, [&] {
      ++flag_reads;
      return c.online;
    });
    EXPECT_EQ(status.authenticated, c.authenticated);
    EXPECT_EQ(status.expired, !c.authenticated);
    EXPECT_EQ(status.source, c.source);
    // User, issuedAt and expiresAt are reported whether or not the session has expired.
    EXPECT_EQ(status.user, auth_user_from_session(session));
    EXPECT_EQ(status.issued_at, session.issued_at);
    EXPECT_EQ(status.expires_at, 1000);
    // An expired session reports "local" without asking for the flag.
    EXPECT_EQ(flag_reads, c.authenticated ? 1 : 0);
  }
}

// ---- key and sealing ---------------------------------------------------------

SessionKey key_of(std::string_view identity) { return session_key_for(identity, kMaterial.label, 1000); }

TEST(SessionKey, DigestOfTrimmedIdentityLabelAndUserId) {
  // The expected key is SHA-256 over the trimmed identity, the label and the user id in decimal,
  // concatenated with no separator. Here that is "machine-1" followed by the label and then
  // "1000".
  const std::string material = "machine-1" + std::string(config::kDefaultSessionKeyLabel) + "1000";
  SessionKey expected{};
  SHA256(reinterpret_cast<const unsigned char*>(material.data()), material.size(), expected.data());
  // The leading space and tab and the trailing newline are trimmed before hashing. Changing only
  // the user id, or only the label, gives a different key.
  EXPECT_EQ(session_key_for(" \tmachine-1\n", config::kDefaultSessionKeyLabel, 1000), expected);
  EXPECT_NE(session_key_for("machine-1", config::kDefaultSessionKeyLabel, 1001), expected);
  EXPECT_NE(session_key_for("machine-1", "another-label-of-23-byt", 1000), expected);
}

TEST(SessionKey, IdentitySources) {
  struct Case {
    const char* name;
    std::optional<std::string> machine_id;
    const char* computer_name;  // nullptr: unset
    const char* host_name;
    std::string expected;
  };
  const std::string fallback(config::kDefaultFallbackMachineName);
  // Precedence runs machine id, then COMPUTERNAME, then HOSTNAME, then the fallback. An empty
  // COMPUTERNAME still wins, but a value that is not valid UTF-8 is passed over for the next
  // source.
  const Case kCases[] = {
      {"machine id wins", "abc123", "pc", "host", "abc123"},
      {"computer name next", std::nullopt, "pc", "host", "pc"},
      {"empty computer name counts", std::nullopt, "", "host", ""},
      {"invalid UTF-8 computer name skipped", std::nullopt, "\xff\xfe", "host", "host"},
      {"host name next", std::nullopt, nullptr, "host", "host"},
      {"fixed fallback last", std::nullopt, nullptr, nullptr, fallback},
      {"invalid UTF-8 host name skipped", std::nullopt, nullptr, "bad\xc3", fallback},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Both variables are set or removed for each case, and both are cleared after the loop so
    // later tests do not inherit them.
    c.computer_name ? ::setenv("COMPUTERNAME", c.computer_name, 1) : ::unsetenv("COMPUTERNAME");
    c.host_name ? ::setenv("HOSTNAME", c.host_name, 1) : ::unsetenv("HOSTNAME");
    EXPECT_EQ(session_machine_identity(c.machine_id, fallback), c.expected);
  }
  ::unsetenv("COMPUTERNAME");
  ::unsetenv("HOSTNAME");
}

TEST(MachineId, FirstNonEmptyCandidateTrimmed) {
  testing::TempDir dir;
  write_bytes(dir / "blank", " \n");
  write_bytes(dir / "real", "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
  write_bytes(dir / "other", "ffff\n");
  // Candidates are tried in order. The missing file and the whitespace-only file are skipped, the
  // first file with content wins after trimming, and "other" is never reached.
  const std::vector<fs::path> candidates = {dir / "missing", dir / "blank", dir / "real", dir / "other"};
  EXPECT_EQ(platform::read_machine_id(candidates), "3d1219c7c4c5404aaa1f6d2a48adfda4");
  const std::vector<fs::path> none = {dir / "missing", dir / "blank"};
  EXPECT_EQ(platform::read_machine_id(none), std::nullopt);
  // The process-wide value is stable across calls.
  EXPECT_EQ(platform::machine_identifier(), platform::machine_identifier());
}

TEST(SessionSeal, RoundTripWithFreshNonces) {
  const std::string text = common::to_compact(stored_session_to_json(full_session()));
  const auto key = key_of("machine-1");
  const auto first = seal_session_bytes(text, key);
  const auto second = seal_session_bytes(text, key);
  ASSERT_TRUE(first && second);
  // The sealed form is a 12-byte nonce, then ciphertext as long as the plaintext, then a 16-byte
  // tag. Two seals of the same text get different nonces, and the plaintext's opening bytes do not
  // appear in the output.
  EXPECT_EQ(first->size(), 12 + text.size() + 16);
  EXPECT_NE(first->substr(0, 12), second->substr(0, 12));
  EXPECT_EQ(first->find(text.substr(0, 20)), std::string::npos);
  for (const auto& sealed : {*first, *second}) {
    const auto opened = open_session_bytes(sealed, key);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, text);
  }
}

TEST(SessionSeal, DamagedShortOrForeignFilesDoNotOpen) {
  const auto key = key_of("machine-1");
  const auto sealed = seal_session_bytes(R"({"userId":"u"})", key);
  ASSERT_TRUE(sealed.has_value());
  // Returns a copy of the sealed bytes with the lowest bit inverted at the given offset.
  const auto flipped = [&](std::size_t at) {
    std::string bytes = *sealed;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
  };
  const std::string too_short = "session file is too short";
  const std::string undecryptable = "session file could not be decrypted";
  struct Case {
    std::string name;
    std::string bytes;
    SessionKey key;
    std::string message;
  };
  // Up to 12 bytes counts as too short. From 13 bytes on, anything that fails to authenticate
  // counts as "could not be decrypted", whether truncated, tampered with or opened with the wrong
  // key. Keys that differ only in machine, user id or label do not open each other's files.
  std::vector<Case> cases = {
      {"empty", "", key, too_short},
      {"12 bytes", sealed->substr(0, 12), key, too_short},
      {"13 bytes", sealed->substr(0, 13), key, undecryptable},
      {"27 bytes", sealed->substr(0, 27), key, undecryptable},
      {"nonce byte flipped", flipped(3), key, undecryptable},
      {"ciphertext byte flipped", flipped(12), key, undecryptable},
      {"tag byte flipped", flipped(sealed->size() - 1), key, undecryptable},
      {"one byte cut off", sealed->substr(0, sealed->size() - 1), key, undecryptable},
      {"other machine", *sealed, key_of("machine-2"), undecryptable},
      {"other user", *sealed, session_key_for("machine-1", kMaterial.label, 1001), undecryptable},
      {"other label", *sealed, session_key_for("machine-1", "velmora-session-key-v02", 1000), undecryptable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto opened = open_session_bytes(c.bytes, c.key);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), common::new_app_error(common::codes::kStorageError, c.message));
  }
}

TEST(SessionSeal, EmptyPlaintextAndNonUtf8Plaintext) {
  const auto key = key_of("machine-1");
  const auto empty = seal_session_bytes("", key);
  ASSERT_TRUE(empty.has_value());
  // An empty plaintext still seals to 28 bytes, the nonce plus the tag.
  EXPECT_EQ(empty->size(), 28u);
  EXPECT_EQ(open_session_bytes(*empty, key), std::string());

  const auto binary = seal_session_bytes("\xff\xfe{}", key);
  ASSERT_TRUE(binary.has_value());
  // Bytes that authenticate but are not valid UTF-8 give a different message from a failed
  // decryption.
  EXPECT_EQ(open_session_bytes(*binary, key).error(),
            common::new_app_error(common::codes::kStorageError, "Session file is unreadable."));
}

// ---- the store with no session bus ------------------------------------------

// A private data directory and no reachable session bus, so every
// credential-store call fails at once and the sealed file is used.
class SessionStoreTest : public ::testing::Test {
 protected:
  // The environment is changed before storage is loaded, so storage roots itself at data/velmora
  // under the temporary home.
  void SetUp() override {
    ::setenv("HOME", m_home.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_home / "data").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    m_storage = load_storage_in(m_home / "data" / "velmora");
  }

  // The sealed file's path as storage reports it. Tests write to and inspect this file directly.
  const fs::path& session_path() const { return m_storage->session_path(); }

  // online only feeds the flag that status_of_session reads, which switches source between "local"
  // and "online".
  Result<AuthStatus> restore(bool online = false) {
    return restore_session(*m_storage, kMaterial, [online] { return online; });
  }

  testing::TempDir m_home;
  std::shared_ptr<Storage> m_storage;
};

TEST_F(SessionStoreTest, NothingStoredIsSignedOut) {
  const auto status = restore();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, signed_out_status());
  // Clearing when nothing is stored still succeeds.
  EXPECT_TRUE(clear_stored_session(*m_storage).has_value());
}

TEST_F(SessionStoreTest, SaveSealsAPrivateFileThatRestores) {
  // Removing the session directory first makes save create it, so the mode checked below is the
  // one save sets on creation.
  fs::remove_all(session_path().parent_path());
  ASSERT_TRUE(save_session(*m_storage, full_session(), kMaterial).has_value());

  struct stat info {};
  ASSERT_EQ(::stat(session_path().c_str(), &info), 0);
  // Owner-only permissions: 0600 on the file and 0700 on its directory.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(session_path().parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // No plaintext on disk.
  EXPECT_EQ(read_bytes(session_path()).find("ada@example.com"), std::string::npos);

  const auto local = restore(false);
  ASSERT_TRUE(local.has_value());
  // Restoring from the file must equal the status computed directly from the session at the
  // current time.
  EXPECT_EQ(*local, status_of_session(full_session(), now_seconds(), [] { return false; }));
  EXPECT_EQ(local->source, "local");
  const auto online = restore(true);
  ASSERT_TRUE(online.has_value());
  EXPECT_EQ(online->source, "online");

  ASSERT_TRUE(clear_stored_session(*m_storage).has_value());
  EXPECT_FALSE(fs::exists(session_path()));
  EXPECT_EQ(restore(), signed_out_status());
}

TEST_F(SessionStoreTest, SessionExpiringThisSecondIsExpired) {
  StoredSession session = bare_session();
  const auto before = now_seconds();
  // Restore runs in this second or a later one, so now >= expires_at. The session is therefore
  // expired even with the online flag true, and source stays "local" because the flag is not read.
  session.expires_at = before;
  ASSERT_TRUE(save_session(*m_storage, session, kMaterial).has_value());
  const auto status = restore(true);
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->authenticated);
  EXPECT_TRUE(status->expired);
  EXPECT_EQ(status->source, "local");
  EXPECT_EQ(status->user, auth_user_from_session(session));
  EXPECT_EQ(status->expires_at, before);
  // Expiry does not delete the session.
  EXPECT_TRUE(fs::exists(session_path()));
}

TEST_F(SessionStoreTest, BadFilesAreReportedAndLeftAlone) {
  // sealed_under uses this process's user id with another identity. sealed_here uses the same
  // derivation restore uses, so only the content is at fault.
  const auto sealed_under = [](std::string_view identity, std::string_view text) {
    return *seal_session_bytes(text, session_key_for(identity, kMaterial.label, ::geteuid()));
  };
  const auto sealed_here = [&](std::string_view text) {
    return *seal_session_bytes(text, derive_session_key(kMaterial));
  };
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
  };
  const std::string valid = common::to_compact(stored_session_to_json(full_session()));
  const Case kCases[] = {
      {"12 bytes", std::string(12, 'x'), "session file is too short"},
      {"13 bytes", std::string(13, 'x'), "session file could not be decrypted"},
      {"27 bytes", std::string(27, 'x'), "session file could not be decrypted"},
      {"sealed under another identity", sealed_under("some-other-machine", valid),
       "session file could not be decrypted"},
      {"sealed text without authUrl",
       sealed_here(R"({"userId":"u","email":"","scopes":"","issuedAt":1,"expiresAt":2})"),
       "Stored session is invalid."},
      {"sealed text not UTF-8", sealed_here("\xc3("), "Session file is unreadable."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    write_bytes(session_path(), c.bytes);
    const auto status = restore();
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error(), common::new_app_error(common::codes::kStorageError, c.message));
    // A failed restore leaves the bad file exactly as it was, byte for byte.
    EXPECT_EQ(read_bytes(session_path()), c.bytes);
  }
}

TEST_F(SessionStoreTest, UnreadableSessionFileIsASystemError) {
  // A directory at the file's path makes the read fail in the OS. The error message must include
  // the OS error number.
  fs::create_directories(session_path());  // a directory where the file should be
  const auto status = restore();
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().code, common::codes::kStorageError);
  EXPECT_NE(status.error().message.find("(os error 21)"), std::string::npos) << status.error().message;
}

TEST_F(SessionStoreTest, SaveFailuresKeepTheOldFile) {
  ASSERT_TRUE(save_session(*m_storage, full_session(), kMaterial).has_value());
  const std::string old_bytes = read_bytes(session_path());

  // The directory path runs through a regular file: creation fails.
  const auto blocked = m_home / "blocked";
  // A regular file named "blocked" makes blocked/velmora impossible to create, so save fails
  // before anything is written.
  write_bytes(blocked, "file");
  const auto blocked_storage = load_storage_in(blocked / "velmora");
  const auto created = save_session(*blocked_storage, bare_session(), kMaterial);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().code, common::codes::kStorageError);
  EXPECT_NE(created.error().message.find("(os error 20)"), std::string::npos) << created.error().message;

  // session.bin replaced by a non-empty directory: the rename fails.
  fs::remove(session_path());
  // A non-empty directory at session.bin cannot be replaced by rename, so save fails and the
  // directory survives.
  fs::create_directories(session_path() / "inside");
  const auto replaced = save_session(*m_storage, bare_session(), kMaterial);
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error().code, common::codes::kStorageError);
  EXPECT_TRUE(fs::is_directory(session_path() / "inside"));
  fs::remove_all(session_path());
  // Putting the old bytes back shows the earlier sealed file still opens with the same key.
  write_bytes(session_path(), old_bytes);
  EXPECT_EQ(restore()->user->id, "user-42");
}

TEST_F(SessionStoreTest, SaveOverwritesTheEarlierSession) {
  ASSERT_TRUE(save_session(*m_storage, full_session(), kMaterial).has_value());
  ASSERT_TRUE(save_session(*m_storage, bare_session(), kMaterial).has_value());
  // The second save replaces the first rather than being ignored.
  EXPECT_EQ(restore()->user->id, "u");
}

// A poll sees every change at once: this process saving or clearing, and
// another process replacing or removing session.bin.
TEST_F(SessionStoreTest, PolledRestoreSeesEveryChangeOfTheFile) {
  // Each polled result is compared with a fresh plain restore, so polling must reflect the current
  // file and not a stale result.
  const auto polled = [&] { return restore_session_polled(*m_storage, kMaterial, [] { return false; }); };
  EXPECT_EQ(polled(), signed_out_status());
  ASSERT_TRUE(save_session(*m_storage, full_session(), kMaterial).has_value());
  EXPECT_EQ(polled(), restore());
  EXPECT_EQ(polled()->user->id, full_session().user_id);
  const std::string full_bytes = read_bytes(session_path());
  ASSERT_TRUE(save_session(*m_storage, bare_session(), kMaterial).has_value());
  EXPECT_EQ(polled()->user->id, "u");

  struct Change {
    const char* name;
    std::function<void()> act;
    std::optional<std::string> expect_user;  // none: signed out
  };
  const Change kChanges[] = {
      {"another process writes the full session",
       [&] {
         // Writes to a sibling file and renames it over session.bin, replacing the file from
         // outside storage in one step.
         const fs::path next = session_path().string() + ".next";
         std::ofstream(next, std::ios::binary) << full_bytes;
         fs::rename(next, session_path());
       },
       full_session().user_id},
      {"another process removes it", [&] { fs::remove(session_path()); }, std::nullopt},
      {"this process saves again", [&] { ASSERT_TRUE(save_session(*m_storage, bare_session(), kMaterial)); }, "u"},
      {"this process clears it", [&] { ASSERT_TRUE(clear_stored_session(*m_storage)); }, std::nullopt},
  };
  for (const auto& change : kChanges) {
    SCOPED_TRACE(change.name);
    change.act();
    const auto status = polled();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status, restore());
    if (change.expect_user) {
      ASSERT_TRUE(status->user.has_value());
      EXPECT_EQ(status->user->id, *change.expect_user);
    } else {
      EXPECT_EQ(*status, signed_out_status());
    }
  }
}

TEST_F(SessionStoreTest, ClearFailsWhenTheFileCannotBeRemoved) {
  fs::create_directories(session_path() / "inside");
  const auto cleared = clear_stored_session(*m_storage);
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error().code, common::codes::kStorageError);
}

// ---- a session bus that is there but useless ---------------------------------

// A unix socket that accepts connections and never says a word: D-Bus
// authentication hangs on it, like a wedged bus.
class SilentBus {
 public:
  explicit SilentBus(const fs::path& path) : m_path(path) {
    // The socket binds and listens but never accepts, so connections wait in the backlog of 64 and
    // no reply is ever sent. If bind or listen fails, the descriptor is dropped and ok() reports
    // false.
    m_fd = common::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most sizeof - 1 bytes into the zeroed address keeps sun_path terminated. A longer
    // path would be cut short.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::bind(m_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_fd.get(), 64) != 0) {
      m_fd.reset();
    }
  }
  [[nodiscard]] bool ok() const { return m_fd.valid(); }
  [[nodiscard]] std::string address() const { return "unix:path=" + m_path.string(); }

 private:
  fs::path m_path;
  common::UniqueFd m_fd;
};

// Counts the entries under /proc/self/task, one per thread of this process, which is
// Linux-specific.
std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

TEST_F(SessionStoreTest, UnresponsiveStoreFallsBackToTheFileAfterTheWait) {
  ASSERT_TRUE(save_session(*m_storage, full_session(), kMaterial).has_value());
  SilentBus bus(m_home / "bus");
  ASSERT_TRUE(bus.ok());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

  const auto threads_before = thread_count();
  const auto started = std::chrono::steady_clock::now();
  constexpr int kRestores = 8;
  std::vector<Result<AuthStatus>> results(kRestores);
  {
    // The jthreads join when this block ends, so elapsed covers all eight restores running at
    // once.
    std::vector<std::jthread> callers;
    for (int i = 0; i < kRestores; ++i) callers.emplace_back([&, i] { results[i] = restore(); });
  }
  const auto elapsed = std::chrono::steady_clock::now() - started;

  for (const auto& result : results) {
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->user->id, "user-42");
  }
  // Each caller waited the full bound for the store, and no longer than a
  // generous ceiling: the wait is bounded even though the store never answers.
  EXPECT_GE(elapsed, kCredentialStoreWait);
  EXPECT_LT(elapsed, 30s);
  // The callers shared one lookup rather than leaving a stuck worker each.
  EXPECT_LT(thread_count() - threads_before, static_cast<std::size_t>(kRestores));
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST_F(SessionStoreTest, UnreachableBusAddressesFailAtOnce) {
  ASSERT_TRUE(save_session(*m_storage, full_session(), kMaterial).has_value());
  const std::string missing = "unix:path=" + (m_home / "no-such-socket").string();
  // The addresses are a missing socket, autolaunch, an abstract socket with no listener, a closed
  // TCP port and an unparsable string. Each must fall back to the sealed file quickly.
  const std::string kAddresses[] = {missing, "autolaunch:", "unix:abstract=velmora-test-nobody-listens-here",
                                    "tcp:host=127.0.0.1,port=1", "garbage"};
  for (const auto& address : kAddresses) {
    SCOPED_TRACE(address);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    const auto started = std::chrono::steady_clock::now();
    const auto status = restore();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->user->id, "user-42");
    // Well under the credential-store wait: nothing was asked of D-Bus.
    EXPECT_LT(std::chrono::steady_clock::now() - started, kCredentialStoreWait);
  }
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// A private dbus-daemon with no services at all: the bus answers, the Secret
// Service is not there, and the store refuses at once.
class PrivateBus {
 public:
  // Writes a session-bus config that listens on a socket in the given directory with a permissive
  // policy. It then forks and runs dbus-daemon in the foreground.
  explicit PrivateBus(const fs::path& dir) : m_socket(dir / "bus") {
    const fs::path config = dir / "bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << m_socket.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                             "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    const std::string config_arg = "--config-file=" + config.string();
    // If fork fails, m_pid stays negative, and both wait_ready and the destructor skip the
    // process.
    m_pid = ::fork();
    if (m_pid == 0) {
      // Child: only async-signal-safe calls until exec.
      ::execlp("dbus-daemon", "dbus-daemon", config_arg.c_str(), "--nofork", "--nopidfile",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // Stops and reaps the daemon so no process outlives the test.
  ~PrivateBus() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      int status = 0;
      ::waitpid(m_pid, &status, 0);
    }
  }
  // Waits (up to 10 s) for the daemon's socket.
  [[nodiscard]] bool wait_ready() const {
    // 1000 tries at 10 ms each gives the 10 s bound. A daemon that exits early, for example after
    // a failed exec and _exit(127), ends the wait with false.
    for (int i = 0; i < 1000 && m_pid > 0; ++i) {
      if (fs::exists(m_socket)) return true;
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) return false;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  [[nodiscard]] std::string address() const { return "unix:path=" + m_socket.string(); }

 private:
  fs::path m_socket;
  pid_t m_pid = -1;
};

TEST_F(SessionStoreTest, BusWithoutSecretServiceUsesTheSealedFile) {
  // The test is skipped rather than failed when dbus-daemon is not on PATH.
  if (::system("command -v dbus-daemon >/dev/null 2>&1") != 0) GTEST_SKIP() << "dbus-daemon is not installed";
  PrivateBus bus(m_home.path());
  ASSERT_TRUE(bus.wait_ready());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

  // With a live bus but no Secret Service, save still writes session.bin, restore reads it, and
  // clear removes it.
  ASSERT_TRUE(save_session(*m_storage, full_session(), kMaterial).has_value());
  EXPECT_TRUE(fs::exists(session_path()));
  const auto status = restore();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->user->id, "user-42");
  ASSERT_TRUE(clear_stored_session(*m_storage).has_value());
  EXPECT_FALSE(fs::exists(session_path()));
  EXPECT_EQ(restore(), signed_out_status());
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace velmora::storage
