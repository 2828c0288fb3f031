// Shell integration: start-up arguments and files per kind of shell, the
// private integration directory, and working-directory reports from real shells.
#include <sys/stat.h>

#include "terminal/internal/integration.hpp"
#include "platform/private_runtime_dir.hpp"
#include "terminal_fixture.hpp"

namespace velmora::terminal::testing {
namespace {

using internal::ShellKind;

// The kind comes from the last path component, taken after either kind of slash, matched without
// regard to case and with ".exe" ignored; "bash5" is not an exact name, so it is Other.
TEST(ShellKind, FromTheLastPathComponent) {
  struct Case {
    const char* path;
    ShellKind kind;
  };
  const Case kCases[] = {
      {"/bin/bash", ShellKind::kBash},
      {"/opt/homebrew/bin/zsh", ShellKind::kZsh},
      {"/usr/local/bin/fish", ShellKind::kFish},
      {"FISH", ShellKind::kFish},
      {"C:\\tools\\fish.exe", ShellKind::kFish},
      {"C:\\Windows\\System32\\cmd.exe", ShellKind::kCmd},
      {"/usr/bin/pwsh", ShellKind::kPowerShell},
      {"powershell.EXE", ShellKind::kPowerShell},
      {"/bin/sh", ShellKind::kOther},
      {"/bin/bash5", ShellKind::kOther},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(internal::shell_kind(c.path), c.kind);
  }
}

TEST(ShellArguments, PerKind) {
  const std::string dir = "/run/velmora/velmora-ws_1";
  // bash reads the session's own rc file through --rcfile and is made interactive with -i.
  EXPECT_EQ(internal::shell_arguments(ShellKind::kBash, dir),
            (std::vector<std::string>{"--rcfile", dir + "/bashrc", "-i"}));
  EXPECT_EQ(internal::shell_arguments(ShellKind::kZsh, dir), std::vector<std::string>{"-i"});
  // zsh takes no file argument; its files are found through ZDOTDIR instead.
  EXPECT_TRUE(internal::uses_zdotdir(ShellKind::kZsh));
  EXPECT_FALSE(internal::uses_zdotdir(ShellKind::kBash));
  EXPECT_EQ(internal::shell_arguments(ShellKind::kCmd, dir), (std::vector<std::string>{"/Q", "/K"}));
  EXPECT_EQ(internal::shell_arguments(ShellKind::kOther, dir), std::vector<std::string>{"-i"});
  // fish gets a command that registers a prompt hook printing an OSC 7 report with the host and
  // $PWD.
  const auto fish = internal::shell_arguments(ShellKind::kFish, dir);
  ASSERT_EQ(fish.size(), 3u);
  EXPECT_EQ(fish[2],
            R"(function __velmora_cwd --on-event fish_prompt; printf '\033]7;file://%s%s\a' (hostname) "$PWD"; end)");
  const auto pwsh = internal::shell_arguments(ShellKind::kPowerShell, dir);
  ASSERT_EQ(pwsh.size(), 4u);
  EXPECT_EQ(pwsh[0], "-NoLogo");
  EXPECT_EQ(pwsh[3], R"(
function global:prompt {
  $path = (Get-Location).Path -replace '\\','/'
  if ($path -match '^[A-Za-z]:') { $uri = "file://localhost/$path" } else { $uri = "file://localhost$path" }
  $esc = [char]27
  Write-Host -NoNewline ($esc + ']7;' + $uri + [char]7)
  'PS ' + (Get-Location).Path + '> '
}
)");
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file byte for byte, with no newline translation.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class IntegrationTest : public TerminalTest {};

// The events as text, for failure messages.
std::string describe(const EventLog& log) {
  std::string text;
  for (const auto& event : log.events()) {
    if (const auto* output = std::get_if<OutputEvent>(&event)) {
      // PrintToString quotes the data and shows control characters escaped, so escape sequences
      // stay visible in a failure message.
      text += "output " + std::to_string(output->seq) + ": " + ::testing::PrintToString(output->data) + "\n";
    } else if (const auto* cwd = std::get_if<CwdEvent>(&event)) {
      text += "cwd: " + cwd->cwd + "\n";
    }
  }
  return text;
}

TEST_F(IntegrationTest, BashAndZshFilesArePrivateAndExact) {
  const TerminalInfo bash = create({"ws_b", std::nullopt, std::nullopt, "/bin/bash"});
  const TerminalInfo zsh = create({"ws_z", std::nullopt, std::nullopt, "/usr/bin/zsh"});
  const fs::path base = runtime() / "velmora";
  struct stat info {};
  // lstat is used so that a link is examined as itself rather than through its target.
  ASSERT_EQ(::lstat(base.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat((base / "velmora-ws_b").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat((base / "velmora-ws_b" / "bashrc").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The rc file loads the system and user rc files first, then puts __velmora_cwd in front of
  // PROMPT_COMMAND unless it is already there; wrapping the value in ";" lets the case match the
  // name only as a whole entry.
  EXPECT_EQ(read_file(base / "velmora-ws_b" / "bashrc"), R"(
[ -f /etc/bash.bashrc ] && . /etc/bash.bashrc
[ -f "$HOME/.bashrc" ] && . "$HOME/.bashrc"
__velmora_cwd() { printf '\033]7;file://%s%s\a' "${HOSTNAME:-localhost}" "$PWD"; }
case ";${PROMPT_COMMAND:-};" in
  *";__velmora_cwd;"*) ;;
  *) PROMPT_COMMAND="__velmora_cwd${PROMPT_COMMAND:+;$PROMPT_COMMAND}" ;;
esac
)");
  // zsh's files in ZDOTDIR forward to the user's own .zshenv and .zshrc, and .zshrc also adds a
  // precmd hook for the report.
  EXPECT_EQ(read_file(base / "velmora-ws_z" / ".zshenv"), R"(
[ -f "$HOME/.zshenv" ] && . "$HOME/.zshenv"
)");
  EXPECT_EQ(read_file(base / "velmora-ws_z" / ".zshrc"), R"(
[ -f "$HOME/.zshrc" ] && . "$HOME/.zshrc"
__velmora_cwd() { printf '\033]7;file://%s%s\a' "${HOST:-localhost}" "$PWD"; }
autoload -Uz add-zsh-hook 2>/dev/null
add-zsh-hook precmd __velmora_cwd 2>/dev/null
)");
  // The zsh shell's ZDOTDIR must point at its session directory.
  type(zsh.id, "echo \"Z=$ZDOTDIR\"\r");
  EXPECT_TRUE(output_contains(zsh.id, "Z=" + (base / "velmora-ws_z").string()));
  (void)bash;
}

TEST_F(IntegrationTest, ExistingFileOrLinkIsReplacedNotFollowed) {
  const fs::path dir = runtime() / "velmora" / "velmora-ws_l";
  fs::create_directories(dir);
  // The directories are given owner-only permissions so that they pass the base checks, which
  // leaves the link as the only thing being tested.
  fs::permissions(runtime() / "velmora", fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path victim = root() / "victim";
  write_file(victim, "untouched");
  // A link named bashrc points at a file outside the runtime directory; writing the rc file must
  // replace the link, not write through it.
  fs::create_symlink(victim, dir / "bashrc");
  create({"ws_l", std::nullopt, std::nullopt, "/bin/bash"});
  EXPECT_EQ(read_file(victim), "untouched");
  EXPECT_FALSE(fs::is_symlink(dir / "bashrc"));
}

// Each case leaves the base directory unusable; the create must fail with a start error and
// register nothing.
TEST_F(IntegrationTest, UnsafeBaseDirectoryRefusesToStart) {
  const fs::path base = runtime() / "velmora";
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  const Case kCases[] = {
      {"group-writable",
       [&] {
         fs::create_directory(base);
         // perms::all makes the directory writable by group and others.
         fs::permissions(base, fs::perms::all);
       }},
      {"link to a directory",
       [&] {
         fs::create_directory(root() / "other");
         fs::permissions(root() / "other", fs::perms::owner_all, fs::perm_options::replace);
         fs::create_directory_symlink(root() / "other", base);
       }},
      {"a file", [&] { write_file(base, "x"); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // remove_all removes a link itself, not what it points to, so every case starts from a clean
    // base.
    fs::remove_all(base);
    c.prepare();
    auto created = create_terminal(manager(), {std::nullopt, std::nullopt, std::nullopt, "/bin/bash"});
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().code, common::codes::kTerminalStartFailed);
    EXPECT_TRUE(list_terminals(manager()).empty());
  }
  // Giving the directory to another owner requires root, so that case runs only as root.
  if (::geteuid() == 0) {
    SCOPED_TRACE("owned by another user");
    fs::remove_all(base);
    fs::create_directory(base);
    fs::permissions(base, fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_EQ(::chown(base.c_str(), 12345, 12345), 0);
    auto created = create_terminal(manager(), {std::nullopt, std::nullopt, std::nullopt, "/bin/bash"});
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().code, common::codes::kTerminalStartFailed);
  }
}

TEST_F(IntegrationTest, WithoutRuntimeDirectoryAPerUserFolderInTmpIsUsed) {
  // A null or empty runtime directory both fall back to a folder under the given temporary root,
  // named after the effective user id, and the same path comes back each time.
  auto dir = platform::open_private_runtime_dir_from(nullptr, root().c_str());
  ASSERT_TRUE(dir.has_value()) << dir.error().message;
  EXPECT_EQ(dir->path, root() / ("velmora-" + std::to_string(::geteuid())));
  auto again = platform::open_private_runtime_dir_from("", root().c_str());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->path, dir->path);
}

// Working-directory reports of each shell after cd into awkward names.
TEST_F(IntegrationTest, RealShellsReportTheirWorkingDirectory) {
  const fs::path spaced = home() / "a b";
  // The name holds a percent sign followed by two characters, so a reported path must not be
  // percent-decoded into another name.
  const fs::path percent = home() / "x%41y";
  fs::create_directories(spaced);
  fs::create_directories(percent);
  struct Case {
    const char* shell;
  };
  const Case kCases[] = {{"/bin/bash"}, {"/usr/bin/zsh"}, {"/usr/bin/fish"}, {"/bin/sh"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.shell);
    EventLog& log = install_new_log();
    const TerminalInfo info = create({std::nullopt, std::nullopt, std::nullopt, c.shell});
    auto session = *find_terminal(manager(), info.id);
    type(info.id, "cd 'a b'\r");
    // On failure, the event log is printed as well to show what the shell did report.
    ASSERT_TRUE(wait_until([&] { return session->cwd() == spaced.string(); })) << session->cwd() << "\n"
                                                                               << describe(log);
    type(info.id, "cd ../'x%41y'\r");
    ASSERT_TRUE(wait_until([&] { return session->cwd() == percent.string(); })) << output_of(info.id);

    // Each Cwd event is followed by the Output event of the chunk that held it.
    const auto events = log.events();
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (!std::holds_alternative<CwdEvent>(events[i])) continue;
      ASSERT_LT(i + 1, events.size());
      const auto* output = std::get_if<OutputEvent>(&events[i + 1]);
      ASSERT_NE(output, nullptr);
      EXPECT_NE(output->data.find("\x1b]7;"), std::string::npos);
    }
    const auto cwds = log.of_kind<CwdEvent>();
    ASSERT_FALSE(cwds.empty());
    // The last report names the final directory.
    EXPECT_EQ(cwds.back().cwd, percent.string());
    ASSERT_TRUE(close_terminal(manager(), info.id, CloseMode::kForce).has_value());
  }
}

// Sets this process's PWD for a test, restoring it after.
class ScopedPwd {
 public:
  explicit ScopedPwd(const std::string& value) {
    // m_saved stays empty when PWD was not set, so the destructor removes it rather than setting
    // it to an empty value.
    if (const char* old = std::getenv("PWD")) m_saved = old;
    ::setenv("PWD", value.c_str(), 1);
  }
  ~ScopedPwd() {
    if (m_saved) {
      ::setenv("PWD", m_saved->c_str(), 1);
    } else {
      ::unsetenv("PWD");
    }
  }
  // Copies are deleted, so the old value is restored exactly once.
  ScopedPwd(const ScopedPwd&) = delete;
  ScopedPwd& operator=(const ScopedPwd&) = delete;

 private:
  std::optional<std::string> m_saved;
};

// While a shell starts, its directory as the system shows it (what a command's
// class is judged in) stays where it was started, even when the PWD this process
// hands down names another directory: zsh would find its own by stepping up
// through the parents, and a command judged then would be judged in one of them.
TEST_F(IntegrationTest, AStartingShellStaysInItsStartDirectory) {
  // The start is deep, so a shell that searched the parents for its directory could stop in any of
  // several of them.
  const fs::path start = home() / "one" / "two" / "three" / "four";
  fs::create_directories(start);
  // This process's PWD names home, not the start directory, and is handed down to each shell.
  const ScopedPwd pwd(home().string());
  for (const char* shell : {"/bin/bash", "/usr/bin/zsh", "/usr/bin/fish", "/bin/sh"}) {
    if (::access(shell, X_OK) != 0) continue;
    SCOPED_TRACE(shell);
    // Twenty rounds per shell give a brief wrong directory more chances to be caught.
    for (int round = 0; round < 20; ++round) {
      EventLog& log = install_new_log();
      const TerminalInfo info = create({std::nullopt, std::nullopt, start.string(), shell});
      auto session = *find_terminal(manager(), info.id);
      std::vector<std::string> elsewhere;
      const auto end = std::chrono::steady_clock::now() + kDeadline;
      // Sampled as fast as the system answers until the first prompt's report.
      while (log.of_kind<CwdEvent>().empty() && std::chrono::steady_clock::now() < end) {
        // Five hundred samples are taken between checks of the log, so the sampling stays dense.
        for (int sample = 0; sample < 500; ++sample) {
          std::string now = session->real_cwd();
          if (now != start.string()) elsewhere.push_back(std::move(now));
        }
      }
      EXPECT_FALSE(log.of_kind<CwdEvent>().empty()) << output_of(info.id);
      // Comparing against an empty vector prints every wrong directory that was seen.
      EXPECT_EQ(elsewhere, std::vector<std::string>{});
      ASSERT_TRUE(close_terminal(manager(), info.id, CloseMode::kForce).has_value());
    }
  }
}

// A POSIX shell gets its report through ENV and still reads the user's own ENV file.
TEST_F(IntegrationTest, PlainShKeepsTheUsersEnvFile) {
  // The file name holds a quote and a space, so it must be quoted correctly when the shell's own
  // ENV file loads it.
  const fs::path user_env = home() / "it's env.sh";
  // When the file is sourced, the quotes join into "loaded", so the output below can contain
  // "mark:loaded" only if the user's file was read.
  write_file(user_env, "USER_ENV_MARK=lo''aded\n");
  ::setenv("ENV", user_env.c_str(), 1);
  const TerminalInfo info = create({std::nullopt, std::nullopt, std::nullopt, "/bin/sh"});
  ::unsetenv("ENV");
  fs::create_directories(home() / "d");
  type(info.id, "cd d; echo \"mark:$USER_ENV_MARK\"\r");
  ASSERT_TRUE(output_contains(info.id, "mark:loaded\r\n"));
  auto session = *find_terminal(manager(), info.id);
  // With the user's ENV file loaded, the shell still reports its directory.
  EXPECT_TRUE(wait_until([&] { return session->cwd() == (home() / "d").string(); })) << output_of(info.id);
}

// The report comes before each of the shell's own prompts and never while it
// reads anything else, a report cut across reads included.
TEST(PromptReports, FoundAcrossChunks) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<bool> ended;
  };
  const Case kCases[] = {
      {"whole with BEL", {"out\r\n\x1b]7;file://h/tmp\a$ "}, {true}},
      {"whole with ESC backslash", {"\x1b]7;file://h/tmp\x1b\\$ "}, {true}},
      {"none", {"plain text\r\n> "}, {false}},
      {"other OSC", {"\x1b]0;title\a"}, {false}},
      {"cut after ESC", {"ab\x1b", "]7;file://h/\a"}, {false, true}},
      {"cut after the bracket", {"ab\x1b]", "7;file://h/\a"}, {false, true}},
      {"cut inside the path", {"\x1b]7;file://h/t", "mp\a$ "}, {false, true}},
      {"cut between ESC and backslash", {"\x1b]7;file://h/tmp\x1b", "\\$ "}, {false, true}},
      {"three pieces", {"\x1b]", "7;file://h", "/tmp\a"}, {false, false, true}},
      {"unfinished then another", {"\x1b]7;file://h/a\x1b]7;file://h/b", "\a"}, {false, true}},
      {"unfinished for ever", {"\x1b]7;file://h/a", std::string(9000, 'x'), "\a"}, {false, false, false}},
      {"a lone ESC after a report", {"\x1b]7;file://h/\a\x1b"}, {true}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A single instance is fed the chunks in order and carries an unfinished report from one chunk
    // to the next. Each feed gives a value only when a report ends in that chunk, and a report
    // left pending behind 9000 characters of other text is given up.
    internal::PromptReports reports;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(reports.feed(c.chunks[i]).has_value(), c.ended[i]);
    }
  }
  // Where the last report of a chunk ends, counted in that chunk.
  internal::PromptReports reports;
  // The first report runs from index 1 to 14, the second from 17 to 31, so 32 is the position just
  // past the BEL of the last report in this chunk.
  EXPECT_EQ(reports.feed("a\x1b]7;file://h/\a$ \x1b]7;file://h/x\a# "), std::optional<std::size_t>(32));
  EXPECT_EQ(reports.feed("\x1b]7;file://h"), std::nullopt);
  // The position is counted within this chunk only: "/tmp" and the BEL are 5 bytes.
  EXPECT_EQ(reports.feed("/tmp\a$ "), std::optional<std::size_t>(5));
}

TEST_F(IntegrationTest, BashKeepsTheUsersPromptCommand) {
  struct Case {
    const char* name;
    std::string user_prompt_command;
    std::string expected;
  };
  const Case kCases[] = {
      {"put in front", "echo PC-MARK", "__velmora_cwd;echo PC-MARK"},
      {"already present", "echo PC-MARK;__velmora_cwd;true", "echo PC-MARK;__velmora_cwd;true"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The user's .bashrc sets PROMPT_COMMAND; the session's rc file sources it first and then adds
    // its own function.
    write_file(home() / ".bashrc", "PROMPT_COMMAND='" + c.user_prompt_command + "'\n");
    fs::create_directories(home() / "p");
    const TerminalInfo info = create({std::nullopt, std::nullopt, std::nullopt, "/bin/bash"});
    type(info.id, "cd p; printf '<%s>\\n' \"$PROMPT_COMMAND\"\r");
    EXPECT_TRUE(output_contains(info.id, "<" + c.expected + ">"));
    // The user's command still runs at each prompt.
    EXPECT_TRUE(output_contains(info.id, "PC-MARK\r\n"));
    auto session = *find_terminal(manager(), info.id);
    EXPECT_TRUE(wait_until([&] { return session->cwd() == (home() / "p").string(); }));
    ASSERT_TRUE(close_terminal(manager(), info.id, CloseMode::kForce).has_value());
  }
}

}  // namespace
}  // namespace velmora::terminal::testing
