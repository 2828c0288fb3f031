// Opening a URL in the user's default browser.
#pragma once

#include <string>
#include <vector>

#include "common/error.hpp"

namespace velmora::platform {

// Runs the launcher (program and leading arguments) with the URL appended,
// without a shell and with its standard streams on /dev/null, and waits for
// it. Fails when it cannot be started or exits unsuccessfully. A launcher
// still running after a few seconds is waiting on the browser it started; it
// counts as success and is reaped in the background.
[[nodiscard]] common::Result<void> open_url_with(const std::vector<std::string>& launcher, const std::string& url);

// /usr/bin/open -- URL on macOS, xdg-open URL elsewhere.
[[nodiscard]] common::Result<void> open_in_default_browser(const std::string& url);

}  // namespace velmora::platform
