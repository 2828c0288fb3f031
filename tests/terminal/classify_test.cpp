// The dangerous-command classifier over the lines users and AI clients type.
#include <gtest/gtest.h>

#include "support/dangerous_spellings.hpp"
#include "terminal/internal/classify.hpp"
#include "terminal/terminal.hpp"

namespace velmora::terminal {
namespace {

using internal::replace_char;

TEST(IsDangerousCommand, Table) {
  struct Case {
    const char* name;
    std::string line;
    bool dangerous;
  };
  const Case kCases[] = {
      {"rm root", "rm -rf /", true},
      {"rm home, options reversed", "rm -fr ~", true},
      {"separate options", "rm -r -f /etc", true},
      {"long options", "rm --recursive --force /usr/*", true},
      {"sudo", "sudo rm -rf /", true},
      {"project folder", "rm -rf ./build", false},
      {"no force", "rm -r /", false},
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
      {"wrapper words only in lower case", "SUDO rm -rf /", false},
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
      {"path under a protected directory", "rm -rf /etc/nginx", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_dangerous_command(c.line), c.dangerous) << c.line;
  }
}

TEST(IsDangerousCommand, RecognisedHoweverSpelled) {
  for (const auto& c : velmora::testing::dangerous_spellings()) {
    EXPECT_EQ(is_dangerous_command(c.line), c.dangerous) << c.line;
  }
}

TEST(ReplaceChar, ReplacesEveryOccurrenceOfOneCharacter) {
  EXPECT_EQ(replace_char(":(){ :|:& };:", U' ', ""), ":(){:|:&};:");
  EXPECT_EQ(replace_char("it's", U'\'', "'\\''"), "it'\\''s");
  EXPECT_EQ(replace_char("a\u00e9b\u00e9", U'\u00e9', "e"), "aebe");
  EXPECT_EQ(replace_char("", U'x', "y"), "");
  // Not a code point: nothing matches (and the search does not spin on an empty needle).
  EXPECT_EQ(replace_char("a b", char32_t{0xD800}, "y"), "a b");
  EXPECT_EQ(replace_char("a b", char32_t{0x110000}, "y"), "a b");
}

}  // namespace
}  // namespace velmora::terminal
