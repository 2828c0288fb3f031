// Temporary stand-ins until the terminal manager lands.
#include "terminal/internal/session_core.hpp"
#include "terminal/terminal.hpp"

namespace velmora::terminal {
using common::AppError;
using common::Result;
namespace {
// Builds the kPtyError failure with the message "Not available yet."; every function in this file
// that returns a Result returns this failure.
std::unexpected<AppError> not_ready() { return common::fail(common::codes::kPtyError, "Not available yet."); }
}  // namespace

// Replaces `out` with a new object, so earlier contents are dropped; ordered_json keeps the keys
// in insertion order. An empty pid or exit_code is written as JSON null, not left out: for
// example, no pid and exit code 0 give "pid":null and "exitCode":0.
void to_json(common::ordered_json& out, const TerminalInfo& info) {
  out = common::ordered_json::object();
  out["id"] = info.id;
  out["title"] = info.title;
  out["cwd"] = info.cwd;
  out["shell"] = info.shell;
  out["pid"] = info.pid ? common::ordered_json(*info.pid) : common::ordered_json(nullptr);
  out["running"] = info.running;
  out["createdAt"] = info.created_at;
  out["exitCode"] = info.exit_code ? common::ordered_json(*info.exit_code) : common::ordered_json(nullptr);
}
common::ordered_json terminal_info_to_json(const TerminalInfo& info) { common::ordered_json j; to_json(j, info); return j; }
// Elements follow the vector's order, and an empty list gives [].
common::ordered_json terminal_list_to_json(const std::vector<TerminalInfo>& list) {
  auto j = common::ordered_json::array();
  for (const auto& i : list) j.push_back(terminal_info_to_json(i));
  return j;
}
CreateTerminalRequest create_terminal_request_from_json(const common::json&) { return {}; }
void to_json(common::ordered_json& out, const TerminalSnapshot& s) {
  out = common::ordered_json::object();
  // info is nested through terminal_info_to_json, so its key order matches a top-level
  // TerminalInfo.
  out["info"] = terminal_info_to_json(s.info);
  out["output"] = s.output;
  out["seq"] = s.seq;
}
common::ordered_json terminal_snapshot_to_json(const TerminalSnapshot& s) { common::ordered_json j; to_json(j, s); return j; }
void to_json(common::ordered_json& out, const WriteResult& r) {
  out = common::ordered_json::object();
  out["written"] = r.written;
  // null when no command is held for confirmation.
  out["confirmation"] = r.confirmation ? common::ordered_json(*r.confirmation) : common::ordered_json(nullptr);
}
common::ordered_json write_result_to_json(const WriteResult& r) { common::ordered_json j; to_json(j, r); return j; }

// Takes ownership of the core; the accessors below dereference m_core without a check, so `core`
// must not be null.
TerminalSession::TerminalSession(std::unique_ptr<internal::SessionCore> core) : m_core(std::move(core)) {}
// Defined here rather than in the header so that unique_ptr's deleter sees the complete
// SessionCore type; the same holds for ReaderJoiner in the manager's destructor.
TerminalSession::~TerminalSession() = default;
const std::string& TerminalSession::id() const { return m_core->id; }
const std::string& TerminalSession::title() const { return m_core->title; }
const std::string& TerminalSession::shell() const { return m_core->shell; }
const std::string& TerminalSession::integration_dir() const { return m_core->integration_dir; }
std::uint64_t TerminalSession::created_at() const { return 0; }
bool TerminalSession::running() const { return false; }
std::string TerminalSession::cwd() const { return {}; }
void TerminalSession::set_cwd(std::string) {}
std::optional<std::int32_t> TerminalSession::exit_code() const { return std::nullopt; }
std::optional<std::uint32_t> TerminalSession::pid() const { return std::nullopt; }
OutputSince TerminalSession::output_since(std::uint64_t) const { return {}; }
OutputWait TerminalSession::wait_for_output(std::uint64_t, std::chrono::milliseconds) const { return OutputWait::kEnded; }

TerminalManager::~TerminalManager() = default;
void TerminalManager::install_sink(TerminalEventSink sink) { std::lock_guard l(m_sink_mutex); m_sink = std::move(sink); }
// The copy is taken under the lock, so the caller can invoke it without holding m_sink_mutex.
TerminalEventSink TerminalManager::sink_copy() const { std::lock_guard l(m_sink_mutex); return m_sink; }
// The sink runs while the lock is held, so deliveries through this method never overlap, and a
// slow sink delays install_sink and sink_copy. With no sink installed, the event is dropped.
void TerminalManager::raise_event(const TerminalEvent& e) const { std::lock_guard l(m_sink_mutex); if (m_sink) m_sink(e); }
std::shared_ptr<TerminalSession> TerminalManager::lookup(std::string_view) const { return nullptr; }
bool TerminalManager::contains(std::string_view) const { return false; }
bool TerminalManager::insert(std::shared_ptr<TerminalSession>) { return false; }
void TerminalManager::remove(const std::shared_ptr<TerminalSession>&) {}
std::vector<TerminalInfo> TerminalManager::describe_all() const { return {}; }
std::vector<std::shared_ptr<TerminalSession>> TerminalManager::take_all() { return {}; }

Result<std::string> resolve_shell(std::optional<std::string_view>) { return not_ready(); }
Result<TerminalInfo> create_terminal(TerminalManager&, const CreateTerminalRequest&) { return not_ready(); }
Result<std::shared_ptr<TerminalSession>> find_terminal(const TerminalManager&, std::string_view) { return not_ready(); }
std::vector<TerminalInfo> list_terminals(const TerminalManager&) { return {}; }
TerminalInfo describe_terminal(const TerminalSession&) { return {}; }
Result<TerminalSnapshot> snapshot_terminal(const TerminalManager&, std::string_view) { return not_ready(); }
Result<OutputSince> read_terminal_output(const TerminalManager&, std::string_view, std::uint64_t) { return not_ready(); }
Result<void> resize_terminal(const TerminalManager&, std::string_view, std::uint16_t, std::uint16_t) { return not_ready(); }
Result<void> close_terminal(TerminalManager&, std::string_view, CloseMode) { return not_ready(); }
Result<TerminalInfo> restart_terminal(TerminalManager&, std::string_view) { return not_ready(); }
void shutdown_terminal(TerminalSession&) {}
void shutdown_all_terminals(TerminalManager&) {}
Result<WriteResult> write_terminal(const TerminalManager&, std::string_view, std::string_view) { return not_ready(); }
Result<void> confirm_terminal_command(const TerminalManager&, std::string_view, ConfirmAnswer) { return not_ready(); }
Result<void> write_pty(const TerminalSession&, std::string_view) { return not_ready(); }
bool is_dangerous_command(std::string_view) { return false; }
bool dangerous_rm(std::string_view) { return false; }
bool dangerous_windows_delete(std::string_view) { return false; }
std::string replace_char(std::string_view text, char32_t, std::string_view) { return std::string(text); }
}  // namespace velmora::terminal
