// Secret Service access through libsecret, guarded by a session-bus reachability
// check so that a machine without a user bus fails fast instead of autolaunching.
// libsecret (and GLib under it) is opened on first use, so commands that never
// touch the store do not load it.
#include "platform/credential_store.hpp"

#include <libsecret/secret.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/shared_library.hpp"
#include "common/unique_fd.hpp"

namespace velmora::platform {

namespace {

constexpr std::string_view kStoreUnavailable = "credential store unavailable: no session bus";
constexpr std::string_view kLibraryUnavailable = "credential store unavailable: libsecret cannot be loaded";

struct SecretApi {
  common::SharedLibrary library{"libsecret-1.so.0"};
  // Typed from the library's own declarations; the variadic ones are called
  // with the same argument list a direct call would pass.
  decltype(&::secret_password_lookup_sync) lookup =
      library.symbol<decltype(::secret_password_lookup_sync)>("secret_password_lookup_sync");
  decltype(&::secret_password_store_sync) store =
      library.symbol<decltype(::secret_password_store_sync)>("secret_password_store_sync");
  decltype(&::secret_password_clear_sync) clear =
      library.symbol<decltype(::secret_password_clear_sync)>("secret_password_clear_sync");
  decltype(&::secret_password_free) free_password =
      library.symbol<decltype(::secret_password_free)>("secret_password_free");
  decltype(&::g_error_free) free_error = library.symbol<decltype(::g_error_free)>("g_error_free");

  [[nodiscard]] bool complete() const {
    return lookup != nullptr && store != nullptr && clear != nullptr && free_password != nullptr &&
           free_error != nullptr;
  }
};

// Null when libsecret or one of its functions is missing.
const SecretApi* secret_api() {
  // Never destroyed: a credential worker may still be calling through it while
  // the process ends.
  static const SecretApi* const api = new SecretApi;  // thread-safe one-time load
  return api->complete() ? api : nullptr;
}

const SecretSchema* credential_schema() {
  // Matched by attributes alone, so entries written under another schema name
  // with the same service and account are found too.
  static const SecretSchema schema = {
      "com.velmora.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &schema;
}

struct GErrorDeleter {
  void operator()(GError* error) const { secret_api()->free_error(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// D-Bus address values escape bytes as %XX.
std::optional<std::string> unescape_address_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out.push_back(value[i]);
      continue;
    }
    if (i + 2 >= value.size()) return std::nullopt;
    const int high = hex_value(value[i + 1]);
    const int low = hex_value(value[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

bool unix_socket_accepts(std::string_view name, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;
  // Abstract names have no terminator; filesystem paths need room for one.
  if (name.empty() || name.size() + offset + (abstract ? 0 : 1) > sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path + offset, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size());

  common::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return false;
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length);
  } while (rc != 0 && errno == EINTR);
  // A full backlog (EAGAIN) still means a bus is listening.
  return rc == 0 || errno == EAGAIN || errno == EINPROGRESS;
}

// One "transport:key=value,..." entry of a bus address.
bool address_entry_reachable(std::string_view entry) {
  const auto colon = entry.find(':');
  if (colon == std::string_view::npos || entry.substr(0, colon) != "unix") return false;
  std::string_view rest = entry.substr(colon + 1);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view pair = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = pair.substr(0, equals);
    if (key != "path" && key != "abstract") continue;
    const auto value = unescape_address_value(pair.substr(equals + 1));
    if (value && unix_socket_accepts(*value, key == "abstract")) return true;
  }
  return false;
}

}  // namespace

bool session_bus_reachable() {
  const char* raw = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (raw == nullptr) return false;
  std::string_view address(raw);
  while (!address.empty()) {
    const auto semicolon = address.find(';');
    if (address_entry_reachable(address.substr(0, semicolon))) return true;
    if (semicolon == std::string_view::npos) break;
    address = address.substr(semicolon + 1);
  }
  return false;
}

std::optional<std::string> credential_get(const CredentialEntry& entry) {
  if (!session_bus_reachable()) return std::nullopt;
  const SecretApi* api = secret_api();
  if (api == nullptr) return std::nullopt;
  GError* raw_error = nullptr;
  gchar* secret = api->lookup(credential_schema(), nullptr, &raw_error, "service", entry.service.c_str(), "account",
                              entry.account.c_str(), nullptr);
  const ErrorPtr error(raw_error);
  if (error || secret == nullptr) {
    if (secret != nullptr) api->free_password(secret);
    return std::nullopt;
  }
  std::string value(secret);
  api->free_password(secret);  // wipes the copy libsecret made
  return value;
}

common::Result<void> credential_set(const CredentialEntry& entry, std::string_view secret) {
  if (!session_bus_reachable()) return common::fail(common::codes::kStorageError, kStoreUnavailable);
  const SecretApi* api = secret_api();
  if (api == nullptr) return common::fail(common::codes::kStorageError, kLibraryUnavailable);
  const std::string label = entry.service + " (" + entry.account + ")";
  const std::string text(secret);
  GError* raw_error = nullptr;
  const gboolean stored =
      api->store(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr, &raw_error,
                 "service", entry.service.c_str(), "account", entry.account.c_str(), nullptr);
  const ErrorPtr error(raw_error);
  if (error) return common::fail(common::codes::kStorageError, error->message);
  if (!stored) return common::fail(common::codes::kStorageError, "credential store refused the entry");
  return {};
}

common::Result<void> credential_delete(const CredentialEntry& entry) {
  if (!session_bus_reachable()) return common::fail(common::codes::kStorageError, kStoreUnavailable);
  const SecretApi* api = secret_api();
  if (api == nullptr) return common::fail(common::codes::kStorageError, kLibraryUnavailable);
  GError* raw_error = nullptr;
  api->clear(credential_schema(), nullptr, &raw_error, "service", entry.service.c_str(), "account",
             entry.account.c_str(), nullptr);
  const ErrorPtr error(raw_error);
  if (error) return common::fail(common::codes::kStorageError, error->message);
  return {};
}

}  // namespace velmora::platform
