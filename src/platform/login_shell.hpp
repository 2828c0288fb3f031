// The user's login shell from the user database.
#pragma once

#include <string>

namespace velmora::platform {

// The shell of the real user id's user-database entry; "/bin/sh" when there is
// no entry or its shell is empty or not executable.
[[nodiscard]] std::string login_shell();

}  // namespace velmora::platform
