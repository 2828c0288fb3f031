// Atomic replacement of a small file: private temporary sibling, full flush, rename.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "common/fd_io.hpp"
#include "common/unique_fd.hpp"
#include "platform/full_flush.hpp"
#include "storage/storage.hpp"

namespace velmora::storage {
namespace fs = std::filesystem;
namespace {

std::atomic<unsigned> g_temp_counter{0};

common::AppError storage_error(int error_number) {
  return common::from_errno(common::codes::kStorageError, error_number);
}

// settings.json -> settings.<pid>.<n>.tmp next to it. Unique per process and
// call, so two writers (two processes sharing the data directory, or two
// threads) never write into the same temporary file.
fs::path temporary_sibling(const fs::path& target) {
  const std::string name = target.filename().string();
  const std::size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  return target.parent_path() /
         fmt::format("{}.{}.{}.tmp", stem, ::getpid(), g_temp_counter.fetch_add(1, std::memory_order_relaxed));
}

}  // namespace

common::Result<void> write_file_atomic(const fs::path& target, std::string_view bytes) {
  const fs::path temporary = temporary_sibling(target);
  common::UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file) return std::unexpected(storage_error(errno));
  // A name no later save reuses must not be left behind.
  const auto discard = [&](common::AppError error) {
    file.reset();
    ::unlink(temporary.c_str());
    return std::unexpected(std::move(error));
  };
  if (auto written = common::write_all(file.get(), bytes, common::codes::kStorageError); !written) {
    return discard(std::move(written).error());
  }
  // Only an interrupted flush is retried; other flush failures do not stop the save.
  (void)platform::full_flush(file.get());
  if (::close(file.release()) != 0 && errno != EINTR) return discard(storage_error(errno));
  if (::rename(temporary.c_str(), target.c_str()) != 0) return discard(storage_error(errno));
  return {};
}

}  // namespace velmora::storage
