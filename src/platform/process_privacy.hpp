// Keeping this process's memory, environment and descriptors from the user's
// other processes, and its command-line secrets out of /proc/<pid>/cmdline.
#pragma once

namespace velmora::platform {

// Marks the process as not inspectable by other processes of the same user
// (its /proc files become readable to itself and root only, no tracing). Called
// once at start; programs it starts later become inspectable again. False when
// the system refused.
bool keep_process_private();

// Overwrites the text of one command-line argument in place, so that what the
// process was started with no longer shows it. `argument` points into argv.
void wipe_argument(char* argument);

}  // namespace velmora::platform
