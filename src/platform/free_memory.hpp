// Handing memory that was freed back to the system at once.
#pragma once

namespace velmora::platform {

// Returns the allocator's free memory to the system, where it would otherwise
// keep it for later use. Called after a large buffer that a client made us hold
// was freed, so that many such clients one after another do not add up.
void release_free_memory();

}  // namespace velmora::platform
