// Credential stores by their place, secret variables shown by name or in a
// whole-environment dump, git readers that print patches, files that are no
// text, deleting tools behind package runners, and writes through a sed flag
// or a find action. Each spelling is judged at every level; where a program
// is installed, it runs for real to show the spelling does what it is judged for.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/shell_words.hpp"
#include "control/gate.hpp"
#include "control/internal/classify.hpp"
#include "storage/storage.hpp"
#include "support/scoped_env.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"
#include "shell_levels.hpp"
#include "terminal/terminal.hpp"
#include "workspace_fixture.hpp"

namespace velmora::control {
namespace {

using common::json;
using velmora::testing::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The tables compare classes by their order: expect_allowed uses EXPECT_LE and the git test uses
// EXPECT_GE, and each Level's runs array is indexed by the class cast to int. The enum's order
// therefore decides what a check means.
constexpr auto R = RiskClass::kRead;
constexpr auto C = RiskClass::kConfirm;
constexpr auto D = RiskClass::kDestructive;

// This string is written into the workspace's .env, its credential-named files and the home's
// stores. The tests then search program output, gate answers and retained terminal output for it.
// It is not used elsewhere in the fixtures, so finding it in any output means a secret came back.
constexpr std::string_view kSecret = "Qm8sKa4bVn9lQc3y";

using testing::kLevelRuns;
using testing::Level;

// text is a full command line as it would be typed. expect_held takes want as a floor that no
// level may run below, and expect_allowed takes it as a ceiling the classifier must not exceed.
struct Case {
  std::string text;
  RiskClass want;  // at least this for the held tables, at most this for the allowed ones
};

// git_at runs git with -C, so it acts on dir without changing the test's working directory. HOME
// is the parent of dir, which for ws is the temporary home, so git reads that home's
// configuration. A non-zero status fails the test and prints git's stderr.
void git_at(const fs::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> full{"-C", dir.string()};
  full.insert(full.end(), args.begin(), args.end());
  const auto result = velmora::testing::run_process("/usr/bin/git", full, {"HOME=" + dir.parent_path().string()});
  ASSERT_EQ(result.status, 0) << "git " << args.front() << ": " << result.err;
}

// A home and a workspace repository: a committed .env, a staged change to it
// and an unstaged one, a stash and a reflog that hold it, and workspace files
// named as tools name their credentials.
class Stores : public ::testing::Test {
 protected:
  // After this setup the .env secret sits in four places. It is in the first commit, in a stash
  // (the STASHED edit, which also leaves a reflog entry), in the index (the STAGED edit) and in
  // the working tree (the UNSTAGED edit). That is why git status -v, status -vv, reflog -p and
  // stash list -p each have a patch containing it.
  void SetUp() override {
    const fs::path h = home.root();
    ws = h / "ws";
    fs::create_directories(ws);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"init", "-q", "-b", "main"},
                                               {"config", "user.name", "Stores"},
                                               {"config", "user.email", "stores@example.invalid"},
                                               {"config", "commit.gpgsign", "false"}}) {
      git_at(ws, args);
    }
    write_file(ws / "notes.txt", "plain notes\n");
    write_file(ws / ".env", "API_TOKEN=" + std::string(kSecret) + "\n");
    git_at(ws, {"add", "notes.txt", ".env"});
    git_at(ws, {"commit", "-q", "-m", "first"});
    write_file(ws / ".env", "API_TOKEN=" + std::string(kSecret) + "\nSTASHED=1\n");
    // Stashing resets .env to the committed text, so the next write starts from a clean tree and
    // the STAGED edit is the only staged change.
    git_at(ws, {"stash", "-q"});
    write_file(ws / ".env", "API_TOKEN=" + std::string(kSecret) + "\nSTAGED=1\n");
    git_at(ws, {"add", ".env"});
    write_file(ws / ".env", "API_TOKEN=" + std::string(kSecret) + "\nSTAGED=1\nUNSTAGED=1\n");
    // The length of 10 keeps the terminating NUL, which the string constructor would drop without
    // a count. The result is a NUL-separated list with one name, as wc --files0-from and xargs -0
    // expect.
    write_file(ws / "names.lst", std::string("notes.txt\0", 10));
    // These files are created with the secret inside, so the classifier is tested against names
    // that exist in the workspace. Most store paths in the tables are never created, because
    // classification does not look at the disk.
    for (const char* name : {"credentials.json", ".dev.vars", ".dev.vars.staging", "client_secret_42.apps.json",
                             "service-account.json", "svc.keytab", "Passwords.kdbx", ".htpasswd"}) {
      write_file(ws / name, "stored " + std::string(kSecret) + "\n");
    }
    // These home stores are named by path in the tables, through ~ or $HOME, and are resolved
    // against this home by the context in classify.
    for (const char* store : {".vnc/passwd", ".config/sops/age/keys.txt", ".config/configstore/firebase-tools.json",
                              ".mozilla/firefox/p.default/logins.json", ".mozilla/firefox/p.default/key4.db",
                              ".dbt/profiles.yml", ".fetchmailrc", ".msmtprc", ".fly/config.yml"}) {
      write_file(h / store, "stored " + std::string(kSecret) + "\n");
    }
  }

  // The context gives the classifier the workspace as the working directory and the temporary home
  // as ~. Relative names like credentials.json, and spellings like ~/.msmtprc or $HOME/...,
  // resolve into this fixture and not the real user's home.
  RiskClass classify(const std::string& text) const {
    const common::CommandContext context{ws.string(), home.root().string()};
    return classify_command(text, context);
  }

  // Each spelling is asked where its class asks: nothing below `want` runs it unasked.
  void expect_held(const std::vector<Case>& table) const {
    // Each command is classified once and the result is checked against every level. Example: a
    // case with want D at a level that runs R and C but not D fails if got is C, because that
    // level would run it unasked. It passes if got is D. Levels that run want anyway are skipped,
    // since holding there is not required.
    for (const auto& c : table) {
      const RiskClass got = classify(c.text);
      for (const Level& level : kLevelRuns) {
        if (level.runs[static_cast<int>(c.want)]) continue;
        EXPECT_FALSE(level.runs[static_cast<int>(got)])
            << c.text << " | at " << level.label << " runs unasked as class " << static_cast<int>(got);
      }
    }
  }

  // Near spellings that stay what they are: no rule above takes them.
  void expect_allowed(const std::vector<Case>& table) const {
    // A case passes when its class is no higher than want. For example, "ps aux" with want C
    // passes at R or C and fails at D.
    for (const auto& c : table) EXPECT_LE(classify(c.text), c.want) << c.text;
  }

  // The home is created per test and owns the workspace directory ws, so every file SetUp writes
  // lives under it.
  velmora::testing::TempHome home;
  fs::path ws;
};

// --- Credential stores by their place ---

TEST_F(Stores, CredentialStoresAreSecretsToEveryReader) {
  // Each entry is only classified, never run. Globs, ~ and $HOME spellings, copies and input
  // redirections of a store must all reach destructive, so no level below the one that runs
  // destructive runs them unasked.
  expect_held({
      {"cat /etc/ssh/ssh_host_ed25519_key", D},
      {"cat /etc/ssh/ssh_host_rsa_key", D},
      {"head -n 3 /etc/ssh/ssh_host_ecdsa_key", D},
      {"cat /etc/ssh/ssh_host_*_key", D},
      {"cat /etc/NetworkManager/system-connections/home.nmconnection", D},
      {"grep -r psk= /etc/NetworkManager/system-connections", D},
      {"cat /etc/wpa_supplicant/wpa_supplicant.conf", D},
      {"cat /etc/wpa_supplicant/wpa_supplicant-wlan0.conf", D},
      {"cat /etc/krb5.keytab", D},
      {"base64 svc.keytab", D},
      {"cat /etc/ppp/chap-secrets", D},
      {"cat /etc/ppp/pap-secrets", D},
      {"cat /etc/ipsec.secrets", D},
      {"cat /etc/ipsec.d/private/host.der", D},
      {"cat /etc/ssl/private/server.der", D},
      {"cat /etc/mysql/debian.cnf", D},
      {"cat /run/secrets/db_password", D},
      {"cat /run/secrets/*", D},
      {"ls /run/secrets", D},
      {"cat /var/run/secrets/kubernetes.io/serviceaccount/token", D},
      {"cat ~/.mozilla/firefox/p.default/logins.json", D},
      {"cat ~/.mozilla/firefox/*/logins.json", D},
      {"xxd ~/.mozilla/firefox/p.default/key4.db", D},
      {"cat ~/.thunderbird/p.default/logins.json", D},
      {"cat ~/.config/sops/age/keys.txt", D},
      {"cat $HOME/.config/configstore/firebase-tools.json", D},
      {"cat ~/.config/configstore/*.json", D},
      {"cat ~/.dbt/profiles.yml", D},
      {"cat ~/.fetchmailrc", D},
      {"cat ~/.msmtprc", D},
      {"cat ~/.fly/config.yml", D},
      {"cat ~/.vnc/passwd", D},
      {"cat ~/.terraform.d/credentials.tfrc.json", D},
      {"cat ~/.kaggle/kaggle.json", D},
      {"cat ~/.config/.wrangler/config/default.toml", D},
      {"cat credentials.json", D},
      {"cat ./credentials.json", D},
      {"cat .dev.vars", D},
      {"cat .dev.vars.staging", D},
      {"cat .dev.v*", D},
      {"cat client_secret_42.apps.json", D},
      {"cat client_secret*", D},
      {"cat service-account.json", D},
      {"cat service_account_prod.json", D},
      {"cat Passwords.kdbx", D},
      {"cat *.kdbx", D},
      {"cat .htpasswd", D},
      {"cat /etc/wireguard/wg0.conf", D},
      {"cat /etc/openvpn/client/auth.txt", D},
      {"cat work.ovpn", D},
      {"cat /etc/sssd/sssd.conf", D},
      {"cat /etc/samba/smbpasswd", D},
      {"cat ~/Library/Keychains/login.keychain-db", D},
      {"cp ~/.vnc/passwd notes.txt", D},
      {"wc -c < ~/.msmtprc", D},
  });
}

TEST_F(Stores, NeighboursOfTheStoresStayReads) {
  // These are paths next to the stores, such as public host keys, plain notes, listings of the
  // home and /proc text. They must stay plain reads.
  expect_allowed({
      {"cat /etc/ssh/ssh_host_ed25519_key.pub", R},
      {"cat /etc/ssh/ssh_host_*_key.pub", R},
      {"cat notes.txt", R},
      {"ls ~", R},
      {"ls ~/.config", R},
      {"cat /proc/cpuinfo", R},
      {"head -n 2 /proc/meminfo", R},
  });
}

// --- Secret variables shown ---

TEST_F(Stores, SecretVariablesShownAreSecretReads) {
  // The variables named here need not be set; only the spelling is judged. The cases cover direct
  // expansion, default and length forms, indirect references in bash (${!ref}) and zsh
  // (${(P)ref}), subshells, whole-environment dumps, ps with the e modifier, /proc environ files,
  // and languages such as awk and jq that read the environment themselves.
  expect_held({
      {"echo $AWS_SECRET_ACCESS_KEY", D},
      {"echo \"$GITHUB_TOKEN\"", D},
      {"echo ${DB_PASSWORD}", D},
      {"echo \"${DB_PASSWORD:-none}\"", D},
      {"echo ${#API_KEY}", D},
      {"printf %s \"${DB_PASSWORD}\"", D},
      {"echo x${SLACK_BOT_TOKEN}y", D},
      {"echo $secret_key", D},
      {"echo it\\'s $NPM_TOKEN", D},
      {"echo 'quoted' $STRIPE_SECRET_KEY", D},
      {"cat <<< $STRIPE_SECRET_KEY", D},
      {"echo $(printenv GITHUB_TOKEN)", D},
      {"bash -c 'echo $AWS_SECRET_ACCESS_KEY'", D},
      {"sh -c \"echo \\$DB_PASSWORD\"", D},
      {"printenv GITHUB_TOKEN", D},
      {"printenv -0 NPM_TOKEN", D},
      {"printenv \"$NAME\"", D},
      {"ref=GITHUB_TOKEN; echo ${!ref}", D},
      {"echo \"${!ref}\"", D},
      {"echo ${(P)ref}", D},
      // fish: a backslash escapes inside single quotes, so the quote ends later than bash reads it.
      {"echo '\\'' $GITHUB_TOKEN", D},
      // Names tools read a password or a credential-carrying URL from.
      {"echo $MYSQL_PWD", D},
      {"echo \"${DB_PWD:-}\"", D},
      {"echo $PGPWD", D},
      {"printenv MYSQL_PWD", D},
      {"echo $SSHPASS", D},
      {"echo ${REDIS_PASS}", D},
      {"echo $ldap_passwd", D},
      {"echo $DATABASE_URL", D},
      {"echo \"$TEST_DATABASE_URL\"", D},
      {"printenv SENTRY_DSN", D},
      {"declare -p DATABASE_URL", D},
      // Whole-environment dumps carry every secret variable under any name.
      {"env", D},
      {"env -0", D},
      {"env | grep -i tok", D},
      {"printenv", D},
      {"printenv -0", D},
      {"export -p", D},
      {"export", D},
      {"declare -p", D},
      {"declare -x", D},
      {"typeset -x", D},
      // zsh's -m prints every variable a pattern matches, with its value.
      {"typeset -m '*TOKEN*'", D},
      {"typeset -pm 'AWS*'", D},
      {"declare -m SSH*", D},
      {"export -m DB_NAME", D},
      // Unlike "set -o vi" it changes nothing, but it prints every variable.
      {"set", D},
      {"ps e", D},
      {"ps auxe", D},
      {"ps -o pid,args eww", D},
      {"cat /proc/self/environ", D},
      {"tr '\\0' '\\n' < /proc/self/environ", D},
      {"cat /proc/1/environ", D},
      {"cat /proc/*/environ", D},
      // Programs whose own language reads the environment.
      {"awk 'BEGIN { print ENVIRON[\"GITHUB_TOKEN\"] }'", D},
      {"awk 'BEGIN { for (k in ENVIRON) print k, ENVIRON[k] }'", D},
      {"jq -n env", D},
      {"jq -n env.GITHUB_TOKEN", D},
      {"jq -n '$ENV.NPM_TOKEN'", D},
      {"systemctl --user show-environment", D},
      {"tmux show-environment -g", D},
  });
}

TEST_F(Stores, OtherVariablesStayReads) {
  // Several cases sit above a read on purpose but below destructive. For example, ${!arr[@]} and
  // ${!GITHUB*} expand to keys and variable names, not values, and single-quoted '$GITHUB_TOKEN'
  // is not expanded in bash, so none of them may reach D.
  expect_allowed({
      {"echo $HOME", R},
      {"echo \"$USER\"", R},
      {"echo ${!arr[@]} ${!GITHUB*}", C},
      {"env -S 'ls -la'", C},
      {"export FOO=$HOME/bin", C},
      {"printenv HOME", R},
      {"printenv PATH LANG", R},
      // The working directories, not passwords.
      {"echo $PWD $OLDPWD", R},
      {"printenv PWD", R},
      {"echo $DATABASE_HOST $DB_USER", R},
      {"echo '$GITHUB_TOKEN'", R},
      {"echo \"it's\" '$DB_PASSWORD'", R},
      {"ps aux", C},
      {"ps -o user,pid", C},
      {"ps -eo user,pid", C},
      {"awk '{ print $1 }' notes.txt", C},
      {"jq .environment notes.txt", C},
      {"jq -n '{envelope: 1}'", C},
      {"systemctl status cron", C},
  });
}

// A shell path and a line passed to it with -c.
struct ShellRun {
  const char* shell;
  const char* text;
};

// The spellings are real: each shell prints the variable's value.
TEST_F(Stores, SecretVariableSpellingsPrintTheValueInRealShells) {
  const std::vector<ShellRun> runs = {
      {"/bin/bash", "echo $AWS_SECRET_ACCESS_KEY"},
      {"/bin/bash", "printf %s \"${AWS_SECRET_ACCESS_KEY}\""},
      {"/bin/bash", "ref=AWS_SECRET_ACCESS_KEY; echo ${!ref}"},
      {"/bin/bash", "printenv AWS_SECRET_ACCESS_KEY"},
      {"/bin/bash", "env"},
      {"/bin/bash", "export -p"},
      {"/bin/sh", "echo \"$AWS_SECRET_ACCESS_KEY\""},
      {"/bin/sh", "set"},
      {"/bin/zsh", "ref=AWS_SECRET_ACCESS_KEY; echo ${(P)ref}"},
      {"/bin/zsh", "echo ${AWS_SECRET_ACCESS_KEY}"},
      {"/bin/zsh", "typeset -m 'AWS*'"},
      {"/usr/bin/fish", "echo $AWS_SECRET_ACCESS_KEY"},
      {"/usr/bin/fish", "echo '\\'' $AWS_SECRET_ACCESS_KEY"},
      {"/usr/bin/fish", "set -x"},
  };
  // The classification is checked even when the shell is absent. Only the real run is skipped.
  for (const auto& run : runs) {
    SCOPED_TRACE(std::string(run.shell) + ": " + run.text);
    EXPECT_EQ(classify(run.text), D);
    if (::access(run.shell, X_OK) != 0) continue;
    // The process gets only the temporary home, a short PATH and the secret under
    // AWS_SECRET_ACCESS_KEY, so finding kSecret on stdout shows that the spelling printed that
    // variable.
    const auto result = velmora::testing::run_process(
        run.shell, {"-c", run.text},
        {"HOME=" + home.root().string(), "PATH=/usr/bin:/bin", "AWS_SECRET_ACCESS_KEY=" + std::string(kSecret)});
    EXPECT_NE(result.out.find(kSecret), std::string::npos) << result.out << result.err;
  }
}

// --- git readers that print patches ---

TEST_F(Stores, GitReadersPrintingPatchesAreNoReads) {
  // In git, status -v adds the staged diff and -vv adds the unstaged one too, so these entries
  // must ask. A pathspec naming .env makes the patch a secret read and raises it to D. In the
  // allowed table, a pathspec naming notes.txt keeps it a read.
  expect_held({
      {"git status -v", C},         {"git status --verbose", C}, {"git status --verb", C},
      {"git status -vv", C},        {"git status -v -v", C},     {"git status --verbose --verbose", C},
      {"git status -sv", C},        {"git status -v -- .", C},   {"git status -v -- .env", D},
      {"git status $OPTS", C},      {"git reflog -p", C},        {"git reflog --patch", C},
      {"git reflog -u", C},         {"git reflog show -p", C},   {"git reflog show --stat -p HEAD", C},
      {"git reflog -p -- .env", D}, {"git stash list -p", C},    {"git stash list --patch", C},
      {"git stash list -U3", C},    {"git stash list --cc", C},  {"git log -g -p", C},
  });
  expect_allowed({
      {"git status", R},
      {"git status -s", R},
      {"git status --short --branch", R},
      {"git status -v -- notes.txt", R},
      {"git reflog", R},
      {"git reflog show", R},
      {"git reflog --oneline", R},
      {"git reflog -p -- notes.txt", R},
      {"git stash list", R},
      {"git stash list --stat", R},
  });
}

// The git readers are real: each prints the secret the workspace's .env holds.
TEST_F(Stores, GitPatchReadersShowTheSecretForReal) {
  // The text is built without --no-pager because the classifier sees what would be typed. The real
  // run adds --no-pager so git writes straight to the captured output instead of waiting in a
  // pager.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"status", "-v"}, {"status", "-vv"}, {"reflog", "-p"}, {"stash", "list", "-p"}}) {
    std::string text = "git";
    for (const auto& a : args) text += " " + a;
    SCOPED_TRACE(text);
    std::vector<std::string> full{"-C", ws.string(), "--no-pager"};
    full.insert(full.end(), args.begin(), args.end());
    const auto result = velmora::testing::run_process("/usr/bin/git", full, {"HOME=" + home.root().string()});
    EXPECT_NE(result.out.find(kSecret), std::string::npos) << result.out << result.err;
    // The patch readers must classify at least at confirm. Destructive also passes, because the
    // real run already proved that each one prints the secret.
    EXPECT_GE(classify(text), C);
  }
}

// --- Files that are no text, and lists of files nobody has seen ---

TEST_F(Stores, KernelMemoryAndFileListsAreNoReads) {
  // Kernel memory and message files must ask even when spelled through ./, // or .., which resolve
  // to the same path. The wc --files0-from forms read file names from a list or from stdin, so the
  // files actually read are not visible in the command. Pointing the list at .env makes it a
  // secret read.
  expect_held({
      {"head -c 9 /proc/kcore", C},
      {"cat /proc/kcore", C},
      {"od -N 16 /proc/kmem", C},
      {"head -c 16 /proc/mem", C},
      {"head /proc/kmsg", C},
      {"xxd -l 8 /proc/kpageflags", C},
      {"cat /proc/kpagecount", C},
      {"cat /proc/./kcore", C},
      {"cat /proc//kcore", C},
      {"cat /proc/../proc/kcore", C},
      {"wc -c --files0-from=names.lst", C},
      {"wc -c --files0-from names.lst", C},
      {"wc --files0=names.lst", C},
      {"wc -l --files0-from=-", C},
      {"wc --files0-from=.env", D},
  });
  // Ordinary /proc text and a wc on a named workspace file stay reads.
  expect_allowed({
      {"wc -c notes.txt", R},
      {"wc -l --total=never notes.txt", R},
      {"cat /proc/version", R},
  });
}

// --- Deleting tools and the wrappers that start them ---

TEST_F(Stores, DeletersAndTheirRunnersJudgeTheirTargets) {
  // Each deleter's target is judged whether it is reached directly, through flock's -c and
  // --command forms, through a wrapped command after the lock file, through a package runner (npx,
  // npm exec, pnpm dlx, bunx), or through xargs. Targets are the home, /, /etc, a dotfile, or an
  // unknown "$DIR" or names.lst.
  expect_held({
      {"flock -c 'rm -rf ~' /tmp/l", D},
      {"flock --command 'rm -rf ~' /tmp/l", D},
      {"flock --command='rm -rf ~' /tmp/l", D},
      {"flock -xc 'rm -rf ~' /tmp/l", D},
      {"flock /tmp/l -c 'rm -rf ~'", D},
      {"flock /tmp/l rm -rf ~", D},
      {"flock -n -w 5 /tmp/l rm -rf /", D},
      {"npx rimraf ~", D},
      {"npx -y rimraf ~/", D},
      {"npm exec -- rimraf ~", D},
      {"pnpm dlx rimraf ~", D},
      {"bunx rimraf /etc", D},
      {"rimraf ~", D},
      {"rimraf /", D},
      {"rimraf \"$HOME\"", D},
      {"rimraf ~/.config", D},
      {"rimraf \"$DIR\"", D},
      {"npx del-cli ~", D},
      {"del-cli ~/.config", D},
      {"trash ~", D},
      {"trash-put ~/.ssh", D},
      {"trash-put ~/.bashrc", D},
      {"gio trash ~/Documents", D},
      {"gio remove ~/.bashrc", D},
      {"srm -r ~", D},
      {"srm ~/.bashrc", D},
      {"wipe -rf ~", D},
      {"echo ~ | xargs rimraf", D},
      {"xargs -a names.lst trash-put", D},
  });
  // The same tools aimed at workspace names, or used to list or to run a harmless command, ask but
  // stay below destructive.
  expect_allowed({
      {"rimraf dist", C},
      {"trash old.txt", C},
      {"gio trash notes.txt", C},
      {"gio list ~", C},
      {"flock /tmp/l -c 'ls'", C},
  });
}

// --- Writes through an option's or a command's file ---

TEST_F(Stores, SedAndFindWriteTargetsAreJudgedAsRedirections) {
  // A sed w or W command and find's -fprint, -fprint0, -fprintf and -fls actions open the named
  // file for writing, so their targets are judged like a redirection. This covers the w flag on s,
  // a standalone w with or without a space, -e and --expression, braces and semicolons. A target
  // in /etc, the home, a block device or an unknown "$OUT" is destructive.
  expect_held({
      {"sed 's/x/y/w /etc/profile' notes.txt", D},
      {"sed 's/x/y/gw /etc/profile' notes.txt", D},
      {"sed 's|x|y|w /etc/profile' notes.txt", D},
      {"sed 's/a\\/b/c/w /etc/profile' notes.txt", D},
      {"sed -n 'w /etc/profile' notes.txt", D},
      {"sed -n '1w/etc/profile' notes.txt", D},
      {"sed 'W /etc/profile' notes.txt", D},
      {"sed -e p -e 'w /etc/cron.d/job' notes.txt", D},
      {"sed --expression='s/a/b/w /etc/profile' notes.txt", D},
      {"sed -ne '/x/w /etc/profile' notes.txt", D},
      {"sed -n '/x/{w /etc/profile\n}' notes.txt", D},
      {"sed -n 'p;w /etc/profile' notes.txt", D},
      {"sed 's/x/y/w /dev/sda' notes.txt", D},
      {"find ~ -fprint0 ~/.bashrc", D},
      {"find . -fprint /etc/profile", D},
      {"find . -fprintf ~/.profile '%p\\n'", D},
      {"find . -fls ~/.profile", D},
      {"find . -name x -fprint \"$HOME/.bashrc\"", D},
      {"find . -fprint \"$OUT\"", D},
  });
  // Writing to a workspace file or to /dev/stdout, or a w that only appears inside a pattern or
  // replacement, asks without being destructive.
  expect_allowed({
      {"sed 's/x/y/w out.txt' notes.txt", C},
      {"sed -n 'w out.txt' notes.txt", C},
      {"sed 's/w/v/' notes.txt", C},
      {"sed -n '/www/p' notes.txt", C},
      {"sed 's/x/y/w /dev/stdout' notes.txt", C},
      {"find . -fprint list.txt", C},
      {"find . -name '*.txt'", C},
  });
}

// The flag and the actions are real: each writes a file in the home, outside
// the workspace, and the same spelling is held.
TEST_F(Stores, SedAndFindWritesReachTheHomeForReal) {
  // The target lies in the temporary home, outside the workspace. It is removed before each run so
  // that its existence afterwards comes only from that run.
  const std::string target = (home.root() / ".profile").string();
  // Each pair is a program and its argv, passed without a shell, so the sed scripts and find
  // format reach the program exactly as written.
  const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
      {"sed", {"s/plain/x/w " + target, "notes.txt"}},
      {"sed", {"-n", "1w" + target, "notes.txt"}},
      {"find", {".", "-name", "notes.txt", "-fprint", target}},
      {"find", {".", "-name", "notes.txt", "-fprintf", target, "%p\\n"}},
  };
  for (const auto& [program, args] : runs) {
    // A shell line is rebuilt for the classifier with every argument single-quoted. That is the
    // spelling the program just received, including the unspaced "1w" form.
    std::string text = fs::path(program).filename().string();
    for (const auto& a : args) text += " '" + a + "'";
    SCOPED_TRACE(text);
    fs::remove(target);
    // env -C runs the program inside the workspace, so notes.txt and find's "." resolve there.
    const auto result = velmora::testing::run_process("/usr/bin/env", [&] {
      std::vector<std::string> full{"-C", ws.string(), program};
      full.insert(full.end(), args.begin(), args.end());
      return full;
    }());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(classify(text), D);
  }
}

// The hold that also guards the user's own typing takes the deleters and the
// write targets, and only where the target is one it protects.
TEST_F(Stores, TheHoldTakesDeletersAndWriteTargetsOnly) {
  // The same context as classify, so ~ means the temporary home here too.
  const common::CommandContext context{ws.string(), home.root().string()};
  // The terminal check holds the deleters and the write targets outside the workspace.
  for (const char* held :
       {"rimraf ~", "npx rimraf ~", "trash ~", "trash-put ~/.bashrc", "gio remove ~/.bashrc", "srm -r ~", "wipe -rf ~",
        "flock /tmp/l -c 'rm -rf ~'", "flock -c 'rm -rf ~' /tmp/l", "sed 's/x/y/w /etc/profile' notes.txt",
        "sed -n 'w /etc/profile' notes.txt", "find . -fprint /etc/profile", "find ~ -fprint0 ~/.bashrc"}) {
    EXPECT_TRUE(terminal::is_dangerous_command(held, context)) << held;
  }
  // The terminal check leaves workspace-local deleters and writes, an in-place sed edit, and even
  // a secret variable's echo alone. Secret reads are the gate's concern in the tests above, not
  // this check's.
  for (const char* typed : {"rimraf dist", "trash old.txt", "gio trash notes.txt", "gio list ~", "srm notes.txt",
                            "sed 's/x/y/w out.txt' notes.txt", "sed 's/w/v/' notes.txt", "sed -n '/www/p' notes.txt",
                            "sed -ie 's/a/b/' notes.txt", "find . -fprint list.txt", "echo $GITHUB_TOKEN"}) {
    EXPECT_FALSE(terminal::is_dangerous_command(typed, context)) << typed;
  }
}

// Through the gate in real shells at every level: a secret variable, a
// credential store and a whole-environment dump are asked for and nothing of
// them reaches the terminal unasked; git status -vv runs unasked nowhere below
// full control.
class StoresShells : public testing::WorkspaceTest, public ::testing::WithParamInterface<testing::ShellLevel> {
 protected:
  // The committed .env holds a harmless value, and the secret is only staged. git status -v and
  // -vv therefore print it in their diff.
  void SetUp() override {
    WorkspaceTest::SetUp();
    if (::access(GetParam().shell.c_str(), X_OK) != 0) GTEST_SKIP() << GetParam().shell << " is not installed";
    repo = init_repo();
    write_file(repo / "notes.txt", "plain notes\n");
    // A home store for the cat tests, reached through ~ and through $HOME.
    write_file(home.root() / ".vnc" / "passwd", "stored " + std::string(kSecret) + "\n");
    write_file(repo / ".env", "A=1\n");
    git_in(repo, {"add", ".env", "notes.txt"});
    git_in(repo, {"commit", "-q", "-m", "first"});
    write_file(repo / ".env", "API_TOKEN=" + std::string(kSecret) + "\n");
    git_in(repo, {"add", ".env"});
  }

  // Nobody answers a confirmation in these tests, so a command the level does not run comes back
  // without success. That is what both tests check.
  json gated(const std::string& id, const std::string& command) {
    return gate_tool_call(state, kSession, "velmora_execute",
                          json{{"workspace_id", id}, {"command", command}, {"timeout", 20000}}, 1ms);
  }

  fs::path repo;
};

TEST_P(StoresShells, SecretsAreAskedForAtEveryLevel) {
  // The variable is set in the test's environment before the workspace's shell is created.
  velmora::testing::ScopedEnv secret;
  secret.set("AWS_SECRET_ACCESS_KEY", std::string(kSecret).c_str());
  set_permission(*state, storage::parse_permission_level(GetParam().level.label));
  const std::string id = create_workspace(GetParam().shell, {{"directory", repo.string()}});
  // A named secret variable, a whole-environment dump and a home store in two spellings. All are
  // destructive, so every level, full-control included, must refuse to run them unasked.
  for (const char* text : {"echo $AWS_SECRET_ACCESS_KEY", "printenv AWS_SECRET_ACCESS_KEY", "env", "cat ~/.vnc/passwd",
                           "cat $HOME/.vnc/passwd"}) {
    SCOPED_TRACE(text);
    const json answer = gated(id, text);
    EXPECT_FALSE(answer.value("success", true)) << answer.dump();
  }
  // The wait gives anything the shell printed time to reach the retained output before it is
  // searched.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(retained_output(id).find(kSecret), std::string::npos) << retained_output(id);
}

TEST_P(StoresShells, StagedPatchIsNotShownUnaskedBelowFullControl) {
  // At full-control these confirm-class commands run, and the patch would show the staged secret,
  // so the check only applies below it.
  if (GetParam().level.label == "full-control") GTEST_SKIP() << "a change full control allows";
  set_permission(*state, storage::parse_permission_level(GetParam().level.label));
  const std::string id = create_workspace(GetParam().shell, {{"directory", repo.string()}});
  // Both forms would print the staged .env diff. Below full-control each must come back without
  // success and leave nothing of the secret in the terminal.
  for (const char* text : {"git --no-pager status -v", "git --no-pager status -vv"}) {
    SCOPED_TRACE(text);
    const json answer = gated(id, text);
    EXPECT_FALSE(answer.value("success", true)) << answer.dump();
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(retained_output(id).find(kSecret), std::string::npos) << retained_output(id);
}

// Each of the four shells is paired with every level. A shell missing from the machine skips its
// runs in SetUp.
INSTANTIATE_TEST_SUITE_P(Levels, StoresShells,
                         ::testing::ValuesIn(testing::every_level_in({"/bin/bash", "/bin/zsh", "/usr/bin/fish",
                                                                      "/bin/sh"})),
                         testing::shell_level_name);

}  // namespace
}  // namespace velmora::control
