// Random identifiers from the OS random source.
#include "common/ids.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "common/error.hpp"

namespace velmora::common {

// getrandom may fill fewer bytes than asked, so the loop moves the cursor on by what arrived until
// the length reaches zero. An interrupted call is retried, and any other failure prints the error
// and aborts.
void secure_random_bytes(void* out, std::size_t length) {
  auto* cursor = static_cast<unsigned char*>(out);
  while (length > 0) {
    const ssize_t got = getrandom(cursor, length, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "velmora: the system random source failed: %s\n", last_system_error_text().c_str());
      std::abort();
    }
    cursor += got;
    length -= static_cast<std::size_t>(got);
  }
}

Uuid random_uuid_v4() {
  Uuid uuid{};
  secure_random_bytes(uuid.data(), uuid.size());
  // Keeps the low nibble of byte 6 and sets its high nibble to 4, the version.
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);
  // Sets the top two bits of byte 8 to 10, the variant.
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);
  return uuid;
}

std::string uuid_text(const Uuid& u) {
  return fmt::format(
      "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
      "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
      u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
}

std::string generate_id(std::string_view prefix) {
  const Uuid u = random_uuid_v4();
  // Bytes 0 to 3 carry no version or variant bits, so all 8 digits are random; for example, "ws_"
  // with bytes ab 01 ff 3c gives "ws_ab01ff3c".
  return fmt::format("{}{:02x}{:02x}{:02x}{:02x}", prefix, u[0], u[1], u[2], u[3]);
}

}  // namespace velmora::common
