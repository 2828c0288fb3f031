// The embedded page files and the policy they are served with.
#include <zlib.h>

#include "lib/internal/assets_table.hpp"
#include "lib/lib.hpp"

namespace velmora::lib {

// Finds the entry by exact path with a linear scan and inflates it into a buffer sized to the
// recorded length; a zlib error or a different inflated size yields nullopt, as an unknown path
// does.
std::optional<PageFile> read_page_file(std::string_view path) {
  for (std::size_t i = 0; i < internal::kEmbeddedFileCount; ++i) {
    const auto& file = internal::kEmbeddedFiles[i];
    if (file.path != path) continue;
    PageFile out{std::string(file.content_type), std::string(file.size, '\0')};
    uLongf size = file.size;
    if (uncompress(reinterpret_cast<Bytef*>(out.bytes.data()), &size, file.data, file.compressed_size) != Z_OK ||
        size != file.size) {
      return std::nullopt;
    }
    return out;
  }
  return std::nullopt;
}

// kPageScriptHashes is appended with no separator right after script-src 'self', the last
// directive.
std::string content_security_policy() {
  return std::string(
             "default-src 'self'; "
             "connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:1420; "
             "img-src 'self' data: https: blob:; "
             "style-src 'self' 'unsafe-inline'; "
             "font-src 'self' data:; "
             "script-src 'self'") +
         internal::kPageScriptHashes;
}

}  // namespace velmora::lib
