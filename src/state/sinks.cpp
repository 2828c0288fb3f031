// The two desktop sinks and the saved-workspace update of a directory change.
#include <algorithm>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "common/mutex.hpp"
#include "state/state.hpp"

namespace velmora::state {
namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

common::ordered_json terminal_event_json(const terminal::TerminalEvent& event) {
  return std::visit(
      Overloaded{
          [](const terminal::OutputEvent& e) {
            return common::ordered_json{{"type", "output"}, {"id", e.id}, {"seq", e.seq}, {"data", e.data}};
          },
          [](const terminal::CwdEvent& e) {
            return common::ordered_json{{"type", "cwd"}, {"id", e.id}, {"cwd", e.cwd}};
          },
          [](const terminal::ConfirmEvent& e) {
            return common::ordered_json{{"type", "confirm"}, {"id", e.id}, {"command", e.command}};
          },
          [](const terminal::ExitEvent& e) {
            common::ordered_json out{{"type", "exit"}, {"id", e.id}, {"code", nullptr}};
            if (e.code) out["code"] = *e.code;
            return out;
          },
      },
      event);
}

common::ordered_json control_event_json(const control::ControlEvent& event) {
  namespace ce = control::control_events;
  return std::visit(
      Overloaded{
          [](const ce::Workspace& e) {
            return common::ordered_json{
                {"type", "workspace"}, {"info", terminal::terminal_info_to_json(e.info)}, {"focus", e.focus}};
          },
          [](const ce::Confirm& e) {
            return common::ordered_json{
                {"type", "confirm"},        {"id", e.id},           {"client", e.client}, {"action", e.action},
                {"workspace", e.workspace}, {"command", e.command}, {"risk", e.risk}};
          },
          [](const ce::Activity& e) {
            return common::ordered_json{{"type", "activity"},
                                        {"entry", control::activity_record_ordered_json(e.entry)}};
          },
          [](const ce::Status&) {
            return common::ordered_json{{"type", "status"}};
          },
      },
      event);
}

namespace {

// Saves the changes in order (the last one of a terminal wins) with one write
// at most. A failed save is dropped.
void save_workspace_cwds(storage::Storage& storage, const std::vector<terminal::CwdEvent>& changes) {
  storage.with_settings([&](storage::Settings& settings) {
    bool changed = false;
    for (const auto& change : changes) {
      const auto workspace = std::find_if(settings.workspaces.begin(), settings.workspaces.end(),
                                          [&](const auto& saved) { return saved.id == change.id; });
      if (workspace == settings.workspaces.end() || workspace->cwd == change.cwd) continue;
      workspace->cwd = change.cwd;
      changed = true;
    }
    if (changed) (void)storage::save_settings(storage, settings);
  });
}

// Saves a sink's working-directory changes on a thread of its own, so that a
// terminal's reader never waits for a flushed write, and posts each change
// once it is saved. Its thread starts with the first change; destroying the
// saver saves and posts what is queued, then joins it.
class CwdSaver {
 public:
  CwdSaver(std::shared_ptr<storage::Storage> storage, EventPoster post);
  ~CwdSaver();
  CwdSaver(const CwdSaver&) = delete;
  CwdSaver& operator=(const CwdSaver&) = delete;

  void add(terminal::CwdEvent change);
  // Returns once every change added before the call is saved and posted.
  void wait_for_queued();
  [[nodiscard]] const storage::Storage& storage() const { return *m_storage; }

 private:
  void run();

  const std::shared_ptr<storage::Storage> m_storage;
  const EventPoster m_post;
  common::Mutex m_mutex;
  common::CondVar m_changed;
  std::vector<terminal::CwdEvent> m_queue GUARDED_BY(m_mutex);
  std::uint64_t m_added GUARDED_BY(m_mutex) = 0;
  std::uint64_t m_done GUARDED_BY(m_mutex) = 0;
  bool m_stopping GUARDED_BY(m_mutex) = false;
  std::thread m_thread GUARDED_BY(m_mutex);
};

// Every live saver, so that a directory set by a command is saved after the
// changes queued before it, which would otherwise overwrite it. Never
// destroyed: a saver may go during the process's exit.
struct Savers {
  common::Mutex mutex;
  std::vector<CwdSaver*> list GUARDED_BY(mutex);
};

Savers& savers() {
  static auto* all = new Savers;
  return *all;
}

CwdSaver::CwdSaver(std::shared_ptr<storage::Storage> storage, EventPoster post)
    : m_storage(std::move(storage)), m_post(std::move(post)) {
  Savers& all = savers();
  common::MutexLock lock(all.mutex);
  all.list.push_back(this);
}

CwdSaver::~CwdSaver() {
  {
    Savers& all = savers();
    common::MutexLock lock(all.mutex);
    std::erase(all.list, this);
  }
  std::thread thread;
  {
    common::MutexLock lock(m_mutex);
    m_stopping = true;
    thread = std::move(m_thread);
    m_changed.notify_all();
  }
  if (thread.joinable()) thread.join();
}

void CwdSaver::add(terminal::CwdEvent change) {
  common::MutexLock lock(m_mutex);
  m_queue.push_back(std::move(change));
  ++m_added;
  if (!m_thread.joinable()) m_thread = std::thread(&CwdSaver::run, this);
  m_changed.notify_all();
}

void CwdSaver::wait_for_queued() {
  common::MutexLock lock(m_mutex);
  const std::uint64_t target = m_added;
  m_changed.wait(lock, [&]() REQUIRES(m_mutex) { return m_done >= target; });
}

void CwdSaver::run() {
  for (;;) {
    std::vector<terminal::CwdEvent> changes;
    {
      common::MutexLock lock(m_mutex);
      m_changed.wait(lock, [&]() REQUIRES(m_mutex) { return !m_queue.empty() || m_stopping; });
      if (m_queue.empty()) return;
      changes.swap(m_queue);
    }
    save_workspace_cwds(*m_storage, changes);
    for (const auto& change : changes) {
      m_post(kTerminalEventName, common::to_compact(terminal_event_json(change)));
    }
    common::MutexLock lock(m_mutex);
    m_done += changes.size();
    m_changed.notify_all();
  }
}

}  // namespace

void update_workspace_cwd(storage::Storage& storage, std::string_view id, std::string_view cwd) {
  {
    Savers& all = savers();
    common::MutexLock lock(all.mutex);
    for (CwdSaver* saver : all.list) {
      if (&saver->storage() == &storage) saver->wait_for_queued();
    }
  }
  save_workspace_cwds(storage, {terminal::CwdEvent{std::string(id), std::string(cwd)}});
}

terminal::TerminalEventSink desktop_terminal_sink(EventPoster post, std::shared_ptr<storage::Storage> storage,
                                                  OutputPoster post_output) {
  auto saver = std::make_shared<CwdSaver>(std::move(storage), post);
  return [post = std::move(post), saver = std::move(saver),
          post_output = std::move(post_output)](const terminal::TerminalEvent& event) {
    if (const auto* output = std::get_if<terminal::OutputEvent>(&event); output != nullptr && post_output) {
      post_output(*output);
      return;
    }
    if (const auto* cwd = std::get_if<terminal::CwdEvent>(&event)) {
      saver->add(*cwd);
      return;
    }
    post(kTerminalEventName, common::to_compact(terminal_event_json(event)));
  };
}

control::ControlEventSink desktop_control_sink(EventPoster post) {
  return [post = std::move(post)](const control::ControlEvent& event) {
    post(kControlEventName, common::to_compact(control_event_json(event)));
  };
}

}  // namespace velmora::state
