// JSON forms of the terminal records.
#include "terminal/terminal.hpp"

namespace velmora::terminal {
namespace {

// An empty optional becomes JSON null, so its key is still written rather than left out.
template <typename T>
common::ordered_json optional_value(const std::optional<T>& value) {
  return value ? common::ordered_json(*value) : common::ordered_json(nullptr);
}

}  // namespace

void to_json(common::ordered_json& out, const TerminalInfo& info) {
  // Assigning a fresh object drops whatever out held before, so no keys from an earlier value
  // survive.
  out = common::ordered_json::object();
  out["id"] = info.id;
  out["title"] = info.title;
  out["cwd"] = info.cwd;
  out["shell"] = info.shell;
  out["pid"] = optional_value(info.pid);
  out["running"] = info.running;
  out["createdAt"] = info.created_at;
  out["exitCode"] = optional_value(info.exit_code);
}

// Used by both the list and the snapshot forms, so every terminal record carries the same keys.
common::ordered_json terminal_info_to_json(const TerminalInfo& info) {
  common::ordered_json out;
  to_json(out, info);
  return out;
}

common::ordered_json terminal_list_to_json(const std::vector<TerminalInfo>& list) {
  auto out = common::ordered_json::array();
  for (const auto& info : list) out.push_back(terminal_info_to_json(info));
  return out;
}

// The snapshot nests a full info object beside the output text and its seq.
void to_json(common::ordered_json& out, const TerminalSnapshot& snapshot) {
  out = common::ordered_json::object();
  out["info"] = terminal_info_to_json(snapshot.info);
  out["output"] = snapshot.output;
  out["seq"] = snapshot.seq;
}

common::ordered_json terminal_snapshot_to_json(const TerminalSnapshot& snapshot) {
  common::ordered_json out;
  to_json(out, snapshot);
  return out;
}

void to_json(common::ordered_json& out, const WriteResult& result) {
  out = common::ordered_json::object();
  out["written"] = result.written;
  // Null when no confirmation was produced; written is always present.
  out["confirmation"] = optional_value(result.confirmation);
}

common::ordered_json write_result_to_json(const WriteResult& result) {
  common::ordered_json out;
  to_json(out, result);
  return out;
}

}  // namespace velmora::terminal
