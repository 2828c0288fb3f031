// The build and source paths, known to this one file.
#include "support/paths.hpp"

namespace velmora::testing {

std::string bin_dir() { return VELMORA_BIN_DIR; }
std::string source_dir() { return VELMORA_SOURCE_DIR; }

}  // namespace velmora::testing
