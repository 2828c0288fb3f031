// Non-dumpable process and argument wiping on Linux.
#include "platform/process_privacy.hpp"

#include <sys/prctl.h>

#include <string.h>

namespace velmora::platform {

bool keep_process_private() { return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }

void wipe_argument(char* argument) {
  if (argument == nullptr) return;
  // explicit_bzero: the store is kept although nothing reads argv afterwards.
  ::explicit_bzero(argument, ::strlen(argument));
}

}  // namespace velmora::platform
