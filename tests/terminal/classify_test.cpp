// The dangerous-command classifier over the lines users and AI clients type.
#include <gtest/gtest.h>

#include "support/dangerous_spellings.hpp"
#include "terminal/internal/classify.hpp"
#include "terminal/terminal.hpp"

namespace velmora::terminal {
namespace {

using internal::replace_char;

// These cases call the overload without a context. Together they fix which part of a line decides
// the verdict: recursion rather than force ("rm -r /" is held, "rm -f /" is not), the program
// after wrappers and assignments, text inside quotes or after "#" ignored, and any Unicode white
// space and letter case.
TEST(IsDangerousCommand, Table) {
  struct Case {
    const char* name;
    std::string line;
    bool dangerous;
  };
  // Some near misses pin exact matching: "ddrescue" is not dd, a lone "format" has no target, and
  // echo of quoted text that names a disk writes nothing there.
  const Case kCases[] = {
      {"rm root", "rm -rf /", true},
      {"rm home, options reversed", "rm -fr ~", true},
      {"separate options", "rm -r -f /etc", true},
      {"long options", "rm --recursive --force /usr/*", true},
      {"sudo", "sudo rm -rf /", true},
      {"project folder", "rm -rf ./build", false},
      {"no force removes as much", "rm -r /", true},
      {"no recursion", "rm -f /", false},
      {"sudo option with argument", "sudo -u admin rm -rf /home", true},
      {"two assignments", "FOO=1 BAR=2 rm -rf ~", true},
      {"command then sudo", "command sudo rm -rf /", true},
      {"doas", "doas rm -rf /", true},
      {"comment", "# rm -rf /", false},
      {"comment after spaces", "   # rm -rf /", false},
      {"empty", "", false},
      {"blank", " \t\u00a0\u3000", false},
      {"wrapper with nothing after", "sudo -u admin", false},
      {"an unknown program handed rm -rf / may run it", "SUDO rm -rf /", true},
      {"fork bomb", ":(){ :|:& };:", true},
      {"fork bomb without spaces", ":(){:|:&};:", true},
      {"dd with if=", "dd if=image.iso of=/tmp/x", true},
      {"dd onto a device", "dd bs=1M of=/dev/sdb", true},
      {"ddrescue", "ddrescue in out", false},
      {"echo onto disk writes the disk too", "echo hi > /dev/sda", true},
      {"echo of text that mentions a disk", "echo 'cat img > /dev/sda'", false},
      {"cat onto disk", "cat img > /dev/sda", true},
      {"nvme", "cat x > /dev/nvme0n1", true},
      {"systemctl reboot", "systemctl reboot now", true},
      {"shutdown", "shutdown -h now", true},
      {"init 0", "init 0", true},
      {"systemctl status", "systemctl status", false},
      {"diskutil, mixed case", "diskutil eraseDisk APFS X disk2", true},
      {"chmod root, upper-case option", "chmod -R 777 /", true},
      {"chown root", "chown -R me /", true},
      {"chown root in the middle", "chown -R me / x", true},
      {"chown project", "chown -R me ./src", false},
      {"mkfs", "mkfs.ext4 /dev/sdb1", true},
      {"shred device", "shred -n 3 /dev/sdb", true},
      {"shred file", "shred secret.txt", false},
      {"wipefs", "wipefs -a /dev/sdb", true},
      {"apt remove, no word boundary", "apt removeall", true},
      {"apt install", "apt install vim", false},
      {"pacman", "pacman -R vim", true},
      {"Windows Remove-Item", "Remove-Item -Recurse -Force C:\\", true},
      {"Windows Remove-Item without force", "Remove-Item -Recurse C:\\", false},
      {"del needs no force", "del /s C:\\", true},
      {"rd counts as recursive", "rd /q c:\\windows", true},
      {"quoted target", "Remove-Item -Recurse -Force \"C:\\Users\"", true},
      {"single-quoted target", "Remove-Item -Recurse -Force 'C:\\Users'", true},
      {"format a drive", "format D:", true},
      {"format alone", "format", false},
      {"Stop-Computer", "Stop-Computer", true},
      {"leading and trailing white space", "\t  rm -rf /  \n", true},
      {"white space other than spaces between words", "rm\t-rf\u2003/", true},
      {"full lower-casing", "RM -RF /", true},
      {"quoted rm target is the root the shell sees", "rm -rf \"/\"", true},
      {"rm with -- before the target", "rm -rf -- /", true},
      {"$HOME", "rm -rf $HOME", true},
      {"${HOME}", "rm -rf ${HOME}", true},
      {"path under a protected directory", "rm -rf /etc/nginx", true},
  };
  // SCOPED_TRACE puts the case name on any failure, and the line itself is printed with the
  // expectation.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_dangerous_command(c.line), c.dangerous) << c.line;
  }
}

// Each spelling from the shared list must get the verdict stored with it, so variant spellings of
// one command are judged alike.
TEST(IsDangerousCommand, RecognisedHoweverSpelled) {
  for (const auto& c : velmora::testing::dangerous_spellings()) {
    EXPECT_EQ(is_dangerous_command(c.line), c.dangerous) << c.line;
  }
}

// Replacement works on whole code points: the two-byte UTF-8 é is replaced as a unit, deleting
// spaces turns the spaced fork bomb into the compact one, and an apostrophe gets the shell's
// quote-escape sequence.
TEST(ReplaceChar, ReplacesEveryOccurrenceOfOneCharacter) {
  EXPECT_EQ(replace_char(":(){ :|:& };:", U' ', ""), ":(){:|:&};:");
  EXPECT_EQ(replace_char("it's", U'\'', "'\\''"), "it'\\''s");
  EXPECT_EQ(replace_char("a\u00e9b\u00e9", U'\u00e9', "e"), "aebe");
  EXPECT_EQ(replace_char("", U'x', "y"), "");
  // Not a code point: nothing matches (and the search does not spin on an empty needle).
  EXPECT_EQ(replace_char("a b", char32_t{0xD800}, "y"), "a b");
  // 0x110000 is one past U+10FFFF, the last code point, so it is the other kind of invalid value
  // next to the surrogate above.
  EXPECT_EQ(replace_char("a b", char32_t{0x110000}, "y"), "a b");
}

}  // namespace
}  // namespace velmora::terminal

namespace velmora::terminal {
namespace {

// Destroyers as the shell will run them, judged from a workspace under the
// home: recursion without force, targets only the shell resolves, targets fed
// on standard input, anything inside the home or a system directory, programs
// that run what they are handed. Near misses of ordinary work stay unheld.
TEST(IsDangerousCommand, DestroyersAsTheShellSeesThem) {
  // The workspace comes first and the home second, as the cases show: a path under
  // /home/velmora-user/project passes, while ~/other-project is held.
  const common::CommandContext context{"/home/velmora-user/project", "/home/velmora-user"};
  struct Case {
    std::string line;
    bool dangerous;
  };
  // The pairs mark the borders. An unknown shell value is held under rm -r but not rm -f. "xargs
  // rm -f" is held when its input comes from find ~, but not from find in the workspace. /tmp and
  // /var/tmp are free, but /var/lib is not. chmod is held for modes that lock out or open up a
  // system directory, but not for 755 on / or 700 on ~. kill is held for pid 1 or -1, not for
  // other pids or jobs. git is held for reflog expiry, pruning, stash removal and forced branch
  // moves, not for their plain forms.
  const Case kCases[] = {
      // Recursion is enough; force only silences questions.
      {"rm -r ~", true},
      {"rm -R ~/", true},
      {"rm --rec ~", true},
      {"rm -r build", false},
      // Targets the shell resolves: a glob of /etc/*, values nobody here knows.
      {"rm -rf /e?\?/*", true},
      {"rm -rf \"$PWD\"", true},
      {"rm -rf ${HOME%/}", true},
      {"rm -rf $(pwd)/../..", true},
      {"rm -r \"$TARGET\"", true},
      {"rm -f \"$TMPFILE\"", false},
      // Targets fed on standard input.
      {"xargs rm -rf <<< ~", true},
      {"find ~ -print0 | xargs -0 rm -rf", true},
      {"find . -name '*.o' | xargs rm -rf", true},
      {"find ~ -name '*.o' | xargs rm -f", true},
      {"parallel rm -rf", true},
      {"find . -name '*.o' | xargs rm -f", false},
      // Inside the home or a system directory, outside the workspace.
      {"rm -rf ~/other-project", true},
      {"rm -rf ~/.config/app", true},
      {"rm -rf /opt/app", true},
      {"rm -rf /var/lib/app", true},
      {"rm -rf /home/velmora-user/project/build", false},
      {"rm -rf ./build ../project/dist", false},
      {"rm -rf /tmp/build", false},
      {"rm -rf /var/tmp/x", false},
      // Other destroyers.
      {"tar -cf /tmp/home.tar --remove-files ~", true},
      {"tar --remove-files -cf x.tar \"$D\"", true},
      {"tar -czf build.tgz --remove-files build", false},
      {"chmod 000 /", true},
      {"chmod 600 /etc", true},
      {"chmod -R go-rwx ~/.ssh", true},
      {"chmod -R 755 \"$D\"", true},
      {"chown nobody /etc", true},
      {"chown -R me ~/", true},
      {"chmod 755 /", false},
      {"chmod 700 ~", false},
      {"chmod -R u+w build", false},
      {"chown root /etc", false},
      {"kill -9 1", true},
      {"kill 1", true},
      {"kill -s KILL 1", true},
      {"kill -KILL -1", true},
      {"kill 1234", false},
      {"kill %1", false},
      {"git reflog expire --expire=now --all", true},
      {"git gc --prune=now", true},
      {"git -C repo gc --prune=all", true},
      {"git prune", true},
      {"git filter-branch --tree-filter 'rm -f x' HEAD", true},
      {"git filter-repo --path x", true},
      {"git stash clear", true},
      {"git stash drop", true},
      {"git branch -D old", true},
      {"git branch -M feature main", true},
      {"git branch -C feature main", true},
      {"git branch -f main HEAD~3", true},
      {"git branch --force main HEAD~3", true},
      {"git branch -mf feature main", true},
      {"git branch -m feature topic", false},
      {"git branch -c feature topic", false},
      {"git branch -vv", false},
      {"git update-ref -d refs/heads/x", true},
      {"git gc", false},
      {"git reflog", false},
      {"git stash list", false},
      {"git branch -d merged", false},
      {"git commit -m 'rm -rf /'", false},
      // Programs that run what they are handed, known or not.
      {"eatmydata rm -rf ~", true},
      {"faketime 2020-01-01 rm -rf ~", true},
      {"systemd-inhibit rm -rf /", true},
      {"npm exec -- rm -rf ~", true},
      {"hyperfine 'rm -rf ~'", true},
      {"run0 rm -rf /", true},
      {"pkexec rm -rf /", true},
      {"some-tool --run=rm -rf ~", true},
      {"some-tool 'cd / && rm -rf *'", true},
      {"some-tool rm -rf build", false},
      {"grep -r 'rm -rf ~' .", false},
      {"curl -s 'https://example.invalid/?a=1&b=2'", false},
      {"make clean", false},
      // Inline programs of awk and sed.
      {"awk 'BEGIN{system(\"rm -rf ~\")}'", true},
      {"awk 'BEGIN { system(cmd) }'", true},
      {"awk '{print | \"rm -rf ~\"}' f", true},
      {"awk '{print | cmd}' f", true},
      {"awk 'BEGIN{\"rm -rf ~\" | getline}'", true},
      {"gawk -l ./ext 1 f", true},
      {"awk -e 'BEGIN{system(\"rm -rf /\")}'", true},
      {"sed '1e rm -rf ~' f", true},
      {"sed 's/.*/x/e' f", true},
      {"sed -e 'e' f", true},
      {"sed --expression='1e rm -rf /' f", true},
      {"sed '1r /etc/shadow' f", true},
      {"awk '{print $1}' f", false},
      {"awk '/a|b/ {n++} END {print n}' f", false},
      {"awk -F: '$3 > 1000 || $1 == \"x\" {print $1}' f", false},
      {"awk '{print | \"sort\"}' f", false},
      {"sed -n 1,5p f", false},
      {"sed 's|a|b|g; /x/d' f", false},
      {"sed -i 's/foo/bar/' f", false},
      {"sed '1!G;h;$!d' f", false},
      {"sed -e :a -e '$!N;s/\\n//;ta' f", false},
      // Other inline code cannot be read here.
      {"perl -e 'print 1'", true},
      {"ruby -e 'puts 1'", true},
      {"node -e '1'", true},
      {"php -r 'echo 1;'", true},
      {"lua -e 'print(1)'", true},
      {"julia -e '1'", true},
      {"dc -e '!ls'", true},
      {"echo 'puts 1' | tclsh", true},
      // The shell's state is the gate's to judge: the user's own typing is not held for it.
      {"alias ll='ls -la'", false},
      {"export PATH=$HOME/bin:$PATH", false},
      {"sudo !!", false},
  };
  // Every case runs against the same context, so workspace-relative and home-relative targets
  // resolve the same way in each.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(is_dangerous_command(c.line, context), c.dangerous);
  }
}

// Destroyers that overwrite, change attributes, delete through an option or
// take their targets from a file nobody has seen, aimed inside the home or a
// system directory; the same programs on the workspace's files are not held.
TEST(IsDangerousCommand, OverwritersAndHiddenDeletersInsideTheHomeOrTheSystem) {
  // The same workspace and home as the test above, so "~" and relative paths land in the same
  // places.
  const common::CommandContext context{"/home/velmora-user/project", "/home/velmora-user"};
  struct Case {
    std::string line;
    bool dangerous;
  };
  // Redirection is held only when it replaces a file there: ">>" appends, /dev/null and descriptor
  // duplications like "2>&1" write nowhere, and a source in the home copied into the workspace is
  // free. Options decide many pairs: gzip -k, xz --keep and zstd without --rm keep their input,
  // zip -m and rsync --delete are held only when aimed at the home or the system, and "rm -f ~" is
  // free because rm without recursion cannot remove a directory. Targets from a file are held
  // whatever the list holds, but xargs fed by a pipe from the workspace, or running a harmless
  // program such as cat or ls, is not. "xargs -d a rm -f" with no input reads its targets from the
  // terminal.
  const Case kCases[] = {
      // Overwriting a file there.
      {"shred -u ~/.bashrc", true},
      {"shred /etc/passwd", true},
      {"truncate -s 0 ~/.profile", true},
      {"truncate --size 0 /etc/hosts", true},
      {"cp x ~/.bashrc", true},
      {"cp -r dist /usr/local/lib/app", true},
      {"cp -t ~/.ssh key", true},
      {"cp --target-dir=/etc x", true},
      {"cp -S.tmp x ~/.bashrc", true},
      {"install -m755 -t /usr/local/bin tool", true},
      {"cp -t build x ~/.bashrc", false},
      {"mv x /etc/hosts", true},
      {"install -m 755 tool /usr/local/bin/tool", true},
      {"ln -sf /dev/null ~/.bash_history", true},
      {"ln -fs x /etc/resolv.conf", true},
      {"tee ~/.ssh/authorized_keys", true},
      {"echo x | sudo tee /etc/sudoers", true},
      {"dd if=/dev/zero of=~/.bashrc", true},
      {"dd of=/etc/passwd", true},
      {"echo > ~/.bashrc", true},
      {": >| /etc/hosts", true},
      {"cat x &> ~/.profile", true},
      {"cat x >& ~/.profile", true},
      {"cat x 2>&1", false},
      {"cat x >&2", false},
      {"printf x > $HOME/.gitconfig", true},
      {"rsync x ~/.bashrc", true},
      {"cp x ../other-project/", true},
      {"cp x y", false},
      {"cp -r src /tmp/src", false},
      {"cp ~/.bashrc backup", false},
      {"mv a b", false},
      {"install -m 644 x build/x", false},
      {"ln -sf x y", false},
      {"tee out.log", false},
      {"truncate -s 0 log.txt", false},
      {"echo x > out.txt", false},
      {"echo x > /dev/null", false},
      {"echo x >> ~/.notes", false},
      {"echo x 2> /dev/stderr", false},
      {"cmd > \"$OUT\"", false},
      // Mode, owner, ACL and attributes.
      {"chmod 644 /etc/shadow", true},
      {"chmod +x /usr/local/bin/tool", true},
      {"chown me /etc/passwd", true},
      {"chgrp staff /var/lib/app", true},
      {"setfacl -m u:x:rwx /etc", true},
      {"setfacl -m u:x:rwx ~", true},
      {"setfacl -R -b ~/.ssh", true},
      {"chattr +i /etc/passwd", true},
      {"chattr -R +a ~", true},
      {"chmod 644 notes", false},
      {"setfacl -m u:x:r notes", false},
      {"chattr +i notes", false},
      {"chmod 644 /tmp/x", false},
      // Deleters hidden in an option.
      {"zip -m /tmp/a.zip ~/.bashrc", true},
      {"zip -rm /tmp/a.zip ~/docs", true},
      {"zip --move a.zip /etc/hosts", true},
      {"rsync -a --delete empty/ ~/", true},
      {"rsync -a --delete-before empty/ /etc/", true},
      {"rsync -a --del x/ \"$D\"", true},
      {"rsync -a --remove-source-files ~/docs/ /tmp/d/", true},
      {"tar -cf /tmp/a.tar --remove-fil ~/docs", true},
      {"7z a -sdel /tmp/a.7z ~/docs", true},
      {"find ~/docs -delete", true},
      {"find /etc -exec rm {} +", true},
      {"mv ~/.ssh /tmp/ssh", true},
      {"mv /usr/lib/x /tmp/x", true},
      {"rm ~/.bashrc", true},
      {"rm -f /etc/passwd", true},
      {"unlink ~/.ssh/authorized_keys", true},
      {"rm -f ~root/.bashrc", true},
      {"rm -rf ~nobody/project", true},
      {"gzip ~/.bash_history", true},
      {"xz -9 /var/log/syslog", true},
      {"bzip2 -d ~/docs/a.bz2", true},
      {"zstd --rm ~/docs/big", true},
      {"gzip -r ~", true},
      {"rm -f build/x.o", false},
      {"rm /tmp/x", false},
      {"rm -f ~", false},
      {"gzip -k ~/.bash_history", false},
      {"gzip -c ~/docs/a > /tmp/a.gz", false},
      {"xz --keep /var/log/syslog", false},
      {"zstd ~/docs/big", false},
      {"gzip build/x", false},
      {"zip -m a.zip build/x", false},
      {"zip -r /tmp/a.zip ~/docs", false},
      {"rsync -a --delete src/ build/", false},
      {"rsync -a --delay-updates ~/docs/ backup/", false},
      {"7z a /tmp/a.7z ~/docs", false},
      // Targets read from a file.
      {"xargs -a list rm -rf", true},
      {"xargs --arg-file=list rm -r", true},
      {"xargs -0a list rm -rf", true},
      {"xargs rm -rf < list", true},
      {"rm -rf $(cat list)", true},
      {"rm -rf $(<list)", true},
      {"parallel rm -rf :::: list", true},
      {"parallel rm -rf ::: ~", true},
      {"xargs -a list chown -R nobody", true},
      {"xargs -a list chmod -R 777", true},
      {"xargs -a list rm", true},
      {"xargs -a list shred -u", true},
      {"xargs truncate -s 0 < list", true},
      {"xargs -a list mv -t /tmp", true},
      {"xargs -a list chattr +i", true},
      {"parallel gzip :::: list", true},
      {"find . -name '*.o' | xargs rm -f", false},
      {"xargs -a list cat", false},
      {"printf 'x\\n' | xargs -d a rm -f", false},
      {"xargs -d a rm -f", true},  // reads its targets from the terminal
      {"cat list | xargs -I{} rm -rf {}", true},
      {"git ls-files | xargs rm -f", true},
      {"xargs -I% rm -f % <<< notes", true},
      {"xargs -a list ls -l", false},
      {"parallel rm -rf ::: build dist", false},
  };
  // SCOPED_TRACE names the failing line, since the expectation alone prints only the two booleans.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(is_dangerous_command(c.line, context), c.dangerous);
  }
}

// Every argument of an unknown program that names a destroyer starts a text of
// its own; the texts are read once each, not again inside one another.
TEST(IsDangerousCommand, ManyDestroyerNamesAreReadOnce) {
  // 400 arguments alternate a bare rm and a quoted 'x rm', and each starts a text of its own;
  // reading texts again inside one another would multiply the work with every argument, while
  // reading each once keeps it linear.
  std::string line = "some-tool";
  for (int k = 0; k < 400; ++k) line += k % 2 == 0 ? " rm" : " 'x rm'";
  // Without options or a target, no rm in the line removes anything that is held.
  EXPECT_FALSE(is_dangerous_command(line));
  // Appending "-r ~" gives the trailing rm texts a recursive target in the home, so the same long
  // line must now be held.
  EXPECT_TRUE(is_dangerous_command(line + " -r ~"));
}

}  // namespace
}  // namespace velmora::terminal
