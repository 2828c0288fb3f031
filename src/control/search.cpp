// The search walk and the velmora_search tool. The walk's order is kept on the
// calling thread; a bounded pool of workers lists directories and scans their
// files ahead of it, so the answer does not depend on timing.
#include "control/internal/search.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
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
// Entries the walk lists on its own before it starts the workers.
constexpr std::size_t kStartWorkersAfter = 16;
// Files examined as one piece of work: small enough that the walk rarely waits
// long for the piece it needs next.
constexpr std::size_t kBatchFiles = 8;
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

// Reads the file into `buffer`, at most one byte past the limit; none when it is
// larger than the limit or cannot be read. The buffer keeps its size between
// files, so it is not cleared for each one. No fstat: a regular file answers a
// read with less than asked only at its end, and anything else (a FIFO, a
// device, a directory swapped in) fails, ends at once under O_NONBLOCK, or
// runs past the limit.
std::optional<std::string_view> read_limited(int fd, std::string& buffer) {
  if (buffer.size() != kSearchLargestFile + 1) buffer.resize(kSearchLargestFile + 1);
  std::size_t used = 0;
  while (used < buffer.size()) {
    const std::size_t asked = buffer.size() - used;
    ssize_t n = ::read(fd, buffer.data() + used, asked);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    used += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < asked) break;
  }
  if (used > kSearchLargestFile) return std::nullopt;
  return std::string_view(buffer.data(), used);
}

enum class WorkState { kPending, kClaimed, kDone };

struct DirNode;

// One entry of a listed directory that the walk may report or enter.
struct Entry {
  std::string name;
  std::unique_ptr<DirNode> child;  // set for directories
  bool via_link = false;           // files: some component on the way is a symbolic link
  std::size_t batch = 0;           // files: the batch that examines it
  std::optional<std::uint64_t> line;
};

// A run of consecutive files of one directory, examined as one piece of work.
struct FileBatch {
  DirNode* dir = nullptr;
  std::size_t begin = 0;  // entry indices
  std::size_t end = 0;
  std::atomic<WorkState> state{WorkState::kPending};
};

// A directory as one route of the walk reaches it. Whoever claims the node (a
// worker, or the walk itself) fills in the fields below the state, then marks
// it Done; the walk reads them only after that.
struct DirNode {
  std::string path;  // as walked: the search directory joined with the names
  std::string rel;
  bool via_link = false;
  std::atomic<WorkState> state{WorkState::kPending};
  bool listed = false;     // false: it could not be opened or listed, and is skipped
  bool duplicate = false;  // already listed by another route, so left unlisted
  std::pair<dev_t, ino_t> identity{};
  std::vector<Entry> entries;
  std::deque<FileBatch> batches;  // a deque: batches stay in place as more are made
};

// What a worker takes from the shared stack: a directory to list or files to examine.
struct Work {
  DirNode* dir = nullptr;
  FileBatch* batch = nullptr;
};

// The line of the first occurrence of `query` in the entry's file, or none when
// the file is skipped or does not contain it.
std::optional<std::uint64_t> examine(const DirNode& dir, const Entry& entry, std::string_view query,
                                     const std::string* canonical_base, std::string& buffer, KnownSecrets* known) {
  const std::string path = join_path(dir.path, entry.name);
  if (is_secret_path(path)) return std::nullopt;
  // Without links on the way, the real path is the walked one when the search
  // directory is already canonical: one check covers both.
  if (!entry.via_link && canonical_base != nullptr &&
      is_secret_path(join_path(*canonical_base, join_path(dir.rel, entry.name)))) {
    return std::nullopt;
  }
  // Non-blocking, so a FIFO swapped in cannot hold the walk.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  if (entry.via_link) {
    // What was opened, not what the walk called it: a link must not lead to a secret.
    char target[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    ssize_t n = ::readlink(self.c_str(), target, sizeof target - 1);
    if (n <= 0 || is_secret_path(std::string_view(target, static_cast<std::size_t>(n)))) return std::nullopt;
  }
  auto read = read_limited(fd.get(), buffer);
  if (!read) return std::nullopt;
  const std::string_view text = *read;
  const auto line = first_match_line(text, query, known);
  // Only text files are searched; checked once there is something to report.
  if (!line || !common::is_valid_utf8(text)) return std::nullopt;
  return line;
}

// Lists the node's directory into its entries, in the order the system lists
// it: subdirectories become nodes of their own, files are grouped into batches.
// The work for the others, in walk order, goes to `work`. False when the
// directory cannot be opened or listed.
// A link is followed only while where it leads stays inside the search root:
// the walk must not list or read files outside the workspace through one.
bool link_stays_inside(const std::string& path, const std::string& root) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return false;
  const std::string_view target(real.get());
  if (root == "/") return true;
  return target == root || (target.starts_with(root) && target[root.size()] == '/');
}

bool list_entries(DirNode& node, std::vector<Work>& work, bool& duplicate, const std::string& root,
                  const std::function<bool(const std::pair<dev_t, ino_t>&)>& first_listing) {
  UniqueFd fd(::open(node.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return false;
  struct stat dir_stat {};
  if (::fstat(fd.get(), &dir_stat) != 0) return false;
  node.identity = {dir_stat.st_dev, dir_stat.st_ino};
  if (!first_listing(node.identity)) {
    duplicate = true;
    return true;
  }
  DIR* raw = ::fdopendir(fd.get());
  if (raw == nullptr) return false;
  fd.release();
  std::unique_ptr<DIR, DirCloser> dir(raw);
  const int at = ::dirfd(dir.get());
  for (;;) {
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
    if (is_link && !link_stays_inside(join_path(node.path, name), root)) continue;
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
      auto child = std::make_unique<DirNode>();
      child->path = join_path(node.path, name);
      child->rel = join_path(node.rel, name);
      child->via_link = node.via_link || is_link;
      work.push_back({child.get(), nullptr});
      node.entries.push_back(Entry{std::string(name), std::move(child), false, 0, std::nullopt});
      continue;
    }
    // FIFOs, sockets and devices are not text files; reading them could hang.
    if (type != DT_REG) continue;
    // A batch ends at the size limit or at a subdirectory, so the walk never
    // waits for files that come after a directory it is walking.
    const std::size_t index = node.entries.size();
    FileBatch* open_batch = node.batches.empty() ? nullptr : &node.batches.back();
    if (open_batch == nullptr || open_batch->end != index || open_batch->end - open_batch->begin >= kBatchFiles) {
      FileBatch& batch = node.batches.emplace_back();
      batch.dir = &node;
      batch.begin = index;
      work.push_back({nullptr, &batch});
      open_batch = &batch;
    }
    open_batch->end = index + 1;
    node.entries.push_back(Entry{std::string(name), nullptr, node.via_link || is_link, node.batches.size() - 1, {}});
  }
  return true;
}

// The walk's order is depth first, each directory in the order the system lists
// it, exactly as a walk on one thread. Workers take directories to list and
// batches of files to examine from a shared stack, ahead of the walk; the walk,
// on the calling thread, takes the results in its order, waiting for a piece a
// worker holds and doing any piece nobody has taken yet itself. So the matches,
// their order and the cut at the maximum do not depend on timing.
class SearchWalk {
 public:
  SearchWalk(std::string base, std::string_view query, std::size_t maximum, unsigned workers, KnownSecrets* known)
      : m_base(std::move(base)), m_query(query), m_maximum(maximum), m_worker_count(workers), m_known(known) {}

  SearchWalk(const SearchWalk&) = delete;
  SearchWalk& operator=(const SearchWalk&) = delete;

  ~SearchWalk() {
    {
      common::MutexLock lock(m_mutex);
      m_stop.store(true);
    }
    m_work.notify_all();
    // Workers leave the piece in hand and end before the nodes go away.
    m_workers.clear();
  }

  std::vector<SearchMatch> run() {
    if (m_maximum == 0) return {};
    {
      UniqueFd dir(::open(m_base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!dir) return {};
    }
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(m_base.c_str(), nullptr), &std::free);
    m_canonical_base = real ? std::string(real.get()) : m_base;
    m_root.path = m_base;
    visit(m_root);
    return std::move(m_matches);
  }

 private:
  bool full() const { return m_matches.size() >= m_maximum; }

  // The canonical search directory, when it differs from the one walked.
  const std::string* real_base() const { return m_canonical_base == m_base ? nullptr : &m_canonical_base; }

  static bool claim(std::atomic<WorkState>& state) {
    WorkState pending = WorkState::kPending;
    return state.compare_exchange_strong(pending, WorkState::kClaimed);
  }

  void visit(DirNode& node) {
    if (full()) return;
    if (claim(node.state)) {
      list_here(node, false);
    } else {
      wait_done(node.state);
    }
    if (!node.listed) return;
    // Another route listed this directory first; this route may still come first
    // in the walk's order, and then it is listed here.
    if (node.duplicate) {
      node.duplicate = false;
      list_here(node, true);
      if (!node.listed || node.duplicate) return;
    }
    // Linked directories are followed; seeing one twice would loop forever.
    if (!m_visited.insert(node.identity).second) return;
    for (auto& entry : node.entries) {
      if (full()) return;
      if (entry.child) {
        visit(*entry.child);
        continue;
      }
      FileBatch& batch = node.batches[entry.batch];
      if (claim(batch.state)) {
        examine_batch(batch, m_buffer);
        // Nobody else waits for it; its later files are taken as they are.
        batch.state.store(WorkState::kDone, std::memory_order_relaxed);
      } else {
        wait_done(batch.state);
      }
      if (entry.line) m_matches.push_back({join_path(node.rel, entry.name), *entry.line});
    }
  }

  // Lists the node on the walk's own thread. `again`: another route listed it
  // first, so it is listed regardless, unless the walk has been there already.
  void list_here(DirNode& node, bool again) {
    std::vector<Work> work;
    bool duplicate = false;
    node.entries.clear();
    node.batches.clear();
    node.listed = list_entries(node, work, duplicate, m_canonical_base, [&](const std::pair<dev_t, ino_t>& identity) {
      if (m_visited.contains(identity)) return false;
      if (!again) (void)first_listing(identity);
      return true;
    });
    node.duplicate = duplicate;
    m_entries_here += node.entries.size();
    share(work);
  }

  // True when no route has listed the directory yet.
  bool first_listing(const std::pair<dev_t, ino_t>& identity) {
    common::MutexLock lock(m_mutex);
    return m_listed.insert(identity).second;
  }

  void examine_batch(FileBatch& batch, std::string& buffer) {
    DirNode& dir = *batch.dir;
    for (std::size_t i = batch.begin; i < batch.end; ++i) {
      if (m_stop.load(std::memory_order_relaxed)) return;
      dir.entries[i].line = examine(dir, dir.entries[i], m_query, real_base(), buffer, m_known);
    }
  }

  // Offers the work to the workers, the first piece on top.
  void share(const std::vector<Work>& work) {
    if (m_worker_count == 0 || work.empty()) return;
    // Small trees are walked on this thread alone: starting workers would cost more.
    if (m_workers.empty() && m_entries_here < kStartWorkersAfter) return;
    if (m_workers.empty()) {
      for (unsigned i = 0; i < m_worker_count; ++i) m_workers.emplace_back([this] { work_loop(); });
    }
    push(work);
  }

  void push(const std::vector<Work>& work) {
    if (work.empty()) return;
    std::size_t wake = 0;
    {
      common::MutexLock lock(m_mutex);
      for (auto it = work.rbegin(); it != work.rend(); ++it) m_stack.push_back(*it);
      wake = std::min(work.size(), m_idle);
    }
    for (std::size_t i = 0; i < wake; ++i) m_work.notify_one();
  }

  void wait_done(std::atomic<WorkState>& state) {
    if (state.load(std::memory_order_acquire) == WorkState::kDone) return;
    common::MutexLock lock(m_mutex);
    m_waiting_for = &state;
    m_done.wait(lock, [&] { return state.load(std::memory_order_acquire) == WorkState::kDone; });
    m_waiting_for = nullptr;
  }

  void finish(std::atomic<WorkState>& state) {
    bool wake = false;
    {
      common::MutexLock lock(m_mutex);
      state.store(WorkState::kDone, std::memory_order_release);
      wake = m_waiting_for == &state;
    }
    if (wake) m_done.notify_one();
  }

  void work_loop() {
    std::string buffer;
    std::vector<Work> found;
    for (;;) {
      Work next;
      {
        common::MutexLock lock(m_mutex);
        ++m_idle;
        m_work.wait(lock, [&]() REQUIRES(m_mutex) { return m_stop.load() || !m_stack.empty(); });
        --m_idle;
        if (m_stop.load()) return;
        next = m_stack.back();
        m_stack.pop_back();
      }
      if (next.batch != nullptr) {
        if (!claim(next.batch->state)) continue;
        examine_batch(*next.batch, buffer);
        if (m_stop.load(std::memory_order_relaxed)) return;
        finish(next.batch->state);
        continue;
      }
      DirNode& node = *next.dir;
      if (!claim(node.state)) continue;
      found.clear();
      bool duplicate = false;
      node.listed = list_entries(node, found, duplicate, m_canonical_base,
                                 [&](const std::pair<dev_t, ino_t>& identity) { return first_listing(identity); });
      node.duplicate = duplicate;
      push(found);
      finish(node.state);
    }
  }

  const std::string m_base;
  const std::string_view m_query;
  const std::size_t m_maximum;
  const unsigned m_worker_count;
  KnownSecrets* const m_known;
  std::string m_canonical_base;                 // set before any worker starts
  DirNode m_root;                               // owns every node through the entries
  std::set<std::pair<dev_t, ino_t>> m_visited;  // walk thread only
  std::vector<SearchMatch> m_matches;           // walk thread only
  std::string m_buffer;                         // walk thread only
  std::size_t m_entries_here = 0;               // walk thread only

  common::Mutex m_mutex;
  common::CondVar m_work;  // workers wait for work
  common::CondVar m_done;  // the walk waits for the piece it needs
  std::vector<Work> m_stack GUARDED_BY(m_mutex);
  std::set<std::pair<dev_t, ino_t>> m_listed GUARDED_BY(m_mutex);
  std::size_t m_idle GUARDED_BY(m_mutex) = 0;
  const std::atomic<WorkState>* m_waiting_for GUARDED_BY(m_mutex) = nullptr;
  std::atomic<bool> m_stop{false};
  // Last, so the workers are joined before the nodes they use are destroyed.
  std::vector<std::jthread> m_workers;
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
  const std::vector<SecretSpan> secrets = find_secrets(text, known, Learn::kNo);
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
  VELMORA_TRY_ASSIGN(base, call.resolved.checked_root);
  common::json matches = common::json::array();
  SearchOptions options;
  options.known_secrets = call.state->known_secrets.get();
  for (auto& match : search_tree(base, *query, maximum, options)) {
    matches.push_back(common::json{{"line", match.line}, {"path", std::move(match.path)}});
  }
  return common::json{{"matches", std::move(matches)}};
}

}  // namespace velmora::control
