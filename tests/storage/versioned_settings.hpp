// The settings that the saver writes as version N, so a reader can tell
// exactly which complete version it sees.
#pragma once

#include <string>

#include "storage/storage.hpp"

namespace velmora::storage::testing {

inline Settings versioned_settings(unsigned version) {
  Settings settings;
  settings.theme = "v" + std::to_string(version);
  settings.font_size = static_cast<std::uint16_t>(version % 60000);
  // Sizes vary so that a torn file would differ in length as well as content.
  for (unsigned i = 0; i < version % 7; ++i) {
    settings.workspaces.push_back({"ws_" + std::to_string(version) + "_" + std::to_string(i), std::string(40 * i, 'x'),
                                   "/tmp/" + std::to_string(i), "/bin/sh", version});
  }
  settings.window.width = 1000.0 + version;
  return settings;
}

}  // namespace velmora::storage::testing
