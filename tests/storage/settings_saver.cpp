// Test helper: saves settings versions FIRST, FIRST + 1, ... into DATA_DIR
// until it is killed.
#include <cstdio>
#include <cstdlib>

#include "storage/storage.hpp"
#include "versioned_settings.hpp"

// Saves versions FIRST, FIRST + 1 and so on, each through update_settings. It exits with 2 on
// wrong usage and 1 on the first failed save, and otherwise runs until killed.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: settings_saver DATA_DIR FIRST\n");
    return 2;
  }
  auto storage = velmora::storage::load_storage_in(argv[1]);
  // FIRST is parsed without an error check, so text that is not a number starts at 0.
  for (auto version = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));; ++version) {
    auto saved = velmora::storage::update_settings(*storage, [&](velmora::storage::Settings& settings) {
      settings = velmora::storage::testing::versioned_settings(version);
    });
    if (!saved) {
      std::fprintf(stderr, "save failed: %s\n", saved.error().message.c_str());
      return 1;
    }
  }
}
