// The libcrypto functions this program calls, defined here and forwarded to
// libcrypto opened on first use. Only the session file needs it, and loading
// and relocating its 4.7 MB at every start-up cost `velmora mcp` more than a
// millisecond before it could answer.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <string.h>

#include "common/shared_library.hpp"

namespace {

struct CryptoApi {
  velmora::common::SharedLibrary library{"libcrypto.so.3"};
#define VELMORA_CRYPTO_FUNCTION(name) decltype(&::name) name = library.symbol<decltype(::name)>(#name)
  VELMORA_CRYPTO_FUNCTION(EVP_CIPHER_CTX_new);
  VELMORA_CRYPTO_FUNCTION(EVP_CIPHER_CTX_free);
  VELMORA_CRYPTO_FUNCTION(EVP_CIPHER_CTX_ctrl);
  VELMORA_CRYPTO_FUNCTION(EVP_aes_256_gcm);
  VELMORA_CRYPTO_FUNCTION(EVP_EncryptInit_ex);
  VELMORA_CRYPTO_FUNCTION(EVP_EncryptUpdate);
  VELMORA_CRYPTO_FUNCTION(EVP_EncryptFinal_ex);
  VELMORA_CRYPTO_FUNCTION(EVP_DecryptInit_ex);
  VELMORA_CRYPTO_FUNCTION(EVP_DecryptUpdate);
  VELMORA_CRYPTO_FUNCTION(EVP_DecryptFinal_ex);
  VELMORA_CRYPTO_FUNCTION(SHA256);
#undef VELMORA_CRYPTO_FUNCTION
};

const CryptoApi& crypto_api() {
  static const CryptoApi api;  // thread-safe one-time load
  return api;
}

}  // namespace

// Without libcrypto every call fails the way libcrypto reports failure (a null
// context or cipher, 0 from the steps), so no session is sealed or opened.
extern "C" {

EVP_CIPHER_CTX* EVP_CIPHER_CTX_new() {
  const auto fn = crypto_api().EVP_CIPHER_CTX_new;
  return fn != nullptr ? fn() : nullptr;
}

void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* context) {
  if (const auto fn = crypto_api().EVP_CIPHER_CTX_free; fn != nullptr) fn(context);
}

int EVP_CIPHER_CTX_ctrl(EVP_CIPHER_CTX* context, int type, int arg, void* pointer) {
  const auto fn = crypto_api().EVP_CIPHER_CTX_ctrl;
  return fn != nullptr ? fn(context, type, arg, pointer) : 0;
}

const EVP_CIPHER* EVP_aes_256_gcm() {
  const auto fn = crypto_api().EVP_aes_256_gcm;
  return fn != nullptr ? fn() : nullptr;
}

int EVP_EncryptInit_ex(EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, ENGINE* engine, const unsigned char* key,
                       const unsigned char* iv) {
  const auto fn = crypto_api().EVP_EncryptInit_ex;
  return fn != nullptr ? fn(context, cipher, engine, key, iv) : 0;
}

int EVP_EncryptUpdate(EVP_CIPHER_CTX* context, unsigned char* out, int* out_length, const unsigned char* in,
                      int in_length) {
  const auto fn = crypto_api().EVP_EncryptUpdate;
  return fn != nullptr ? fn(context, out, out_length, in, in_length) : 0;
}

int EVP_EncryptFinal_ex(EVP_CIPHER_CTX* context, unsigned char* out, int* out_length) {
  const auto fn = crypto_api().EVP_EncryptFinal_ex;
  return fn != nullptr ? fn(context, out, out_length) : 0;
}

int EVP_DecryptInit_ex(EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, ENGINE* engine, const unsigned char* key,
                       const unsigned char* iv) {
  const auto fn = crypto_api().EVP_DecryptInit_ex;
  return fn != nullptr ? fn(context, cipher, engine, key, iv) : 0;
}

int EVP_DecryptUpdate(EVP_CIPHER_CTX* context, unsigned char* out, int* out_length, const unsigned char* in,
                      int in_length) {
  const auto fn = crypto_api().EVP_DecryptUpdate;
  return fn != nullptr ? fn(context, out, out_length, in, in_length) : 0;
}

int EVP_DecryptFinal_ex(EVP_CIPHER_CTX* context, unsigned char* out, int* out_length) {
  const auto fn = crypto_api().EVP_DecryptFinal_ex;
  return fn != nullptr ? fn(context, out, out_length) : 0;
}

// Null on failure, as libcrypto's own; `digest` is then left as it was.
unsigned char* SHA256(const unsigned char* data, size_t length, unsigned char* digest) {
  const auto fn = crypto_api().SHA256;
  return fn != nullptr ? fn(data, length, digest) : nullptr;
}

// Wiping needs no library: explicit_bzero is what the compiler may not drop.
void OPENSSL_cleanse(void* pointer, size_t length) { explicit_bzero(pointer, length); }

}  // extern "C"
