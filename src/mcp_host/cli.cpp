// The command-line client: word forms to a tool call, one connection,
// "initialize" then "tools/call", and the tool's text on standard output.
#include "mcp_host/cli.hpp"

#include <fcntl.h>

#include <cstdio>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "mcp_host/internal/line_reader.hpp"
#include "mcp_host/internal/tcp_probe.hpp"
#include "mcp_host/mcp_host.hpp"
#include "platform/socket_address.hpp"

namespace velmora::mcp_host {
namespace {

using common::json;

// How many words follow the fixed ones.
enum class Tail { kNone, kOne, kOneOrMore };

using BuildArguments = json (*)(std::span<const std::string> tail);

// One accepted command shape: the fixed words, how many words may follow, the tool to call, and
// the function that builds its arguments from the words that follow.
struct WordForm {
  std::vector<std::string_view> words;
  Tail tail;
  std::string_view tool;
  BuildArguments arguments;
};

json no_arguments(std::span<const std::string>) { return json::object(); }
json default_workspace_name(std::span<const std::string>) { return json{{"name", "Terminal"}}; }
// Only the Tail::kOne form uses this, so tail holds exactly one word.
json workspace_name(std::span<const std::string> tail) { return json{{"name", tail.front()}}; }

// Words are joined by single spaces, so ["ls", "-la"] becomes "ls -la" and any quoting the shell
// removed is not restored.
json command_of_words(std::span<const std::string> tail) {
  std::string command;
  for (const auto& word : tail) {
    if (!command.empty()) command += ' ';
    command += word;
  }
  return json{{"command", std::move(command)}};
}

// Tried in order, and the first match wins. The two "workspace create" forms differ only in their
// tail: "workspace create" names the workspace "Terminal", while "workspace create dev" names it
// "dev".
const WordForm kWordForms[] = {
    {{"status"}, Tail::kNone, "velmora_app_status", no_arguments},
    {{"diagnostics"}, Tail::kNone, "velmora_diagnostics", no_arguments},
    {{"ai", "list"}, Tail::kNone, "velmora_ai_sessions", no_arguments},
    {{"mcp", "status"}, Tail::kNone, "velmora_mcp_status", no_arguments},
    {{"mcp", "start"}, Tail::kNone, "velmora_mcp_start", no_arguments},
    {{"mcp", "stop"}, Tail::kNone, "velmora_mcp_stop", no_arguments},
    {{"git", "status"}, Tail::kNone, "velmora_git_status", no_arguments},
    {{"project", "detect"}, Tail::kNone, "velmora_project_detect", no_arguments},
    {{"terminal", "list"}, Tail::kNone, "velmora_process_list", no_arguments},
    {{"workspace", "list"}, Tail::kNone, "velmora_workspace_list", no_arguments},
    {{"workspace", "create"}, Tail::kNone, "velmora_workspace_create", default_workspace_name},
    {{"workspace", "create"}, Tail::kOne, "velmora_workspace_create", workspace_name},
    {{"exec"}, Tail::kOneOrMore, "velmora_execute", command_of_words},
};

// The words left after the fixed ones must fit the tail before the fixed words are compared. For
// example, ["exec"] leaves 0 words and fails kOneOrMore.
bool matches(const WordForm& form, const std::vector<std::string>& words) {
  const std::size_t fixed = form.words.size();
  if (words.size() < fixed) return false;
  const std::size_t rest = words.size() - fixed;
  const bool count_fits = form.tail == Tail::kNone ? rest == 0 : form.tail == Tail::kOne ? rest == 1 : rest >= 1;
  if (!count_fits) return false;
  for (std::size_t i = 0; i < fixed; ++i) {
    if (words[i] != form.words[i]) return false;
  }
  return true;
}

const WordForm* find_word_form(const std::vector<std::string>& words) {
  for (const auto& form : kWordForms) {
    if (matches(form, words)) return &form;
  }
  return nullptr;
}

// Flushed at once, because the caller returns an exit code right after.
void report(std::string_view text) {
  fmt::print(stderr, "{}\n", text);
  std::fflush(stderr);
}

// One connection to the instance: writes on a duplicate, reads buffered on the first.
struct Connection {
  common::UniqueFd socket;
  common::UniqueFd writer;
  // Buffers reads from the descriptor that socket owns; writes go through writer instead.
  internal::LineReader reader;
};

// The reply's "result" (null when absent), or the failure of the exchange; only
// its message is shown.
common::Result<json> cli_round_trip(Connection& connection, int id, std::string_view method, json params) {
  using namespace common::codes;
  const json request{{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
  VELMORA_TRY(platform::send_all(connection.writer.get(), common::to_compact(request) + "\n"));
  std::string line;
  // A line the reader reports as too long still goes on to the UTF-8 check and the parse.
  switch (connection.reader.next(line)) {
    case internal::LineReader::Status::kEnd:
      return common::fail(kServerUnavailable, "MCP closed the connection");
    case internal::LineReader::Status::kError:
      return common::fail_from_errno(kNetworkUnavailable);
    case internal::LineReader::Status::kTooLong:
    case internal::LineReader::Status::kLine:
      break;
  }
  // Checked before parsing, so text that is not UTF-8 is reported with its own message.
  if (!common::is_valid_utf8(line)) return common::fail(kUnexpectedResponse, "stream did not contain valid UTF-8");
  json reply;
  try {
    reply = json::parse(common::trim_view(line));
  } catch (const json::exception& error) {
    return common::fail(kUnexpectedResponse, error.what());
  }
  // A reply that is not an object counts as a null result, not as a failure.
  if (!reply.is_object()) return json(nullptr);
  if (const auto error = reply.find("error"); error != reply.end()) {
    // The whole "error" value, in compact form, becomes the message shown to the user.
    return common::fail(kCommandFailed, common::to_compact(*error));
  }
  const auto result = reply.find("result");
  return result == reply.end() ? json(nullptr) : *result;
}

// Invalid UTF-8 is replaced rather than thrown on, so printing the result cannot fail.
std::string to_pretty_json(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }

// Only the text of the first content item is read; it is empty when that item is absent or not a
// string.
std::string tool_text(const json& result) {
  static const json::json_pointer kTextPath("/content/0/text");
  if (!result.is_object() || !result.contains(kTextPath)) return {};
  const json& text = result.at(kTextPath);
  return text.is_string() ? text.get<std::string>() : std::string();
}

// A refusal or a failed tool is printed like any reply but must not look like success to a script.
bool tool_failed(const json& result, const std::optional<json>& tool_result) {
  if (result.is_object()) {
    const auto is_error = result.find("isError");
    if (is_error != result.end() && is_error->is_boolean() && is_error->get<bool>()) return true;
  }
  if (!tool_result || !tool_result->is_object()) return false;
  const auto success = tool_result->find("success");
  return success != tool_result->end() && success->is_boolean() && !success->get<bool>();
}

bool all_valid_utf8(const std::vector<std::string>& words) {
  for (const auto& word : words) {
    if (!common::is_valid_utf8(word)) return false;
  }
  return true;
}

}  // namespace

// Returns 2 when the words match no form, 1 on any failure, including a failed tool, and 0
// otherwise.
int run_cli_command(const std::vector<std::string>& words, std::string_view usage) {
  const WordForm* form = find_word_form(words);
  if (!form) {
    report(usage);
    return 2;
  }
  // JSON text cannot carry them, and a replaced byte would run a different command.
  if (!all_valid_utf8(words)) {
    report("velmora: arguments must be valid UTF-8");
    return 1;
  }
  const auto address = platform::parse_socket_address(kMcpListenAddress);
  if (!address) {
    report(fmt::format("invalid MCP address {}", kMcpListenAddress));
    return 1;
  }
  auto socket = internal::connect_within(*address, internal::kProbeTimeout);
  if (!socket) {
    report(fmt::format("Velmora is not listening on {}. Start the desktop or velmora --headless.", kMcpListenAddress));
    return 1;
  }
  // A close-on-exec duplicate gives writes a descriptor of their own, separate from the one the
  // reader buffers.
  common::UniqueFd writer(::fcntl(socket->get(), F_DUPFD_CLOEXEC, 0));
  if (!writer) {
    report(common::last_system_error_text());
    return 1;
  }
  // Read before socket is moved into the connection; the reader keeps this descriptor, which
  // connection.socket then owns.
  const int reading_fd = socket->get();
  Connection connection{std::move(*socket), std::move(writer), internal::LineReader(reading_fd)};

  const json client_info{{"name", "velmora"}, {"version", "0.1.0"}};
  // Ids 1 and 2 are fixed: each exchange sends one request and reads the next line as its reply.
  if (auto initialized = cli_round_trip(connection, 1, "initialize",
                                        json{{"clientInfo", client_info}, {"protocolVersion", "2024-11-05"}});
      !initialized) {
    report(initialized.error().message);
    return 1;
  }
  // The builder gets only the words after the fixed ones; for "exec ls -la" that is ["ls", "-la"].
  json arguments = form->arguments(std::span<const std::string>(words).subspan(form->words.size()));
  const auto result =
      cli_round_trip(connection, 2, "tools/call", json{{"arguments", std::move(arguments)}, {"name", form->tool}});
  if (!result) {
    report(result.error().message);
    return 1;
  }

  const std::string text = tool_text(*result);
  std::optional<json> tool_result;
  try {
    // Text that is not JSON, including empty text, leaves tool_result empty, and the raw text is
    // printed instead.
    tool_result = json::parse(text);
  } catch (const json::exception&) {
  }
  fmt::print("{}\n", tool_result ? to_pretty_json(*tool_result) : text);
  std::fflush(stdout);
  // The reply is printed even on failure, but the exit code still tells a script that the tool
  // failed.
  return tool_failed(*result, tool_result) ? 1 : 0;
}

}  // namespace velmora::mcp_host
