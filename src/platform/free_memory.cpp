// glibc keeps freed blocks mapped (and raises its threshold for mapping large
// ones separately after each such free); malloc_trim gives them back.
#include "platform/free_memory.hpp"

#include <malloc.h>

namespace velmora::platform {

void release_free_memory() { (void)::malloc_trim(0); }

}  // namespace velmora::platform
