// Shell resolution and the creation of a terminal session.
#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "common/ids.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "common/withheld_env.hpp"
#include "platform/data_dir.hpp"
#include "platform/login_shell.hpp"
#include "platform/private_runtime_dir.hpp"
#include "terminal/internal/integration.hpp"
#include "terminal/internal/pty.hpp"
#include "terminal/internal/reader.hpp"
#include "terminal/internal/session_core.hpp"
#include "terminal/terminal.hpp"

namespace velmora::terminal {

using common::Result;
namespace codes = common::codes;
namespace fs = std::filesystem;

namespace internal {
// Used only when the final insert loses an id race, to tear down a session whose shell and reader
// are already running.
void stop_session(TerminalSession& session);
}

namespace {

// Tried in this order only after the preferred shell, SHELL and COMSPEC, and the first that is a
// regular file wins.
constexpr std::string_view kFallbackShells[] = {"/bin/zsh", "/bin/bash", "/bin/sh"};
// The terminal starts at 24 rows by 80 columns and is sized before the shell is spawned on it.
constexpr std::uint16_t kInitialRows = 24;
constexpr std::uint16_t kInitialCols = 80;

// stat follows links, so a link to a regular file passes; an empty path is rejected before any
// system call, and executability is not checked.
bool is_regular_file(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_directory(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Set and not blank, taken as it stands.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  // Blankness is tested on a trimmed view, so "   " yields nullopt while " /bin/zsh " is returned
  // with its spaces.
  if (value == nullptr || common::trim_view(value).empty()) return std::nullopt;
  return std::string(value);
}

// Falls through platform home, then a non-blank USERPROFILE, then HOME, and "/" only when all
// three are absent.
std::string home_directory() {
  if (auto home = platform::home_dir()) return home->string();
  if (auto profile = env_value("USERPROFILE")) return *profile;
  if (const char* home = std::getenv("HOME")) return home;
  return "/";
}

// "~" is the home directory, "~/" or "~\" the home directory joined with the rest.
std::string expand_home(const std::string& requested) {
  // With home /home/a, "~/src" becomes /home/a/src; "~user" and a bare path are returned
  // unchanged.
  if (requested == "~") return home_directory();
  if (requested.starts_with("~/") || requested.starts_with("~\\")) {
    return (fs::path(home_directory()) / requested.substr(2)).string();
  }
  return requested;
}

// A requested directory that is blank or missing is not an error: it silently falls back to home,
// then to the system temp dir, and fails only when neither exists, naming the temp dir.
Result<std::string> choose_start_directory(const std::optional<std::string>& requested) {
  if (requested) {
    const std::string trimmed = common::trim(*requested);
    if (!trimmed.empty()) {
      std::string candidate = expand_home(trimmed);
      if (is_directory(candidate)) return candidate;
    }
  }
  std::string chosen = home_directory();
  if (!is_directory(chosen)) chosen = platform::system_temp_dir().string();
  if (!is_directory(chosen)) {
    return common::fail(codes::kTerminalStartFailed, "Working directory does not exist: " + chosen);
  }
  return chosen;
}

// The start directory made absolute and free of links, for the fallback of real_cwd.
std::string absolute_directory(const std::string& directory) {
  // canonical needs the path to exist; failing that, absolute joins it to this process's working
  // directory lexically, and the input is returned unchanged if both fail.
  std::error_code error;
  fs::path canonical = fs::canonical(directory, error);
  if (!error) return canonical.string();
  fs::path absolute = fs::absolute(directory, error);
  return error ? directory : absolute.string();
}

// A non-blank requested id is kept untrimmed; a blank or absent one gets a generated id with the
// "ws_" prefix.
std::string choose_id(const std::optional<std::string>& requested) {
  if (requested && !common::trim_view(*requested).empty()) return *requested;
  return common::generate_id("ws_");
}

std::vector<std::string> without_withheld(std::vector<std::string> environment) {
  std::erase_if(environment, [](const std::string& entry) {
    // The name is the text before the first '='; an entry with no '=' is tested whole, since find
    // gives npos and substr takes everything.
    return common::is_withheld_variable(std::string_view(entry).substr(0, entry.find('=')));
  });
  return environment;
}

std::unexpected<common::AppError> duplicate_id() {
  return common::fail(codes::kTerminalStartFailed, "A workspace with that id already exists.");
}

}  // namespace

// A preferred shell that is not a regular file is not an error: resolution falls through to SHELL,
// COMSPEC and the fallbacks, failing only when none is a regular file.
Result<std::string> resolve_shell(std::optional<std::string_view> preferred) {
  std::vector<std::string> candidates;
  if (preferred) {
    std::string trimmed = common::trim(*preferred);
    if (!trimmed.empty()) candidates.push_back(std::move(trimmed));
  }
  if (auto shell = env_value("SHELL")) candidates.push_back(*shell);
  if (auto comspec = env_value("COMSPEC")) candidates.push_back(*comspec);
  for (const auto fallback : kFallbackShells) candidates.emplace_back(fallback);
  for (const auto& candidate : candidates) {
    if (is_regular_file(candidate)) return candidate;
  }
  return common::fail(codes::kShellUnavailable, "No usable shell was found on this system.");
}

Result<std::string> start_directory_for(const std::optional<std::string>& requested) {
  return choose_start_directory(requested);
}

Result<TerminalInfo> create_terminal(TerminalManager& manager, const CreateTerminalRequest& request) {
  VELMORA_TRY_ASSIGN(shell,
                     resolve_shell(request.shell ? std::optional<std::string_view>(*request.shell) : std::nullopt));
  VELMORA_TRY_ASSIGN(cwd, choose_start_directory(request.cwd));
  const std::string id = choose_id(request.id);
  // An early check so that a known duplicate fails before any directory, pty or process exists;
  // insert below is the check that decides a race.
  if (manager.contains(id)) return duplicate_id();
  const std::string title = request.title.value_or("Terminal");

  // Shell integration: arguments, start-up files, ZDOTDIR or ENV.
  const internal::ShellKind kind = internal::shell_kind(shell);
  std::vector<internal::IntegrationFile> files = internal::integration_files(kind);
  // The caller's current ENV value is handed to posix_env_file so that file joins the others
  // written into the integration directory.
  if (internal::uses_env_file(kind)) files.push_back(internal::posix_env_file(env_value("ENV")));
  // Any failure up to here returns before a pty is opened or a process started.
  VELMORA_TRY_ASSIGN(integration_dir, internal::prepare_integration_dir(id, files));

  // PWD names the start directory: a shell that finds it naming another (this
  // process's own) works its directory out itself, and zsh does so by stepping
  // up through the parents with chdir(".."), so /proc shows a parent meanwhile.
  const std::string start_directory = absolute_directory(cwd);
  // SHELL is set to the login shell, not to the resolved shell being spawned.
  std::vector<std::string> overrides = {
      "SHELL=" + platform::login_shell(), "TERM=xterm-256color", "COLORTERM=truecolor", "VELMORA=1", "VELMORA_WS=" + id,
      "PWD=" + start_directory,
  };
  if (internal::uses_zdotdir(kind)) overrides.push_back("ZDOTDIR=" + integration_dir);
  if (internal::uses_env_file(kind)) overrides.push_back("ENV=" + integration_dir + "/shrc");
  // The spawn directory is the chosen path while PWD carries its canonical form; withheld
  // variables are removed after the overrides are applied.
  internal::SpawnSpec spec{shell, internal::shell_arguments(kind, integration_dir), cwd,
                           without_withheld(internal::environment_with(overrides))};

  auto pty = internal::open_pty(kInitialRows, kInitialCols);
  if (!pty) return common::fail(codes::kPtyError, "Could not open a terminal: " + pty.error().message);
  auto pid = internal::spawn_on_pty(spec, pty->slave.get());
  if (!pid) return common::fail(codes::kTerminalStartFailed, "Could not start the shell: " + pid.error().message);
  // Once the child holds the slave, the parent drops its copy so only the shell keeps that end
  // open.
  pty->slave.reset();

  auto core = std::make_unique<internal::SessionCore>();
  {
    common::MutexLock lock(core->child_mutex);  // not shared yet: taken for the analysis only
    core->child.pid = *pid;
  }
  // From here on a failure must not leave the shell behind.
  const auto abandon_child = [&] {
    ::kill(*pid, SIGKILL);
    internal::reap(*pid);
  };
  // The reader gets its own close-on-exec duplicate of the master, independent of core->master.
  const int reader_fd = ::fcntl(pty->master.get(), F_DUPFD_CLOEXEC, 0);
  if (reader_fd < 0) {
    const std::string reason = common::last_system_error_text();
    abandon_child();
    return common::fail(codes::kPtyError, "Could not read the terminal: " + reason);
  }
  // Wrapped only after the check, so each later early return closes it.
  common::UniqueFd reader_end(reader_fd);
  // The writer, eventfd and stop duplicate are chained: each is made only if the previous
  // succeeded, so one check covers all three; if eventfd fails, stop_fd and stop_reader_fd are
  // both -1 and only the writer is closed.
  const int writer_fd = ::fcntl(pty->master.get(), F_DUPFD_CLOEXEC, 0);
  const int stop_fd = writer_fd < 0 ? -1 : ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const int stop_reader_fd = stop_fd < 0 ? -1 : ::fcntl(stop_fd, F_DUPFD_CLOEXEC, 0);
  if (stop_reader_fd < 0) {
    const std::string reason = common::last_system_error_text();
    if (writer_fd >= 0) ::close(writer_fd);
    if (stop_fd >= 0) ::close(stop_fd);
    abandon_child();
    return common::fail(codes::kPtyError, "Could not write to the terminal: " + reason);
  }
  common::UniqueFd stop_read(stop_reader_fd);

  core->id = id;
  {
    common::MutexLock lock(core->title_mutex);
    core->title = title;
  }
  core->shell = shell;
  core->integration_dir = integration_dir;
  core->created_at = common::unix_now();
  core->start_directory = start_directory;
  {
    // Not shared yet: taken for the analysis only.
    common::MutexLock cwd_lock(core->cwd_mutex);
    common::MutexLock master_lock(core->master_mutex);
    common::MutexLock writer_lock(core->writer_mutex);
    // Locks are taken cwd, master, writer.
    core->cwd = cwd;
    core->master = std::move(pty->master);
    core->writer.reset(writer_fd);
  }
  // The core keeps the original eventfd to signal a stop, while the reader owns the duplicate in
  // stop_read.
  core->reader_stop.reset(stop_fd);
  auto session = std::make_shared<TerminalSession>(std::move(core));

  // The reader keeps the sink it was given for its whole life.
  TerminalEventSink sink = manager.sink_copy();
  {
    // Held while it starts, so that whoever joins the reader finds it in place.
    common::MutexLock lock(session->core().reader_mutex);
    session->core().reader = internal::start_reader(session, std::move(reader_end), std::move(stop_read),
                                                    std::move(sink), manager.reader_joiner());
  }
  // Described before insert, since on success the session becomes shared and may change.
  TerminalInfo info = describe_terminal(*session);
  // insert refuses an id already present, so of two creates racing on one id exactly one keeps its
  // session.
  if (!manager.insert(session)) {
    // Another create took the id meanwhile. The directory is the winner's too,
    // so it stays.
    internal::stop_session(*session);
    return duplicate_id();
  }
  return info;
}

}  // namespace velmora::terminal
