/* The spawn floor for the start-up benchmark: a trivial program that echoes
   the first line it reads and exits. */
#include <string.h>
#include <unistd.h>

int main(void) {
  char line[65536];
  size_t have = 0;
  while (have < sizeof line) {
    const ssize_t got = read(0, line + have, sizeof line - have);
    if (got <= 0) break;
    have += (size_t)got;
    if (memchr(line, '\n', have) != NULL) break;
  }
  const char* end = memchr(line, '\n', have);
  const size_t length = end != NULL ? (size_t)(end - line) + 1 : have;
  return write(1, line, length) == (ssize_t)length ? 0 : 1;
}
