// The table of embedded page files that the build generates (embed_files).
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora::lib::internal {

struct EmbeddedFile {
  std::string_view path;  // request path, "/index.html"
  std::string_view content_type;
  const unsigned char* data;  // zlib stream
  std::size_t compressed_size;
  std::size_t size;
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;
// " 'sha256-…'" for each inline script of index.html.
extern const char kPageScriptHashes[];

}  // namespace velmora::lib::internal
