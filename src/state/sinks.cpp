// The two desktop sinks and the saved-workspace update of a directory change.
#include <utility>
#include <variant>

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

void update_workspace_cwd(storage::Storage& storage, std::string_view id, std::string_view cwd) {
  storage.with_settings([&](storage::Settings& settings) {
    for (auto& workspace : settings.workspaces) {
      if (workspace.id != id) continue;
      if (workspace.cwd == cwd) return;
      workspace.cwd = std::string(cwd);
      (void)storage::save_settings(storage, settings);
      return;
    }
  });
}

terminal::TerminalEventSink desktop_terminal_sink(EventPoster post, std::shared_ptr<storage::Storage> storage,
                                                  OutputPoster post_output) {
  return [post = std::move(post), storage = std::move(storage),
          post_output = std::move(post_output)](const terminal::TerminalEvent& event) {
    if (const auto* output = std::get_if<terminal::OutputEvent>(&event); output != nullptr && post_output) {
      post_output(*output);
      return;
    }
    if (const auto* cwd = std::get_if<terminal::CwdEvent>(&event)) {
      update_workspace_cwd(*storage, cwd->id, cwd->cwd);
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
