// The file tools: list, stat, exists, read, write, append, create directory,
// delete and replace, each behind the workspace path policy. Writers act through
// a descriptor of the checked parent directory, so a link swapped in after the
// check cannot redirect them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/fd_io.hpp"
#include "common/text.hpp"
#include "control/app_state.hpp"
#include "control/internal/handlers.hpp"
#include "control/internal/tool_args.hpp"
#include "control/internal/path_policy.hpp"
#include "control/internal/redact.hpp"
#include "control/results.hpp"

namespace velmora::control {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

using common::json;
using common::UniqueFd;
using common::codes::kInvalidArgument;
using common::codes::kPathNotAllowed;

constexpr std::size_t kListLimit = 200;
constexpr std::uint64_t kDefaultReadLimit = 32768;
constexpr std::uint64_t kLargestReadLimit = 65536;
// Text read on each side of a window for its redaction: as far as a secret can
// reach from the window. The longest span any rule blanks is a private-key
// block; the largest in use (an RSA 16384-bit key) is about 12.7 KB of PEM. A
// window inside a block is hidden once either the BEGIN line (the block runs to
// its END or to the text's end) or the END line (the body before it goes too)
// lies within the margin, so half a block per side is enough: 8 KiB covers
// blocks up to 16 KiB. Every other span is one word on one line: a token or
// JSON web token, an assigned or option value (known values are kept up to
// 4 KiB), with its key name looked for at most 768 bytes before the sign.
constexpr std::uint64_t kRedactionMargin = 8192;

std::unexpected<common::AppError> path_not_allowed(std::string_view message) {
  return common::fail(kPathNotAllowed, message);
}
std::unexpected<common::AppError> system_failure(int error) {
  return path_not_allowed(common::system_error_text(error));
}

// Paths are bytes; results carry them as text.
json path_json(const std::string& path) { return common::utf8_lossy(path); }

// The call's file as the gate resolved it; its row's access decides how.
common::Result<ResolvedPath> file_target(const ToolCall& call) {
  if (!call.resolved.file_target) return common::fail(kInvalidArgument, "path is required");
  return *call.resolved.file_target;
}

int retry_openat(int dirfd, const std::string& name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dirfd, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A failed open of the last component: a link there was not there at the check.
std::unexpected<common::AppError> open_failure(int error) {
  if (error == ELOOP) return path_not_allowed(kPathNotAllowedText);
  return system_failure(error);
}

// Reads and writes only regular files: a FIFO would hold the call, a device
// would never end.
common::Result<struct stat> regular_file_status(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return system_failure(errno);
  if (S_ISDIR(st.st_mode)) return system_failure(EISDIR);
  if (!S_ISREG(st.st_mode)) return path_not_allowed(kNotRegularFileText);
  return st;
}

common::Result<void> refuse_unless_regular(int fd) {
  VELMORA_TRY(regular_file_status(fd));
  return {};
}

bool read_all(int fd, std::string& out) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// A file with other names (hard links) may sit in a folder another session
// holds or outside the workspace; writing it in place would change those too.
common::Result<void> refuse_other_names(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return system_failure(errno);
  if (st.st_nlink > 1) {
    return path_not_allowed("The file has other names (hard links); it is not changed through this one.");
  }
  return {};
}

// Opened without truncating, so a refused file keeps its content.
common::Result<UniqueFd> open_for_writing(const ParentDir& parent, bool append) {
  const int flags = O_WRONLY | O_CREAT | O_NONBLOCK | (append ? O_APPEND : 0);
  UniqueFd fd(retry_openat(parent.dir.get(), parent.name, flags, 0666));
  if (!fd) return open_failure(errno);
  VELMORA_TRY(refuse_unless_regular(fd.get()));
  VELMORA_TRY(refuse_other_names(fd.get()));
  if (!append && ::ftruncate(fd.get(), 0) != 0) return system_failure(errno);
  return fd;
}

enum class WriteMode { kTruncate, kAppend };

ToolOutcome write_file(const ToolCall& call, WriteMode mode) {
  if (!call.resolved.given.file) return common::fail(kInvalidArgument, "path is required");
  auto content = internal::string_member(call.args, "content");
  if (!content) return common::fail(kInvalidArgument, "content is required");
  VELMORA_TRY_ASSIGN(resolved, file_target(call));
  VELMORA_TRY_ASSIGN(parent, open_parent(resolved, MissingParents::kCreate));
  VELMORA_TRY_ASSIGN(fd, open_for_writing(parent, mode == WriteMode::kAppend));
  VELMORA_TRY(common::write_all(fd.get(), *content, kPathNotAllowed));
  return json{{"bytes", content->size()}, {"path", path_json(resolved.path)}};
}

}  // namespace

ToolOutcome handle_fs_list(const ToolCall& call) {
  VELMORA_TRY_ASSIGN(resolved, file_target(call));
  VELMORA_TRY_ASSIGN(fd, open_resolved(resolved, O_RDONLY | O_DIRECTORY));
  DIR* raw = ::fdopendir(fd.get());
  if (raw == nullptr) return system_failure(errno);
  fd.release();
  std::unique_ptr<DIR, DirCloser> dir(raw);
  std::vector<std::string> names;
  while (names.size() < kListLimit) {
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names.push_back(common::utf8_lossy(name));
  }
  std::sort(names.begin(), names.end());
  return json{{"entries", std::move(names)}, {"path", path_json(resolved.path)}};
}

ToolOutcome handle_fs_stat(const ToolCall& call) {
  if (!call.resolved.given.file) return common::fail(kInvalidArgument, "path is required");
  VELMORA_TRY_ASSIGN(resolved, file_target(call));
  VELMORA_TRY_ASSIGN(fd, open_resolved(resolved, O_PATH));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return system_failure(errno);
  json modified = nullptr;
  if (st.st_mtim.tv_sec >= 0) modified = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
  return json{{"directory", S_ISDIR(st.st_mode)},
              {"file", S_ISREG(st.st_mode)},
              {"modified", modified},
              {"path", path_json(resolved.path)},
              {"size", static_cast<std::uint64_t>(st.st_size)}};
}

ToolOutcome handle_fs_exists(const ToolCall& call) {
  if (!call.resolved.given.file) return common::fail(kInvalidArgument, "path is required");
  VELMORA_TRY_ASSIGN(resolved, file_target(call));
  const bool exists = open_resolved(resolved, O_PATH).has_value();
  return json{{"exists", exists}, {"path", path_json(resolved.path)}};
}

ToolOutcome handle_fs_read(const ToolCall& call) {
  if (!call.resolved.given.file) return common::fail(kInvalidArgument, "path is required");
  VELMORA_TRY_ASSIGN(resolved, file_target(call));
  VELMORA_TRY_ASSIGN(fd, open_resolved(resolved, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  VELMORA_TRY_ASSIGN(st, regular_file_status(fd.get()));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t offset = internal::count_member(call.args, "offset").value_or(0);
  const std::uint64_t limit = std::clamp<std::uint64_t>(
      internal::count_member(call.args, "limit").value_or(kDefaultReadLimit), 1, kLargestReadLimit);
  if (offset >= size) return json{{"content", ""}, {"offset", offset}, {"size", size}};

  // The window is read with the text around it and redacted as a whole, so a
  // window that starts inside a key or a value still hides it; a large file
  // costs no more than its window and that margin.
  const std::uint64_t from = offset - std::min(offset, kRedactionMargin);
  std::string text(static_cast<std::size_t>(std::min(size - from, (offset - from) + limit + kRedactionMargin)), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::pread(fd.get(), text.data() + got, text.size() - got, static_cast<off_t>(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_failure(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  const auto window_begin = static_cast<std::size_t>(offset - from);
  const std::size_t window_end = std::min<std::size_t>(got, window_begin + static_cast<std::size_t>(limit));
  const std::size_t shown = window_end > window_begin ? window_end - window_begin : 0;
  const std::vector<SecretSpan> secrets = find_secrets(text, call.state->known_secrets.get());
  // Without secrets the window is shown as read, with no redacted copy of it.
  std::string content = secrets.empty() && shown > 0
                            ? common::utf8_lossy(std::string_view(text).substr(window_begin, shown))
                            : common::utf8_lossy(redacted_window(text, secrets, window_begin, window_end));
  return json{{"content", std::move(content)}, {"next", offset + shown}, {"offset", offset}, {"size", size}};
}

ToolOutcome handle_fs_write(const ToolCall& call) { return write_file(call, WriteMode::kTruncate); }

ToolOutcome handle_fs_append(const ToolCall& call) { return write_file(call, WriteMode::kAppend); }

ToolOutcome handle_fs_create_directory(const ToolCall& call) {
  if (!call.resolved.given.file) return common::fail(kInvalidArgument, "path is required");
  VELMORA_TRY_ASSIGN(resolved, file_target(call));
  VELMORA_TRY(create_directories_beneath(resolved));
  return json{{"path", path_json(resolved.path)}};
}

ToolOutcome handle_fs_delete(const ToolCall& call) {
  if (!call.resolved.given.file) return common::fail(kInvalidArgument, "path is required");
  // A link is removed itself, never the file it points to.
  VELMORA_TRY_ASSIGN(resolved, file_target(call));
  if (resolved.is_root()) return path_not_allowed("Refusing to delete the workspace root.");
  VELMORA_TRY_ASSIGN(parent, open_parent(resolved, MissingParents::kFail));
  struct stat st {};
  if (::fstatat(parent.dir.get(), parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return system_failure(errno);
  const int flags = S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0;
  if (::unlinkat(parent.dir.get(), parent.name.c_str(), flags) != 0) return system_failure(errno);
  return json{{"deleted", path_json(resolved.path)}};
}

ToolOutcome handle_file_replace(const ToolCall& call) {
  if (!call.resolved.given.file) return common::fail(kInvalidArgument, "path is required");
  auto find = internal::string_member(call.args, "find");
  if (!find) return common::fail(kInvalidArgument, "find is required");
  auto replace = internal::string_member(call.args, "replace");
  if (!replace) return common::fail(kInvalidArgument, "replace is required");
  if (find->empty()) return common::fail(kInvalidArgument, "find must not be empty");
  VELMORA_TRY_ASSIGN(resolved, file_target(call));
  VELMORA_TRY_ASSIGN(parent, open_parent(resolved, MissingParents::kFail));

  std::string text;
  {
    UniqueFd fd(retry_openat(parent.dir.get(), parent.name, O_RDONLY | O_NONBLOCK));
    if (!fd) return open_failure(errno);
    VELMORA_TRY(refuse_unless_regular(fd.get()));
    if (!read_all(fd.get(), text)) return system_failure(errno);
  }
  if (!common::is_valid_utf8(text)) return path_not_allowed("stream did not contain valid UTF-8");
  const std::size_t at = text.find(*find);
  if (at == std::string::npos) return common::fail(kInvalidArgument, "The text to replace was not found.");
  text.replace(at, find->size(), *replace);

  VELMORA_TRY_ASSIGN(fd, open_for_writing(parent, false));
  VELMORA_TRY(common::write_all(fd.get(), text, kPathNotAllowed));
  return json{{"path", path_json(resolved.path)}, {"replaced", true}};
}

}  // namespace velmora::control
