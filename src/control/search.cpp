// The search walk and the velmora_search tool. The walk runs on the calling
// thread; reader threads open and scan the files it finds ahead of it, and the
// matches are collected in walk order, so the answer does not depend on timing.
#include "control/internal/search.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "common/error.hpp"
#include "common/mutex.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "control/app_state.hpp"
#include "control/internal/handlers.hpp"
#include "control/internal/tool_args.hpp"
#include "control/internal/path_policy.hpp"
#include "control/internal/redact.hpp"
#include "control/results.hpp"

namespace velmora::control {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

using common::UniqueFd;

constexpr std::size_t kDefaultMaxResults = 30;
constexpr std::size_t kMaxResultsCap = 100;
// How many files may be read ahead of the oldest one not yet collected.
constexpr std::size_t kReadAheadPerReader = 64;
constexpr std::size_t kPublishBatch = 16;
constexpr std::string_view kRedactedMarkerBytes = "[REDACT]";

constexpr std::array<std::string_view, 10> kSkippedNames = {
    ".git", "dist", "venv", "build", ".next", ".nuxt", ".venv", "target", ".cache", "node_modules",
};

std::string join_path(std::string_view base, std::string_view name) {
  if (base.empty()) return std::string(name);
  std::string joined;
  joined.reserve(base.size() + 1 + name.size());
  joined.append(base);
  if (joined.back() != '/') joined.push_back('/');
  joined.append(name);
  return joined;
}

struct Candidate {
  std::string path;  // as walked: the search directory joined with the names
  std::string rel;
  bool via_link = false;  // some component on the way was a symbolic link
  bool done = false;
  std::optional<std::uint64_t> line;
};

// Reads the file into `buffer`, at most one byte past the limit; false when it is
// larger than the limit or cannot be read. No fstat: a regular file answers a
// read with less than asked only at its end, and anything else (a FIFO, a
// device, a directory swapped in) fails, ends at once under O_NONBLOCK, or
// runs past the limit.
bool read_limited(int fd, std::string& buffer) {
  buffer.resize(kSearchLargestFile + 1);
  std::size_t used = 0;
  while (used < buffer.size()) {
    const std::size_t asked = buffer.size() - used;
    ssize_t n = ::read(fd, buffer.data() + used, asked);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    used += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < asked) break;
  }
  if (used > kSearchLargestFile) return false;
  buffer.resize(used);
  return true;
}

// The line of the first occurrence of `query` in the file, or none when the file
// is skipped or does not contain it.
std::optional<std::uint64_t> examine(const Candidate& candidate, std::string_view query, std::string& buffer,
                                     KnownSecrets* known) {
  // Non-blocking, so a FIFO swapped in cannot hold the walk.
  UniqueFd fd(::open(candidate.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  if (candidate.via_link) {
    // What was opened, not what the walk called it: a link must not lead to a secret.
    char target[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    ssize_t n = ::readlink(self.c_str(), target, sizeof target - 1);
    if (n <= 0 || is_secret_path(std::string_view(target, static_cast<std::size_t>(n)))) return std::nullopt;
  }
  if (!read_limited(fd.get(), buffer)) return std::nullopt;
  const std::string_view text(buffer);
  const auto line = first_match_line(text, query, known);
  // Only text files are searched; checked once there is something to report.
  if (!line || !common::is_valid_utf8(text)) return std::nullopt;
  return line;
}

class SearchWalk {
 public:
  SearchWalk(std::string base, std::string_view query, std::size_t maximum, unsigned readers, KnownSecrets* known)
      : m_base(std::move(base)), m_query(query), m_maximum(maximum), m_reader_count(readers), m_known(known) {}

  SearchWalk(const SearchWalk&) = delete;
  SearchWalk& operator=(const SearchWalk&) = delete;

  ~SearchWalk() {
    {
      common::MutexLock lock(m_mutex);
      m_stop = true;
    }
    m_work.notify_all();
    // Readers finish the file in hand and leave before the queue goes away.
    m_readers.clear();
  }

  std::vector<SearchMatch> run() {
    if (m_maximum == 0) return {};
    UniqueFd dir(::open(m_base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return {};
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(m_base.c_str(), nullptr), &std::free);
    m_canonical_base = real ? std::string(real.get()) : m_base;
    walk(std::move(dir), m_base, "", false);
    drain();
    return std::move(m_matches);
  }

 private:
  bool full() const { return m_matches.size() >= m_maximum; }

  // Depth first, in the order the system lists the directory.
  void walk(UniqueFd dir_fd, const std::string& dir_path, const std::string& dir_rel, bool via_link) {
    struct stat dir_stat {};
    if (::fstat(dir_fd.get(), &dir_stat) != 0) return;
    // Linked directories are followed; seeing one twice would loop forever.
    if (!m_visited.insert({dir_stat.st_dev, dir_stat.st_ino}).second) return;
    DIR* raw = ::fdopendir(dir_fd.get());
    if (raw == nullptr) return;
    dir_fd.release();
    std::unique_ptr<DIR, DirCloser> dir(raw);
    const int at = ::dirfd(dir.get());

    while (!full()) {
      collect_finished();
      if (full()) break;
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) break;
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      // A name that is not text could not be named in a result.
      if (!common::is_valid_utf8(name)) continue;
      if (is_skipped_search_name(name)) continue;

      unsigned char type = entry->d_type;
      const bool is_link = type == DT_LNK;
      if (type == DT_LNK || type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(at, entry->d_name, &st, 0) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
          type = DT_DIR;
        } else if (S_ISREG(st.st_mode)) {
          if (static_cast<std::uint64_t>(st.st_size) > kSearchLargestFile) continue;
          type = DT_REG;
        } else {
          continue;
        }
      }
      if (type == DT_DIR) {
        UniqueFd child(::openat(at, entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!child) continue;
        walk(std::move(child), join_path(dir_path, name), join_path(dir_rel, name), via_link || is_link);
        continue;
      }
      // FIFOs, sockets and devices are not text files; reading them could hang.
      if (type != DT_REG) continue;
      Candidate candidate{join_path(dir_path, name), join_path(dir_rel, name), via_link || is_link, false, {}};
      if (is_secret_path(candidate.path)) continue;
      if (!candidate.via_link && is_secret_path(join_path(m_canonical_base, candidate.rel))) continue;
      submit(std::move(candidate));
    }
  }

  void submit(Candidate candidate) {
    // Small trees are read on this thread: starting readers would cost more.
    if (m_reader_count == 0 || m_inline_reads < kPublishBatch) {
      ++m_inline_reads;
      if (auto line = examine(candidate, m_query, m_buffer, m_known))
        m_matches.push_back({std::move(candidate.rel), *line});
      return;
    }
    if (m_readers.empty()) {
      for (unsigned i = 0; i < m_reader_count; ++i) m_readers.emplace_back([this] { read_files(); });
    }
    common::MutexLock lock(m_mutex);
    if (m_queue.size() >= kReadAheadPerReader * m_reader_count) {
      // Keep the read-ahead bounded: wait for the oldest file to be done.
      publish_locked();
      m_collected.wait(lock, [&]() REQUIRES(m_mutex) { return m_queue.front().done; });
    }
    collect_locked();
    if (full()) return;
    m_queue.push_back(std::move(candidate));
    // Readers are woken per batch, not per file: waking a thread costs more
    // than reading a small file.
    if (m_queue.size() - m_published >= kPublishBatch) publish_locked();
  }

  void publish_locked() REQUIRES(m_mutex) {
    if (m_published == m_queue.size()) return;
    m_published = m_queue.size();
    m_work.notify_all();
  }

  // Takes finished files off the front of the queue, in walk order.
  void collect_finished() {
    if (m_reader_count == 0) return;
    common::MutexLock lock(m_mutex);
    collect_locked();
  }

  void collect_locked() REQUIRES(m_mutex) {
    while (!m_queue.empty() && m_queue.front().done && !full()) {
      Candidate& front = m_queue.front();
      if (front.line) m_matches.push_back({std::move(front.rel), *front.line});
      m_queue.pop_front();
      if (m_next_unclaimed > 0) --m_next_unclaimed;
      if (m_published > 0) --m_published;
    }
  }

  void drain() {
    if (m_reader_count == 0) return;
    common::MutexLock lock(m_mutex);
    publish_locked();
    while (!m_queue.empty() && !full()) {
      m_collected.wait(lock, [&]() REQUIRES(m_mutex) { return m_queue.front().done; });
      collect_locked();
    }
  }

  void read_files() {
    std::string buffer;
    for (;;) {
      common::MutexLock lock(m_mutex);
      m_work.wait(lock, [&]() REQUIRES(m_mutex) { return m_stop || m_next_unclaimed < m_published; });
      if (m_stop) return;
      // deque keeps references to other elements valid across push_back and pop_front.
      Candidate& candidate = m_queue[m_next_unclaimed++];
      lock.unlock();
      auto line = examine(candidate, m_query, buffer, m_known);
      lock.lock();
      candidate.line = line;
      candidate.done = true;
      lock.unlock();
      m_collected.notify_one();
    }
  }

  const std::string m_base;
  const std::string_view m_query;
  const std::size_t m_maximum;
  const unsigned m_reader_count;
  KnownSecrets* const m_known;
  std::string m_canonical_base;
  std::set<std::pair<dev_t, ino_t>> m_visited;  // walk thread only
  std::vector<SearchMatch> m_matches;           // walk thread only
  std::string m_buffer;                         // walk thread only
  std::size_t m_inline_reads = 0;               // walk thread only

  common::Mutex m_mutex;
  common::CondVar m_work;       // readers wait for files
  common::CondVar m_collected;  // the walk waits for the oldest file
  std::deque<Candidate> m_queue GUARDED_BY(m_mutex);
  std::size_t m_next_unclaimed GUARDED_BY(m_mutex) = 0;
  std::size_t m_published GUARDED_BY(m_mutex) = 0;  // readers see this many
  bool m_stop GUARDED_BY(m_mutex) = false;
  // Last, so the readers are joined before the queue they use is destroyed.
  std::vector<std::jthread> m_readers;
};

}  // namespace

std::optional<std::uint64_t> first_match_line(std::string_view text, std::string_view query, KnownSecrets* known) {
  if (query.empty()) return 1;
  // A match the redacted text has and the text has not takes a piece of a
  // "[REDACTED]"; other queries need no redaction when the text lacks them.
  if (text.find(query) == std::string_view::npos &&
      query.find_first_of(kRedactedMarkerBytes) == std::string_view::npos) {
    return std::nullopt;
  }
  const std::vector<SecretSpan> secrets = find_secrets(text, known, Learn::No);
  const auto at = find_in_redacted(text, secrets, query);
  if (!at) return std::nullopt;
  return 1 +
         static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(*at), '\n'));
}

bool is_skipped_search_name(std::string_view name) {
  return std::find(kSkippedNames.begin(), kSkippedNames.end(), name) != kSkippedNames.end();
}

unsigned SearchOptions::default_search_readers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, 8u);
}

std::vector<SearchMatch> search_tree(const std::string& base, std::string_view query, std::size_t maximum,
                                     const SearchOptions& options) {
  SearchWalk walk(base, query, maximum, options.readers, options.known_secrets);
  return walk.run();
}

ToolOutcome handle_search(const ToolCall& call) {
  auto query = internal::string_member(call.args, "query");
  if (!query) return common::fail(common::codes::kInvalidArgument, "query is required");
  std::size_t maximum = kDefaultMaxResults;
  if (auto given = internal::count_member(call.args, "max_results")) {
    maximum = static_cast<std::size_t>(std::clamp<std::uint64_t>(*given, 1, kMaxResultsCap));
  }
  VELMORA_TRY_ASSIGN(base, checked_workspace_root(*call.state, call.args, RootMembers::Directories));
  common::json matches = common::json::array();
  SearchOptions options;
  options.known_secrets = call.state->known_secrets.get();
  for (auto& match : search_tree(base, *query, maximum, options)) {
    matches.push_back(common::json{{"line", match.line}, {"path", std::move(match.path)}});
  }
  return common::json{{"matches", std::move(matches)}};
}

}  // namespace velmora::control
