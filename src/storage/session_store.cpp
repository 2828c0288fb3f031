// Saving, restoring and clearing the stored session: the credential store first,
// the sealed session.bin when the store fails or does not answer in time.
#include "storage/session_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>

#include <openssl/crypto.h>

#include "common/log.hpp"
#include "common/mutex.hpp"
#include "common/time.hpp"
#include "common/unique_fd.hpp"
#include "storage/internal/credential_worker.hpp"
#include "storage/storage.hpp"

namespace velmora::storage {

namespace fs = std::filesystem;

namespace {

std::unexpected<common::AppError> system_failure(int error_number) {
  return std::unexpected(common::from_errno(common::codes::kStorageError, error_number));
}

// Creates each missing directory on the way to `directory`, owner-only: the
// sealed session must not sit in a directory others can list or write.
common::Result<void> create_private_directories(const fs::path& directory) {
  // An empty path names the current directory, so there is nothing to create.
  if (directory.empty()) return {};
  struct stat info {};
  // An existing directory is accepted as it is; its mode is neither checked nor tightened.
  if (::stat(directory.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return system_failure(ENOTDIR);
  }
  if (errno != ENOENT) return system_failure(errno);
  // Parents are created first, by recursion. The comparison stops at the root, whose parent is
  // itself.
  if (directory.has_parent_path() && directory.parent_path() != directory) {
    if (auto parent = create_private_directories(directory.parent_path()); !parent) return parent;
  }
  // EEXIST is tolerated because another thread or process may create the same directory between
  // the stat and the mkdir.
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return system_failure(errno);
  return {};
}

// The whole file; ENOENT and the like surface as the errno of the failing call.
common::Result<std::string> read_whole_file(const fs::path& path) {
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return system_failure(errno);
  std::string bytes;
  char buffer[4096];
  for (;;) {
    // EINTR restarts the read; short reads keep being appended until read returns 0 at end of
    // file.
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return system_failure(errno);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

// Clamps the unsigned clock so it compares against the signed expires_at. Anything past INT64_MAX
// reads as INT64_MAX, which is expired for any session.
std::int64_t now_seconds() {
  const std::uint64_t now = common::unix_now();
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(now > kMax ? kMax : now);
}

// The sealed file's session; none when there is no file.
common::Result<std::optional<StoredSession>> read_session_file(const fs::path& session_path,
                                                               const SessionKeyMaterial& material) {
  struct stat info {};
  // Any stat failure here, not only ENOENT, is treated as having no file, which means signed out.
  if (::stat(session_path.c_str(), &info) != 0) return std::optional<StoredSession>{};
  VELMORA_TRY_ASSIGN(bytes, read_whole_file(session_path));
  VELMORA_TRY_ASSIGN(plaintext, open_session_bytes(bytes, derive_session_key(material)));
  auto session = read_stored_session(plaintext);
  // The decrypted text is wiped whether or not it parsed; the parsed session holds its own copies.
  OPENSSL_cleanse(plaintext.data(), plaintext.size());
  if (!session) return std::unexpected(session.error());
  return std::optional<StoredSession>(std::move(*session));
}

}  // namespace

common::Result<void> save_session_at(const fs::path& session_path, const StoredSession& session,
                                     const SessionKeyMaterial& material) {
  // This same compact JSON text is what the credential store holds and what gets sealed into the
  // file.
  std::string text = common::to_compact(stored_session_to_json(session));

  // The store is tried first under a bounded wait. false covers both a refusal and a timeout, and
  // either one sends the session to the file.
  if (internal::session_secret_set(text, kCredentialStoreWait)) {
    // An older sealed copy would otherwise outlive the session it describes.
    ::unlink(session_path.c_str());
    return {};
  }

  common::logger("velmora::storage")
      ->info("secret service unavailable; storing the session in an encrypted local file");
  auto sealed = seal_session_bytes(text, derive_session_key(material));
  // The plaintext is wiped right after sealing, before the sealing result is even checked.
  OPENSSL_cleanse(text.data(), text.size());
  if (!sealed) return std::unexpected(sealed.error());
  // The directory chain is made owner-only before the atomic write, which creates its file with
  // mode 0600.
  if (auto created = create_private_directories(session_path.parent_path()); !created) return created;
  return write_file_atomic(session_path, *sealed);
}

common::Result<AuthStatus> restore_session_at(const fs::path& session_path, const SessionKeyMaterial& material,
                                              const OnlineFlagReader& read_online) {
  std::optional<StoredSession> session;
  // A secret from the store takes priority, and the file is read only when the store gives nothing
  // in time. A secret that fails to parse is returned as an error, with no fallback to the file.
  if (auto secret = internal::session_secret_get(kCredentialStoreWait)) {
    auto from_store = read_stored_session(*secret);
    OPENSSL_cleanse(secret->data(), secret->size());
    if (!from_store) return std::unexpected(from_store.error());
    session = std::move(*from_store);
  } else {
    VELMORA_TRY_ASSIGN(from_file, read_session_file(session_path, material));
    session = std::move(from_file);
  }
  // Finding no session in either place is not an error; it yields the signed-out status.
  if (!session) return signed_out_status();
  return status_of_session(*session, now_seconds(), read_online);
}

namespace {

// What session.bin looked like when it was read; none when it was absent.
struct FileStamp {
  // Device, inode, size and nanosecond mtime together. The atomic rename gives the file a new
  // inode, so even a same-size rewrite within one second is noticed.
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stamp_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileStamp{info.st_dev, info.st_ino, info.st_size,
                   static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// The last stored session a poll read, and where from.
struct PolledSession {
  common::Mutex mutex;
  bool valid GUARDED_BY(mutex) = false;
  std::string path GUARDED_BY(mutex);
  SessionKeyMaterial material GUARDED_BY(mutex);
  // The credential write generation at read time. Any set or delete started since then makes this
  // entry stale.
  std::uint64_t generation GUARDED_BY(mutex) = 0;
  // Measured on the steady clock, so wall-clock jumps neither stretch nor cut the reuse window.
  std::chrono::steady_clock::time_point read_at GUARDED_BY(mutex);
  bool from_store GUARDED_BY(mutex) = false;
  std::optional<FileStamp> stamp GUARDED_BY(mutex);
  std::optional<StoredSession> session GUARDED_BY(mutex);
};

PolledSession& polled_session() {
  // Allocated once and never destroyed, so it stays usable during static destruction.
  static auto* polled = new PolledSession;
  return *polled;
}

bool same_material(const SessionKeyMaterial& a, const SessionKeyMaterial& b) {
  // derive_session_key reads only these two fields, so equal values here mean the same key.
  return a.label == b.label && a.fallback_machine_name == b.fallback_machine_name;
}

}  // namespace

common::Result<AuthStatus> restore_session_polled(const Storage& storage, const SessionKeyMaterial& material,
                                                  const OnlineFlagReader& read_online) {
  const fs::path session_path = storage.session_path();
  const std::uint64_t generation = internal::session_write_generation();
  const auto now = std::chrono::steady_clock::now();
  auto& polled = polled_session();
  {
    common::MutexLock lock(polled.mutex);
    // The cache applies only for the same path, the same key material and the same write
    // generation. A save or clear since the last read forces a fresh read.
    const bool same_source = polled.valid && polled.path == session_path.native() &&
                             same_material(polled.material, material) && polled.generation == generation;
    // An answer from the store is reused without touching the store until kStoredSessionReuse has
    // passed. A cached absence is reused too, as signed out.
    if (same_source && polled.from_store && now - polled.read_at < kStoredSessionReuse) {
      if (!polled.session) return signed_out_status();
      return status_of_session(*polled.session, now_seconds(), read_online);
    }
    // The file is looked at on every poll: its stamp says whether it changed.
    if (same_source && !polled.from_store && now - polled.read_at < kStoredSessionReuse &&
        stamp_of(session_path) == polled.stamp) {
      if (!polled.session) return signed_out_status();
      return status_of_session(*polled.session, now_seconds(), read_online);
    }
  }
  // The read runs outside the lock, so concurrent polls may each read, and whichever finishes last
  // overwrites the cache.
  std::optional<StoredSession> session;
  bool from_store = false;
  std::optional<FileStamp> stamp;
  if (auto secret = internal::session_secret_get(kCredentialStoreWait)) {
    auto from_secret = read_stored_session(*secret);
    OPENSSL_cleanse(secret->data(), secret->size());
    if (!from_secret) return std::unexpected(from_secret.error());
    session = std::move(*from_secret);
    from_store = true;
  } else {
    // The stamp is taken before the read. A write landing between the two leaves a stamp that no
    // longer matches, so the next poll reads again.
    stamp = stamp_of(session_path);
    VELMORA_TRY_ASSIGN(from_file, read_session_file(session_path, material));
    session = std::move(from_file);
  }
  {
    common::MutexLock lock(polled.mutex);
    // Both found sessions and absences are cached. Errors return earlier and leave the previous
    // entry untouched.
    polled.valid = true;
    polled.path = session_path.native();
    polled.material = material;
    polled.generation = generation;
    // read_at is the time from before the read, so a slow store wait shortens the reuse window
    // rather than extending it.
    polled.read_at = now;
    polled.from_store = from_store;
    polled.stamp = stamp;
    polled.session = session;
  }
  if (!session) return signed_out_status();
  return status_of_session(*session, now_seconds(), read_online);
}

common::Result<void> clear_stored_session_at(const fs::path& session_path) {
  // Whatever the store answers, the file is still removed below.
  (void)internal::session_secret_delete(kCredentialStoreWait);
  // A missing file is already the wanted outcome, so ENOENT is not an error.
  if (::unlink(session_path.c_str()) != 0 && errno != ENOENT) return system_failure(errno);
  return {};
}

// These three wrappers only take the path from Storage; the _at forms accept a path directly.
common::Result<void> save_session(const Storage& storage, const StoredSession& session,
                                  const SessionKeyMaterial& material) {
  return save_session_at(storage.session_path(), session, material);
}

common::Result<AuthStatus> restore_session(const Storage& storage, const SessionKeyMaterial& material,
                                           const OnlineFlagReader& read_online) {
  return restore_session_at(storage.session_path(), material, read_online);
}

common::Result<void> clear_stored_session(const Storage& storage) {
  return clear_stored_session_at(storage.session_path());
}

}  // namespace velmora::storage
