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

struct DirNode;

// One entry of a listed directory that the walk may report or enter.
struct Entry {
  std::string name;
  std::unique_ptr<DirNode> child;  // set for directories
  bool via_link = false;           // files: some component on the way is a symbolic link
  std::optional<std::uint64_t> line;
};

enum class NodeState { Pending, Claimed, Done };

// A directory as one route of the walk reaches it. Whoever claims the node (a
// worker, or the walk itself) fills in the fields below the state, then a worker
// marks it Done; the walk reads them only after that.
struct DirNode {
  std::string path;  // as walked: the search directory joined with the names
  std::string rel;
  bool via_link = false;
  std::atomic<NodeState> state{NodeState::Pending};
  bool listed = false;     // false: it could not be opened or listed, and is skipped
  bool duplicate = false;  // already listed by another route, so left unlisted
  std::pair<dev_t, ino_t> identity{};
  std::vector<Entry> entries;  // files are examined by the worker that listed them
};

// The line of the first occurrence of `query` in the entry's file, or none when
// the file is skipped or does not contain it.
std::optional<std::uint64_t> examine(int at, const DirNode& dir, const Entry& entry, std::string_view query,
                                     const std::string& canonical_base, std::string& buffer) {
  if (is_secret_path(join_path(dir.path, entry.name))) return std::nullopt;
  if (!entry.via_link && is_secret_path(join_path(canonical_base, join_path(dir.rel, entry.name)))) {
    return std::nullopt;
  }
  // Non-blocking, so a FIFO swapped in cannot hold the walk.
  UniqueFd fd(::openat(at, entry.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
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
  const std::size_t at_query = query.empty() ? 0 : text.find(query);
  if (at_query == std::string_view::npos) return std::nullopt;
  // Only text files are searched; checked once there is something to report.
  if (!common::is_valid_utf8(text)) return std::nullopt;
  return 1 + static_cast<std::uint64_t>(
                 std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at_query), '\n'));
}

// Lists an open directory into the node's entries, in the order the system
// lists it; subdirectories become nodes of their own, added to `children`.
void list_entries(DIR* dir, DirNode& node, std::vector<DirNode*>& children) {
  const int at = ::dirfd(dir);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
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
      auto child = std::make_unique<DirNode>();
      child->path = join_path(node.path, name);
      child->rel = join_path(node.rel, name);
      child->via_link = node.via_link || is_link;
      children.push_back(child.get());
      node.entries.push_back(Entry{std::string(name), std::move(child), false, std::nullopt});
      continue;
    }
    // FIFOs, sockets and devices are not text files; reading them could hang.
    if (type != DT_REG) continue;
    node.entries.push_back(Entry{std::string(name), nullptr, node.via_link || is_link, std::nullopt});
  }
}

// The walk's order is depth first, each directory in the order the system lists
// it, exactly as a walk on one thread. Workers take directories from a shared
// stack, list them and examine their files ahead of the walk; the walk, on the
// calling thread, visits the nodes in its order, waiting for a node a worker
// holds and doing any node nobody has taken yet itself. So the matches, their
// order and the cut at the maximum do not depend on timing.
class SearchWalk {
 public:
  SearchWalk(std::string base, std::string_view query, std::size_t maximum, unsigned workers)
      : m_base(std::move(base)), m_query(query), m_maximum(maximum), m_worker_count(workers) {}

  SearchWalk(const SearchWalk&) = delete;
  SearchWalk& operator=(const SearchWalk&) = delete;

  ~SearchWalk() {
    {
      common::MutexLock lock(m_mutex);
      m_stop.store(true);
    }
    m_work.notify_all();
    // Workers leave the node in hand and end before the nodes go away.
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

  void visit(DirNode& node) {
    if (full()) return;
    NodeState pending = NodeState::Pending;
    if (node.state.compare_exchange_strong(pending, NodeState::Claimed)) {
      walk_here(node);
      return;
    }
    wait_done(node);
    if (!node.listed) return;
    // Another route listed this directory first; this route may still come first
    // in the walk's order, and then it is walked here.
    if (node.duplicate) {
      walk_here(node);
      return;
    }
    // Linked directories are followed; seeing one twice would loop forever.
    if (!m_visited.insert(node.identity).second) return;
    for (auto& entry : node.entries) {
      if (full()) return;
      if (entry.child) {
        visit(*entry.child);
      } else if (entry.line) {
        m_matches.push_back({join_path(node.rel, entry.name), *entry.line});
      }
    }
  }

  // Lists and searches the node on the walk's own thread, as a walk without
  // workers would.
  void walk_here(DirNode& node) {
    UniqueFd fd(::open(node.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return;
    struct stat dir_stat {};
    if (::fstat(fd.get(), &dir_stat) != 0) return;
    const std::pair<dev_t, ino_t> identity{dir_stat.st_dev, dir_stat.st_ino};
    if (!m_visited.insert(identity).second) return;
    (void)claim_listing(identity);
    DIR* raw = ::fdopendir(fd.get());
    if (raw == nullptr) return;
    fd.release();
    std::unique_ptr<DIR, DirCloser> dir(raw);
    node.entries.clear();
    std::vector<DirNode*> children;
    list_entries(dir.get(), node, children);
    m_entries_here += node.entries.size();
    share(children);
    const int at = ::dirfd(dir.get());
    for (auto& entry : node.entries) {
      if (full()) return;
      if (entry.child) {
        visit(*entry.child);
      } else if (auto line = examine(at, node, entry, m_query, m_canonical_base, m_buffer)) {
        m_matches.push_back({join_path(node.rel, entry.name), *line});
      }
    }
  }

  // True when no route has listed the directory yet.
  bool claim_listing(const std::pair<dev_t, ino_t>& identity) {
    common::MutexLock lock(m_mutex);
    return m_listed.insert(identity).second;
  }

  // Offers the directories to the workers, the first one on top.
  void share(const std::vector<DirNode*>& children) {
    if (m_worker_count == 0 || children.empty()) return;
    // Small trees are walked on this thread alone: starting workers would cost more.
    if (m_workers.empty() && m_entries_here < kStartWorkersAfter) return;
    if (m_workers.empty()) {
      for (unsigned i = 0; i < m_worker_count; ++i) m_workers.emplace_back([this] { work(); });
    }
    push(children);
  }

  void push(const std::vector<DirNode*>& children) {
    std::size_t wake = 0;
    {
      common::MutexLock lock(m_mutex);
      for (auto it = children.rbegin(); it != children.rend(); ++it) m_stack.push_back(*it);
      wake = std::min(children.size(), m_idle);
    }
    for (std::size_t i = 0; i < wake; ++i) m_work.notify_one();
  }

  void wait_done(DirNode& node) {
    if (node.state.load(std::memory_order_acquire) == NodeState::Done) return;
    common::MutexLock lock(m_mutex);
    m_waiting_for = &node;
    m_done.wait(lock, [&] { return node.state.load(std::memory_order_acquire) == NodeState::Done; });
    m_waiting_for = nullptr;
  }

  void finish(DirNode& node) {
    bool wake = false;
    {
      common::MutexLock lock(m_mutex);
      node.state.store(NodeState::Done, std::memory_order_release);
      wake = m_waiting_for == &node;
    }
    if (wake) m_done.notify_one();
  }

  void work() {
    std::string buffer;
    std::vector<DirNode*> children;
    for (;;) {
      DirNode* node = nullptr;
      {
        common::MutexLock lock(m_mutex);
        ++m_idle;
        m_work.wait(lock, [&]() REQUIRES(m_mutex) { return m_stop.load() || !m_stack.empty(); });
        --m_idle;
        if (m_stop.load()) return;
        node = m_stack.back();
        m_stack.pop_back();
      }
      NodeState pending = NodeState::Pending;
      if (!node->state.compare_exchange_strong(pending, NodeState::Claimed)) continue;
      children.clear();
      if (!list_ahead(*node, buffer, children)) return;
      finish(*node);
    }
  }

  // Lists the node and examines its files; false when the walk ended meanwhile.
  bool list_ahead(DirNode& node, std::string& buffer, std::vector<DirNode*>& children) {
    UniqueFd fd(::open(node.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return true;
    struct stat dir_stat {};
    if (::fstat(fd.get(), &dir_stat) != 0) return true;
    node.identity = {dir_stat.st_dev, dir_stat.st_ino};
    if (!claim_listing(node.identity)) {
      node.duplicate = true;
      node.listed = true;
      return true;
    }
    DIR* raw = ::fdopendir(fd.get());
    if (raw == nullptr) return true;
    fd.release();
    std::unique_ptr<DIR, DirCloser> dir(raw);
    list_entries(dir.get(), node, children);
    push(children);
    const int at = ::dirfd(dir.get());
    for (auto& entry : node.entries) {
      if (m_stop.load(std::memory_order_relaxed)) return false;
      if (!entry.child) entry.line = examine(at, node, entry, m_query, m_canonical_base, buffer);
    }
    node.listed = true;
    return true;
  }

  const std::string m_base;
  const std::string_view m_query;
  const std::size_t m_maximum;
  const unsigned m_worker_count;
  std::string m_canonical_base;                 // set before any worker starts
  DirNode m_root;                               // owns every node through the entries
  std::set<std::pair<dev_t, ino_t>> m_visited;  // walk thread only
  std::vector<SearchMatch> m_matches;           // walk thread only
  std::string m_buffer;                         // walk thread only
  std::size_t m_entries_here = 0;               // walk thread only

  common::Mutex m_mutex;
  common::CondVar m_work;  // workers wait for directories
  common::CondVar m_done;  // the walk waits for the node it needs
  std::vector<DirNode*> m_stack GUARDED_BY(m_mutex);
  std::set<std::pair<dev_t, ino_t>> m_listed GUARDED_BY(m_mutex);
  std::size_t m_idle GUARDED_BY(m_mutex) = 0;
  DirNode* m_waiting_for GUARDED_BY(m_mutex) = nullptr;
  std::atomic<bool> m_stop{false};
  // Last, so the workers are joined before the nodes they use are destroyed.
  std::vector<std::jthread> m_workers;
};

}  // namespace

bool is_skipped_search_name(std::string_view name) {
  return std::find(kSkippedNames.begin(), kSkippedNames.end(), name) != kSkippedNames.end();
}

unsigned SearchOptions::default_search_readers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, 8u);
}

std::vector<SearchMatch> search_tree(const std::string& base, std::string_view query, std::size_t maximum,
                                     const SearchOptions& options) {
  SearchWalk walk(base, query, maximum, options.readers);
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
  for (auto& match : search_tree(base, *query, maximum)) {
    matches.push_back(common::json{{"line", match.line}, {"path", std::move(match.path)}});
  }
  return common::json{{"matches", std::move(matches)}};
}

}  // namespace velmora::control
