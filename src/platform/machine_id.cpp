// Linux machine identity: the systemd/D-Bus machine-id files.
#include "platform/machine_id.hpp"

#include <array>
#include <fstream>
#include <iterator>

#include "common/text.hpp"

namespace velmora::platform {

namespace {

// A machine-id file is 33 bytes; anything far larger is not one.
constexpr std::streamsize kMaxMachineIdBytes = 4096;

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // At most 4096 bytes are read into a zero-filled buffer, which is then shrunk to what was read.
  std::string contents(static_cast<std::size_t>(kMaxMachineIdBytes), '\0');
  in.read(contents.data(), kMaxMachineIdBytes);
  // Only bad() counts as failure, because reaching end of file before 4096 bytes sets eof and
  // fail, the normal case here.
  if (in.bad()) return std::nullopt;
  contents.resize(static_cast<std::size_t>(in.gcount()));
  return contents;
}

}  // namespace

std::optional<std::string> read_machine_id(std::span<const std::filesystem::path> candidates) {
  for (const auto& path : candidates) {
    const auto contents = read_small_file(path);
    // A missing, unreadable or non-UTF-8 file falls through to the next candidate, as does one
    // that trims to nothing.
    if (!contents || !common::is_valid_utf8(*contents)) continue;
    std::string value = common::trim(*contents);
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

std::optional<std::string> machine_identifier() {
  // The function-local static runs the lambda once, thread-safely, so an absent id is remembered
  // too and the files are never reread.
  static const std::optional<std::string> cached = [] {
    const std::array<std::filesystem::path, 2> candidates = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
    return read_machine_id(candidates);
  }();
  return cached;
}

}  // namespace velmora::platform
