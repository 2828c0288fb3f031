// The session-file key and AES-256-GCM sealing of session.bin.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/ids.hpp"
#include "common/text.hpp"
#include "platform/machine_id.hpp"
#include "storage/session_store.hpp"

namespace velmora::storage {

namespace {

// Sealed layout: a 12-byte nonce, then ciphertext as long as the plaintext, then a 16-byte tag. A
// 100-byte session becomes 128 bytes.
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

// The context is freed on every return path of both seal and open.
struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// An environment variable that is set and valid UTF-8; an empty value counts.
std::optional<std::string> utf8_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !common::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

const auto* as_bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

common::Result<std::string> cipher_refused() { return common::fail(common::codes::kStorageError, "encrypt"); }

common::Result<std::string> not_decryptable() {
  return common::fail(common::codes::kStorageError, "session file could not be decrypted");
}

}  // namespace

// The first available source wins: the given machine id, then COMPUTERNAME, then HOSTNAME, then
// the fallback name. A variable that is set but empty still wins and ends the search.
std::string session_machine_identity(const std::optional<std::string>& machine_id,
                                     std::string_view fallback_machine_name) {
  if (machine_id) return *machine_id;
  if (auto computer_name = utf8_environment("COMPUTERNAME")) return *computer_name;
  if (auto host_name = utf8_environment("HOSTNAME")) return *host_name;
  return std::string(fallback_machine_name);
}

SessionKey session_key_for(std::string_view identity, std::string_view label, unsigned long user_id) {
  // Trimming stops stray whitespace around the identity from changing the key. The three parts are
  // joined with no separator and hashed into the 32-byte SHA-256 digest.
  const std::string material = common::trim(identity) + std::string(label) + std::to_string(user_id);
  SessionKey key{};
  SHA256(as_bytes(material), material.size(), key.data());
  return key;
}

SessionKey derive_session_key(const SessionKeyMaterial& material) {
  const std::string identity = session_machine_identity(platform::machine_identifier(), material.fallback_machine_name);
  // The effective user id goes into the key, so another user on the same machine derives a
  // different key and fails authentication on this file.
  return session_key_for(identity, material.label, static_cast<unsigned long>(::geteuid()));
}

common::Result<std::string> seal_session_bytes(std::string_view plaintext, const SessionKey& key) {
  // OpenSSL takes int lengths, so anything larger is refused before the cast below.
  if (plaintext.size() > static_cast<std::size_t>(INT_MAX)) return cipher_refused();
  std::string out(kNonceBytes + plaintext.size() + kTagBytes, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  // A fresh random nonce for each seal, stored in the clear at the front, lets the same derived
  // key be reused across saves.
  common::secure_random_bytes(bytes, kNonceBytes);

  CipherContext context(EVP_CIPHER_CTX_new());
  int written = 0;
  int final_written = 0;
  // The chain stops at the first step that fails. The length check confirms that GCM wrote exactly
  // one output byte per input byte, so the tag lands right after the ciphertext.
  const bool sealed = context &&
                      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes) == 1 &&
                      EVP_EncryptUpdate(context.get(), bytes + kNonceBytes, &written, as_bytes(plaintext),
                                        static_cast<int>(plaintext.size())) == 1 &&
                      EVP_EncryptFinal_ex(context.get(), bytes + kNonceBytes + written, &final_written) == 1 &&
                      static_cast<std::size_t>(written + final_written) == plaintext.size() &&
                      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                                          bytes + kNonceBytes + plaintext.size()) == 1;
  if (!sealed) return cipher_refused();
  return out;
}

common::Result<std::string> open_session_bytes(std::string_view file_bytes, const SessionKey& key) {
  // Twelve bytes or fewer cannot hold even one byte past the nonce.
  if (file_bytes.size() <= kNonceBytes) return common::fail(common::codes::kStorageError, "session file is too short");
  const std::string_view nonce = file_bytes.substr(0, kNonceBytes);
  const std::string_view sealed = file_bytes.substr(kNonceBytes);
  // Files of 13 to 27 bytes have an incomplete tag. The upper bound keeps the int cast below in
  // range, and a 28-byte file is an empty plaintext plus its tag.
  if (sealed.size() < kTagBytes || sealed.size() - kTagBytes > static_cast<std::size_t>(INT_MAX)) {
    return not_decryptable();
  }
  const std::string_view ciphertext = sealed.substr(0, sealed.size() - kTagBytes);
  std::string tag(sealed.substr(ciphertext.size()));

  // GCM produces plaintext while it authenticates; none of it leaves this
  // function, and it is wiped, unless the tag verifies (a constant-time compare
  // inside EVP_DecryptFinal_ex).
  std::string plaintext(ciphertext.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(plaintext.data());
  CipherContext context(EVP_CIPHER_CTX_new());
  int written = 0;
  int final_written = 0;
  const bool opened =
      context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), as_bytes(nonce)) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1 &&
      EVP_DecryptUpdate(context.get(), out, &written, as_bytes(ciphertext), static_cast<int>(ciphertext.size())) == 1 &&
      EVP_DecryptFinal_ex(context.get(), out + written, &final_written) == 1 &&
      static_cast<std::size_t>(written + final_written) == ciphertext.size();
  if (!opened) {
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    return not_decryptable();
  }
  // Bytes that authenticate but are not UTF-8 are refused too, and wiped the same way, before any
  // JSON parser sees them.
  if (!common::is_valid_utf8(plaintext)) {
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    return common::fail(common::codes::kStorageError, "Session file is unreadable.");
  }
  return plaintext;
}

}  // namespace velmora::storage
